// Texts shared by the steps of the node preset.
#include "preset/steps.h"

#include <fmt/format.h>

#include "base/shown_text.h"


std::string invalid_name_text(std::string_view host, std::string_view what, std::string_view name) {
    // Names come from the configuration: a long one is cut (base/shown_text.h).
    return fmt::format("[{}] {} {:?}{} 不合法，不能用于远程命令！", host, what, name.substr(0, shown_end(name)),
                       cut_note(name));
}
