/*
 * Formats a double with fmt and adds ".0" where the text would look like an integer.
 */
#include "base/float_text.h"

#include <fmt/format.h>

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);  // shortest round-trip form
    // 175 becomes 175.0; 1e+20, nan and inf each contain a listed character and stay unchanged.
    if (text.find_first_of(".enf") == std::string::npos) text += ".0";
    return text;
}
