// Outside input quoted in a message: a configuration line can be megabytes long, the message
// stays readable. The first characters are shown (never a split UTF-8 sequence), then the size of
// the whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t SHOWN_CHARACTERS = 64;

// Bytes of `text` that its first `characters` characters take.
std::size_t shown_end(std::string_view text, std::size_t characters = SHOWN_CHARACTERS);
// "" when the text is shown whole, else "...(共{size}字节)".
std::string cut_note(std::string_view text, std::size_t characters = SHOWN_CHARACTERS);
// The shown part, then the note.
std::string shown_text(std::string_view text, std::size_t characters = SHOWN_CHARACTERS);
