// Readings of the RDMA records that the NIC pre-check leaves in the detailed log:
//   "[10.0.0.1] RDMA IP: 192.168.1.1, 192.168.2.1"
//   "[10.0.0.1] RDMA Active device: mlx5_0, mlx5_1"
//   "[10.0.0.1] RDMA bandwidth:200"
// The performance tests find their addresses, devices and link rates there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The list of the first line that holds "[{host}] {label}": the text after "{label}:", trimmed,
// split at ", ". Nothing when no line holds it.
std::optional<std::vector<std::string>> find_host_record(std::string_view log_text, std::string_view host,
                                                         std::string_view label);

// find_host_record for every host of `hosts` (in that order) in one reading of the log: a host's
// record is the first line that holds "[{host}] {label}". Host names hold no brackets.
std::vector<std::optional<std::vector<std::string>>> find_host_records(std::string_view log_text,
                                                                       const std::vector<std::string> &hosts,
                                                                       std::string_view label);

// The text after the last ":" of the first line that holds "[{host}] RDMA bandwidth:", trimmed.
std::optional<std::string> find_host_rate(std::string_view log_text, std::string_view host);

// The trimmed text after "RDMA bandwidth:" of every line that holds it, whatever host it names.
std::vector<std::string> all_rate_records(std::string_view log_text);
