// Cutting outside input for messages.
#include "base/shown_text.h"

#include <fmt/format.h>

// Each round takes one byte and the continuation bytes after it, so the cut falls on a character
// boundary. Text shorter than the limit gives its full size.
std::size_t shown_end(std::string_view text, std::size_t characters) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < characters; ++count) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) ++end;
    }
    return end;
}

std::string cut_note(std::string_view text, std::size_t characters) {
    // The note gives the size of the whole text in bytes, not characters.
    return shown_end(text, characters) == text.size() ? std::string() : fmt::format("...(共{}字节)", text.size());
}

std::string shown_text(std::string_view text, std::size_t characters) {
    return std::string(text.substr(0, shown_end(text, characters))) + cut_note(text, characters);
}
