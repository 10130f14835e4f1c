// Texts shared by the steps of the node preset.
#include "preset/steps.h"

#include <fmt/format.h>

std::string invalid_name_text(std::string_view host, std::string_view what, std::string_view name) {
    return fmt::format("[{}] {} {:?} 不合法，不能用于远程命令！", host, what, name);
}
