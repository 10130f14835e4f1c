// Program paths as operators write them in the configuration (`test_exec`, `test_shell`), made
// into one word for the node's shell.
//
// Operators write "$QORA_PATH/bin/tool", "${HOME}/tools/run.sh", "~/bin/tool" or a path in
// double quotes with blanks inside; the node's shell must expand the variables and the home
// directory as it would for a typed command, while the value still stays one word and can never
// start a second command.
#pragma once

#include <string>
#include <string_view>

// True when the value holds what would make a shell run a second command: ";", "|", "&", "<",
// ">", a backquote, "$(" or a line break. Such a value is refused, never sent.
bool runs_second_command(std::string_view value);

// The value with one pair of surrounding double quotes removed; blanks inside stay.
std::string program_path(std::string_view configured);

// The configured value (surrounding double quotes removed) as one shell word in which the node's
// shell expands `$NAME`, `${NAME}` and a leading `~` or `~user`; everything else is taken
// literally (blanks, other "$" forms, quotes, backslashes). The value must have passed
// runs_second_command.
std::string program_word(std::string_view configured);
