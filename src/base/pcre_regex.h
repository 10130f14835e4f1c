// A compiled PCRE2 pattern. Every regular expression of the tool goes through this class.
// Patterns are compiled in UTF mode but tolerate invalid UTF-8 in subjects (bytes that do not
// decode simply never match), so node output of any quality can be searched. A compiled pattern
// is immutable and may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PcreRegex {
  public:
    // One successful search: the whole match and its capture groups, as offsets into the subject.
    class Match {
      public:
        std::size_t start() const { return groups_[0]->first; }
        std::size_t end() const { return groups_[0]->second; }
        // Group 0 is the whole match; an unset or out-of-range group gives nothing.
        std::optional<std::string_view> group(std::size_t index) const;
        std::size_t group_count() const { return groups_.size(); }

      private:
        friend class PcreRegex;
        std::string_view subject_;
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups_;
    };

    // Result of a search over a subject that may still grow (streamed terminal output): either a
    // match, or the offset from which the next search must begin once more text has arrived.
    struct StreamResult {
        std::optional<Match> match;
        std::size_t resume = 0;
    };

    // Throws std::invalid_argument naming the pattern and the compile error.
    explicit PcreRegex(std::string_view pattern, bool caseless = false);
    PcreRegex(const PcreRegex &) = delete;
    PcreRegex &operator=(const PcreRegex &) = delete;
    PcreRegex(PcreRegex &&) noexcept;
    PcreRegex &operator=(PcreRegex &&) noexcept;
    ~PcreRegex();

    const std::string &pattern() const { return pattern_; }

    // The leftmost match at or after `start`; the subject before `start` is still seen by
    // look-behind assertions.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    // Like search, but no match beginning before `resume` can appear later when text is appended.
    StreamResult search_stream(std::string_view subject, std::size_t start = 0) const;
    // True when the pattern matches somewhere in the subject.
    bool contains_match(std::string_view subject) const { return search(subject).has_value(); }
    // Every non-overlapping match, left to right.
    std::vector<Match> find_all(std::string_view subject) const;

  private:
    struct Code;
    std::optional<Match> run(std::string_view subject, std::size_t start, bool partial, std::size_t *resume) const;

    std::string pattern_;
    std::unique_ptr<Code> code_;
};

// The first group of the first match, or nothing when there is no match or the group is unset.
std::optional<std::string> first_group(const PcreRegex &pattern, std::string_view subject);
