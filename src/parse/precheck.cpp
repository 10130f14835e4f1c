// Readings of node replies and configuration values for the pre-check's system items.
#include "parse/precheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "base/pcre_regex.h"
#include "base/reply.h"

// Blanks go first, so quotes sitting inside outer blanks are still reached, while blanks within
// the quotes and quotes inside the text stay.
std::string strip_double_quotes(std::string_view value) {
    std::string_view text = trim(value);
    const auto first = text.find_first_not_of('"');
    // Text of nothing but quotes ends here; past this point a last non-quote character is sure to
    // exist, so the length below cannot wrap. For "1" in quotes, first and last are both 1 and one
    // character is kept.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of('"') - first + 1));
}

std::vector<std::string> software_to_check(const std::optional<std::string> &installation, bool no_qora,
                                           bool in_docker) {
    // A container holds only the tools the checks inside it use, whatever the GPU stack and
    // `installation` say.
    if (in_docker) return {"sudo", "lspci", "ibstat"};
    std::vector<std::string> names = {"ssh", "scp", "ifconfig", "ibstat", "ibv_devices"};
    if (installation) {
        for (auto &word : split(strip_double_quotes(*installation), " ")) {
            // Two blanks in a row would name an empty command, which no host can have.
            if (!word.empty()) names.push_back(std::move(word));
        }
    }
    // Clearing comes last so that the words taken from `installation` are dropped along with the
    // fixed names.
    if (no_qora) names.clear();
    return names;
}

bool listing_has_entries(std::string_view reply) {
    // The type letter and the nine permission letters of a long-form line.
    static const PcreRegex entry(R"(^[-dlcbps][-rwxsStT]{9})");
    const auto lines = reply_output_lines(reply);
    return std::any_of(lines.begin(), lines.end(), [](const std::string &line) { return entry.contains_match(line); });
}

bool names_arm_machine(std::string_view reply) {
    return reply_contains(reply, "aarch") || reply_contains(reply, "arm");
}

bool dmidecode_names_ieit(std::string_view reply) {
    // Only entry lines start with a tab, so a block's title shares a piece with the last entry of
    // the block before it. That is why the title is searched for within the piece, and why the
    // next piece is the block's first entry.
    const auto pieces = split(reply, "\r\n\t");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].find("System Information") == std::string::npos) continue;
        if (i + 1 >= pieces.size()) throw std::runtime_error("dmidecode: System Information without entries");
        const std::string &next = pieces[i + 1];
        const auto key = next.find("Manufacturer:");
        // Only the first entry after the title is looked at; a block that opens with some other
        // entry throws instead of counting as another maker.
        if (key == std::string::npos)
            throw std::runtime_error("dmidecode: no Manufacturer after System Information");
        const std::string_view maker =
            trim(std::string_view(next).substr(key + std::string_view("Manufacturer:").size()));
        // A block by another maker does not settle the answer, so the loop goes on to later
        // blocks. The first match returns before later blocks are checked for their form.
        if (maker.find("IEIT") != std::string_view::npos) return true;
    }
    return false;
}

std::optional<std::size_t> first_powersave_cpu(std::string_view reply) {
    const auto lines = reply_output_lines(reply);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The whole line must be equal, so "powersave" within a longer line does not count. The
        // position equals a CPU number only if the reply holds one governor line per CPU, in order
        // from 0.
        if (lines[i] == "powersave") return i;
    }
    return std::nullopt;
}

long long read_integer(std::string_view text, std::string_view what) {
    if (auto value = to_int(text)) return *value;
    throw std::invalid_argument(fmt::format("{} is not an integer: '{}'", what, text));
}

Lock_Verdict lock_in_memory_verdict(std::string_view limit, const std::optional<std::string> &configured) {
    if (configured && *configured == "unlimited") {
        return limit == "unlimited" ? Lock_Verdict::ok : Lock_Verdict::must_be_unlimited;
    }
    // An unlimited login meets any configured number, and passes even when nothing is configured,
    // so this test stands before the two steps that can throw.
    if (limit == "unlimited") return Lock_Verdict::ok;
    if (!configured) throw std::invalid_argument("lock_in_memory is not configured");
    const long long wanted = read_integer(*configured, "lock_in_memory");
    // Equal values pass: 64 wanted against a limit of 64 is ok, 65 wanted is too small.
    return wanted > read_integer(limit, "the locked-in-memory limit") ? Lock_Verdict::too_small : Lock_Verdict::ok;
}
