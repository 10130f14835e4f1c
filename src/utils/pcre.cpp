// CompiledRegex over the PCRE2 8-bit library.
#include "utils/pcre.h"

#include <pcre2.h>

#include <stdexcept>

// Wraps a compiled PCRE2 pattern so that it is freed with its owner and can be searched from
// several threads. The constructor compiles once into Code; each search allocates its own match
// data and only reads the compiled pattern. first_group is a shortcut over search.
struct CompiledRegex::Code {
    pcre2_code *code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

CompiledRegex::CompiledRegex(std::string_view pattern, unsigned extra_options) : code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | extra_options, &error, &offset, nullptr);
    if (!code_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        // The offset is the byte position in the pattern where compilation stopped.
        throw std::invalid_argument("bad pattern '" + std::string(pattern) + "' at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char *>(message));
    }
}

// Defaulted here because unique_ptr needs the complete Code to delete it. A moved-from object has
// no Code and must not be searched.
CompiledRegex::~CompiledRegex() = default;
CompiledRegex::CompiledRegex(CompiledRegex &&) noexcept = default;
CompiledRegex &CompiledRegex::operator=(CompiledRegex &&) noexcept = default;

std::optional<RegexMatch> CompiledRegex::search(std::string_view subject, std::size_t start) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                         data.get(), nullptr);
    // No match and a match error both end here as an empty result.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data.get());
    RegexMatch match{ov[0], ov[1], {}};
    for (int i = 0; i < rc; ++i) {
        auto idx = static_cast<std::size_t>(i);
        if (ov[2 * idx] == PCRE2_UNSET)
            match.groups.emplace_back();
        else
            match.groups.emplace_back(std::string(subject.substr(ov[2 * idx], ov[2 * idx + 1] - ov[2 * idx])));
    }
    // rc stops at the last group that took part, so the rest is padded with unset groups. For
    // (a)|(b) on "a", rc is 2 and group 2 is added here.
    match.groups.resize(static_cast<std::size_t>(pcre2_get_ovector_count(data.get())));
    return match;
}

std::optional<std::string> first_group(const CompiledRegex &pattern, std::string_view subject) {
    auto m = pattern.search(subject);
    if (!m || m->groups.size() < 2) return std::nullopt;
    return m->groups[1];
}
