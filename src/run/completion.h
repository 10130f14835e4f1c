// The bash completion of the command line, written from the option table and the test registry,
// so it offers exactly what the option check accepts.
#pragma once

#include <string>

std::string bash_completion_script();
