// Readings of the collective performance test: the management interface of a host in its
// `ip addr show` output, the management network from an address and a netmask, and a group's
// result file (exit status, host info, the 1 GiB row, the data check).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value without the double-quote characters at either end ("\"-b 8\"" gives "-b 8").
std::string without_double_quotes(std::string_view value);

// A bandwidth written as a decimal number ("46.52", "40"), or nothing.
std::optional<double> read_bandwidth(std::string_view text);

// The name of the interface that carries `address` in the output of `ip addr show` (the first
// interface block whose "inet" line names exactly that address), or nothing. A VLAN interface
// listed as "bond0.529@bond0" is named bond0.529.
std::optional<std::string> socket_ifname(std::string_view ip_addr_output, std::string_view address);

// The IPv4 network holding `address` under `net_mask` (a dotted netmask of contiguous ones, or a
// prefix length 0 to 32), host bits cleared, as "a.b.c.d/len" (10.1.2.3 and 255.255.255.0 give
// 10.1.2.0/24). std::invalid_argument whose text says what is wrong otherwise.
std::string management_network(std::string_view address, std::string_view net_mask);

// A group result file as the verdict reads it.
struct Vcoll_Group_Reading {
    std::string status;               // the last line, trimmed (the exit status the launch echoed)
    std::string host_info;            // after "host_info: " on the last line naming host_info
    std::optional<std::string> row;   // the last line holding 1073741824, without its line end
    std::vector<std::string> fields;  // that row split at white space
    std::optional<double> bus_bw;     // its eighth field (GB/s) when that is a number: measured
    bool data_invalid = false;        // a 13-piece table row whose #wrong piece is not "0"
};

// Lines end at LF, CR LF or a lone CR, as a text file is read line by line.
Vcoll_Group_Reading read_vcoll_group(std::string_view file_text);

// The launcher's refusal of its own command line in a group result file ("mpirun: Error: unknown
// option ..."): that line, trimmed, or nothing. Such a launch started no process on any host.
std::optional<std::string> launcher_refusal(std::string_view file_text);
