/*
 * Returns a word made up of listed characters as it is and single-quotes any other, an empty one
 * included, so it's becomes 'it'\''s'.
 */
#include "base/shell_quote.h"

std::string shell_quote(std::string_view word) {
    constexpr std::string_view literal = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
    if (!word.empty() && word.find_first_not_of(literal) == std::string_view::npos) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
