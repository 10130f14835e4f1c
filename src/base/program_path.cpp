#include "base/program_path.h"

#include <cctype>

#include "base/shell_quote.h"

namespace {

bool name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Length of the variable name at the start of `text` (0: none).
std::size_t name_length(std::string_view text) {
    if (text.empty() || !name_start(text.front())) return 0;
    std::size_t n = 1;
    while (n < text.size() && name_char(text[n])) ++n;
    return n;
}

// Length of a leading "~" or "~user" that ends at a "/" or at the end (0: none). Only such a
// prefix is a home directory to the shell.
std::size_t tilde_length(std::string_view text) {
    if (text.empty() || text.front() != '~') return 0;
    std::size_t n = 1;
    while (n < text.size() && (name_char(text[n]) || text[n] == '.' || text[n] == '-')) ++n;
    return n == text.size() || text[n] == '/' ? n : 0;
}

}  // namespace

bool runs_second_command(std::string_view value) {
    return value.find_first_of(";|&<>`\n\r") != std::string_view::npos || value.find("$(") != std::string_view::npos;
}

std::string program_path(std::string_view configured) {
    if (configured.size() >= 2 && configured.front() == '"' && configured.back() == '"')
        configured = configured.substr(1, configured.size() - 2);
    return std::string(configured);
}

std::string program_word(std::string_view configured) {
    const std::string path = program_path(configured);
    const std::string_view text = path;
    std::string word;
    std::string literal;
    // Literal runs are single-quoted when they need it; expansions stand in double quotes, so
    // a value with blanks stays one word after expansion too.
    const auto flush = [&] {
        if (!literal.empty()) word += shell_quote(literal);
        literal.clear();
    };
    std::size_t i = tilde_length(text);
    word += text.substr(0, i);
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        std::size_t taken = 0;
        if (rest.front() == '$') {
            if (const std::size_t n = name_length(rest.substr(1)); n > 0) {
                taken = 1 + n;
            } else if (rest.size() > 1 && rest[1] == '{') {
                const std::size_t m = name_length(rest.substr(2));
                if (m > 0 && rest.size() > 2 + m && rest[2 + m] == '}') taken = 3 + m;
            }
        }
        if (taken > 0) {
            flush();
            word += '"';
            word += rest.substr(0, taken);
            word += '"';
            i += taken;
        } else {
            literal += rest.front();
            ++i;
        }
    }
    flush();
    return word.empty() ? shell_quote("") : word;
}
