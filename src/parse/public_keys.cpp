// Public key lines and the command that adds the missing ones to authorized_keys.
#include "parse/public_keys.h"

#include <algorithm>
#include <stdexcept>

namespace {

bool key_type(std::string_view word) {
    const bool known = word.rfind("ssh-", 0) == 0 || word.rfind("ecdsa-sha2-", 0) == 0 || word.rfind("sk-", 0) == 0;
    return known && word.size() <= 64 && std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '@';
           });
}

bool base64_body(std::string_view word) {
    const auto padding = word.find('=');
    const std::string_view body = word.substr(0, padding);
    if (body.empty()) return false;
    if (padding != std::string_view::npos) {
        const std::string_view pad = word.substr(padding);
        if (pad.size() > 2 || pad.find_first_not_of('=') != std::string_view::npos) return false;
    }
    return std::all_of(body.begin(), body.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

}  // namespace

bool is_public_key_line(std::string_view line) {
    if (line.empty() || line.size() > 16384) return false;
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) return false;
    const auto type_end = line.find(' ');
    if (type_end == std::string_view::npos || !key_type(line.substr(0, type_end))) return false;
    const auto body_end = line.find(' ', type_end + 1);
    return base64_body(line.substr(type_end + 1, body_end - type_end - 1));
}

std::string add_keys_command(const std::vector<std::string> &keys) {
    std::string list;
    for (const auto &key : keys) {
        if (!is_public_key_line(key)) throw std::invalid_argument("not a public key line");
        list += key + "\n";
    }
    // awk reads the whole file before the first key on its standard input, so its appended lines
    // are never read back as the file's own. A key counts as present when its body follows a key
    // type anywhere in a line, whatever options or comment surround it.
    return "(umask 077; mkdir -p \"$HOME/.ssh\"; f=\"$HOME/.ssh/authorized_keys\"; touch \"$f\"; "
           "if [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\"; fi; "
           "awk -v f=\"$f\" 'BEGIN { while ((getline l < f) > 0) { n = split(l, w, \" \"); "
           "for (i = 1; i < n; i++) if (w[i] ~ /^(ssh-|ecdsa-sha2-|sk-)/) have[w[i + 1]] = 1 } close(f) } "
           "!($2 in have) { have[$2] = 1; print }' >> \"$f\"; echo $?) <<'QK_KEYS'\n" +
           list + "QK_KEYS";
}
