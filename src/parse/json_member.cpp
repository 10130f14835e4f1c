/*
 * Turns a named member of a JSON object into display text.
 */
#include "parse/json_member.h"

std::string json_member_text(const nlohmann::json &object, const char *name) {
    // `at` throws when the member is missing, so callers must know it is there or catch the
    // exception.
    const nlohmann::json &value = object.at(name);
    return value.is_string() ? value.get<std::string>() : value.dump();
}
