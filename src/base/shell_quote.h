// The one shell quoter for words that go into a command line typed into a remote shell.
#pragma once

#include <string>
#include <string_view>

// The word unchanged when every character is one a shell takes literally (letters, digits and
// "_@%+=:,./-"), otherwise in single quotes with each inner single quote written as '\''. So a
// configured or node-supplied value always stays one word and never adds to the command; PCI
// addresses, interface names and sysfs paths stay as they are.
std::string shell_quote(std::string_view word);
