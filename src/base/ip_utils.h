// IPv4 addresses as text and as numbers, host words, and the gaps in a list of addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Four decimal fields of 0 to 255 joined by dots, without signs, blanks or leading zeros (a
// leading zero would read as octal to some tools, so such text is not accepted as an address).
bool is_ipv4(std::string_view text);

// A host as it may go, unquoted, into a command a host runs: an address or a host name of letters,
// digits, '.', ':' and '-', at most 253 characters.
bool is_host_word(std::string_view text);

// A host name as the resolver takes it: dot-separated labels of letters, digits and '-' (1 to 63
// characters, no '-' at either end), at most 253 characters, the last label not all digits, so
// that no mistyped address ("10.0.0.256") passes for a name.
bool is_host_name(std::string_view text);

// The address as a number, first field most significant; std::invalid_argument when the text is
// not an address in the form is_ipv4 accepts.
std::uint32_t ip_to_int(std::string_view text);
std::string int_to_ip(std::uint32_t value);

struct Ip_Gaps {
    std::vector<std::string> sorted;   // the addresses in ascending numeric order
    std::vector<std::string> messages; // one per gap between neighbours, in order
};

// Sorts the addresses and names the missing ones between neighbours. An entry that is not an
// address raises std::invalid_argument("无效的IP地址格式: ...").
Ip_Gaps sort_and_check_ips(const std::vector<std::string> &ips);
