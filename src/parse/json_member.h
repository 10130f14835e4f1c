// A JSON member as the messages show it: a string without its quotes, anything else as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

std::string json_member_text(const nlohmann::json &object, const char *name);
