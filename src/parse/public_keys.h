// Public keys gathered from the hosts, and the command that adds them to a host's
// authorized_keys. Keys are outside input: only lines of the public-key form are ever sent, and
// they travel in a quoted here-document, so no text of theirs can change the command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// "TYPE BASE64 [COMMENT]" as ssh-keygen writes it: TYPE is ssh-*, ecdsa-sha2-* or sk-*, BASE64
// the key's body, COMMENT printable ASCII; one line of at most 16 KiB.
bool is_public_key_line(std::string_view line);

// The command, typed into a shell of the host (sh or bash), that appends to
// ~/.ssh/authorized_keys each key whose body is not there yet (each once), creating the folder
// and the file private to the account when missing; the file's other lines and its permissions
// stay, and a last line without its line end gets one first. It ends by printing its status.
// Every key must pass is_public_key_line, else std::invalid_argument.
std::string add_keys_command(const std::vector<std::string> &keys);
