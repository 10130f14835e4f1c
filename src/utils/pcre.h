// A compiled PCRE2 pattern in UTF mode with Unicode classes (\w, \d match beyond ASCII); subjects
// with invalid UTF-8 are matched, not rejected. Safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RegexMatch {
    std::size_t begin = 0;  // byte offsets of the whole match
    std::size_t end = 0;
    std::vector<std::optional<std::string>> groups;  // [0] is the whole match; unset groups empty
};

class CompiledRegex {
  public:
    // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
    explicit CompiledRegex(std::string_view pattern, unsigned extra_options = 0);
    ~CompiledRegex();
    CompiledRegex(CompiledRegex &&) noexcept;
    CompiledRegex &operator=(CompiledRegex &&) noexcept;

    // The first match at or after byte `start`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;

  private:
    struct Code;
    std::unique_ptr<Code> code_;
};

// The first group of the first match of `pattern` in `subject`.
std::optional<std::string> first_group(const CompiledRegex &pattern, std::string_view subject);
