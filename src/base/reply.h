// Reading the reply of a command sent on a session (pure functions).
//
// A reply is the text before the prompt: the terminal's echo of the command line, CR LF, then the
// command's output with CR LF line ends. Each check reads its reply one of these ways:
//   last line        strip, split at CR LF, last piece          a single value
//   exit status      the command ends in "; echo $?": last line  success without output
//   output lines     strip, split at CR LF, drop the echo         listings
//   whole output     everything after the first CR LF, unstripped blocks stored as they came
//   last token       strip, split at single blanks, last piece    value at the end of an answer
//   last character   strip, last character                        one-digit status
//   substring        search for a fixed text                      presence tests
// A command that prints nothing has its own echo as last line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/trim.h"

// Valid UTF-8 from any bytes: each invalid or truncated sequence becomes U+FFFD. Never fails.
std::string decode_utf8(std::string_view bytes);

// Split at every occurrence of `separator` (not empty); n separators give n + 1 pieces.
std::vector<std::string> split(std::string_view text, std::string_view separator);
// A whole decimal integer with optional sign and surrounding white space, or nothing.
std::optional<long long> to_int(std::string_view text);
// A whole decimal number (sign, fraction and exponent allowed) with surrounding white space, or
// nothing.
std::optional<double> to_double(std::string_view text);

std::string reply_last_line(std::string_view reply);
// Exit status after "; echo $?": the last line is the text "0".
bool reply_exit_ok(std::string_view reply);
// The last line as an integer, or nothing when it is not one.
std::optional<long long> reply_exit_status(std::string_view reply);
std::vector<std::string> reply_output_lines(std::string_view reply);
// Empty when the reply holds no CR LF (nothing after the echo).
std::string reply_whole_output(std::string_view reply);
std::string reply_last_token(std::string_view reply);
// The last character (one code point, as UTF-8), empty for an empty reply.
std::string reply_last_char(std::string_view reply);
bool reply_contains(std::string_view reply, std::string_view text);
