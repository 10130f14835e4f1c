// Texts shared by the steps of the node preset.
#include "preset/steps.h"

#include <fmt/format.h>

namespace {

// Names come from the configuration, which may hold a line of megabytes: the text shows the first
// 64 characters (never a split UTF-8 sequence) and the size of the rest.
constexpr std::size_t kShownCharacters = 64;

std::size_t shown_end(std::string_view name) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < name.size() && count < kShownCharacters; ++count) {
        ++end;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) ++end;
    }
    return end;
}

}  // namespace

std::string invalid_name_text(std::string_view host, std::string_view what, std::string_view name) {
    const std::size_t end = shown_end(name);
    const std::string rest = end == name.size() ? std::string() : fmt::format("...(共{}字节)", name.size());
    return fmt::format("[{}] {} {:?}{} 不合法，不能用于远程命令！", host, what, name.substr(0, end), rest);
}
