// PCRE2 wrapper: compile once (JIT where the library offers it), match with per-call match data.
#include "base/pcre_regex.h"

#include <pcre2.h>

#include <stdexcept>

// Keeps the PCRE2 type out of the header, which only forward-declares this struct. The destructor
// also runs when compilation failed, because pcre2_code_free ignores a null pointer.
struct PcreRegex::Code {
    pcre2_code *code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative result means an unknown error number or a message too long for the buffer.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
    return std::string(reinterpret_cast<const char *>(buffer));
}

// Sized from the pattern, so there is an offset pair for the whole match and each capture group.
// Being a local of run, it is freed on each return and on the throw.
struct MatchData {
    pcre2_match_data *data;
    explicit MatchData(const pcre2_code *code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (data == nullptr) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData &) = delete;
    MatchData &operator=(const MatchData &) = delete;
};

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

}  // namespace

std::optional<std::string_view> PcreRegex::Match::group(std::size_t index) const {
    if (index >= groups_.size() || !groups_[index]) return std::nullopt;
    // The view points into the caller's subject, which must therefore outlive the Match.
    return subject_.substr(groups_[index]->first, groups_[index]->second - groups_[index]->first);
}

PcreRegex::PcreRegex(std::string_view pattern, bool caseless) : pattern_(pattern), code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (caseless) options |= PCRE2_CASELESS;
    code_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (code_->code == nullptr)
        throw std::invalid_argument("bad regular expression '" + pattern_ + "' at offset " + std::to_string(offset) +
                                    ": " + error_text(error));
    // Without JIT support the interpreter runs the same patterns, only slower.
    (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_SOFT);
}

// The move operations and the destructor are defaulted here because unique_ptr needs the complete
// Code type to delete it. A moved-from object holds no code and must not be searched, since run
// dereferences code_.
PcreRegex::PcreRegex(PcreRegex &&) noexcept = default;
PcreRegex &PcreRegex::operator=(PcreRegex &&) noexcept = default;
PcreRegex::~PcreRegex() = default;

std::optional<PcreRegex::Match> PcreRegex::run(std::string_view subject, std::size_t start, bool partial,
                                               std::size_t *resume) const {
    // PCRE2 reports an offset past the end as an error, which would end in the throw below;
    // clamped, it is an ordinary search at the end.
    if (start > subject.size()) start = subject.size();
    MatchData md(code_->code);
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                               partial ? PCRE2_PARTIAL_SOFT : 0U, md.data, nullptr);
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md.data);
    // Soft partial matching reports this only when no complete match was found. The resume offset
    // is where the unfinished match begins: "abc" on "xxab" gives 2, so "ab" is searched again
    // once more text is there.
    if (rc == PCRE2_ERROR_PARTIAL) {
        if (resume != nullptr) *resume = ov[0];
        return std::nullopt;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
        if (resume != nullptr) *resume = subject.size();
        return std::nullopt;
    }
    if (rc < 0) throw std::runtime_error("regular expression '" + pattern_ + "' failed: " + error_text(rc));
    Match m;
    m.subject_ = subject;
    const std::size_t pairs = pcre2_get_ovector_count(md.data);
    m.groups_.resize(pairs);
    // rc is one more than the highest group that was set; later groups stay unset.
    for (std::size_t i = 0; i < pairs && i < static_cast<std::size_t>(rc); ++i) {
        // A group can be unset below the highest one set: (a)|(b) on "b" gives rc 3, with group 1
        // unset and group 2 at 0 to 1.
        if (ov[2 * i] == PCRE2_UNSET) continue;
        m.groups_[i] = std::pair<std::size_t, std::size_t>(ov[2 * i], ov[2 * i + 1]);
    }
    if (resume != nullptr) *resume = m.start();
    return m;
}

std::optional<PcreRegex::Match> PcreRegex::search(std::string_view subject, std::size_t start) const {
    return run(subject, start, false, nullptr);
}

PcreRegex::StreamResult PcreRegex::search_stream(std::string_view subject, std::size_t start) const {
    StreamResult result;
    result.match = run(subject, start, true, &result.resume);
    return result;
}

std::vector<PcreRegex::Match> PcreRegex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::size_t pos = 0;
    // The end itself is a valid start, so an empty match there is found too: "a*" on "ba" gives an
    // empty match at 0, "a" at 1 and an empty match at 2, after which pos is 3 and the loop ends.
    while (pos <= subject.size()) {
        auto m = search(subject, pos);
        if (!m) break;
        pos = m->end();
        if (m->end() == m->start()) {
            // Step over an empty match by one whole character.
            ++pos;
            while (pos < subject.size() && is_continuation_byte(subject[pos])) ++pos;
        }
        matches.push_back(std::move(*m));
    }
    return matches;
}

std::optional<std::string> first_group(const PcreRegex &pattern, std::string_view subject) {
    auto m = pattern.search(subject);
    if (!m) return std::nullopt;
    auto g = m->group(1);
    if (!g) return std::nullopt;
    return std::string(*g);
}
