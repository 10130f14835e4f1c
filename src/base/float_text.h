// Numbers in messages: the shortest text that reads back to the same double, with at least one
// digit after the decimal point (115.85, 175.0, 17920.0).
#pragma once

#include <string>

std::string float_text(double value);
