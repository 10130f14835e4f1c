// Readings of compute-NIC facts: inventory values compared with their references, the RDMA tools'
// replies behind the RDMA record lines, and the Mellanox module check. Pure functions over text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A compute-NIC list (device names joined by ",") names a device when the name occurs anywhere in
// it: a plain substring test, so "mlx5_1" counts as listed in "mlx5_10".
bool nic_listed(std::string_view list_text, std::string_view device);

// A configuration or inventory value as messages show it: the text, or "None" when it is missing.
std::string shown_value(const std::optional<std::string> &value);

// CNP DSCP values: "0o..." octal, "0x..." hexadecimal, anything else decimal. Values that do not
// read (an "invalid" in the inventory, a missing key) are all alike, so two of them are equal.
bool cnp_values_equal(const std::optional<std::string> &configured, const std::optional<std::string> &recorded);

// The driver version number: the text of DRV_ver before the first "-", read as a decimal number
// (so "24.10-..." reads 24.1). Nothing when that text is not a decimal number.
std::optional<double> driver_version_number(std::string_view drv_ver);

// The reference release of the Mellanox driver for the GPU-direct-async feature.
constexpr double GDA_DRIVER_VERSION = 24.07;

// A NIC's driver version against 24.07. A version that does not read as a decimal number (an
// inbox driver reports the kernel's release, such as "5.15.0-76-generic") is the distribution's
// own driver, which has no GPU-direct-async support: it counts as below 24.07, never above, and
// the warning says why. It never stops the pre-check.
enum class Gda_Verdict { ok, below, above };
struct Gda_Reading {
    Gda_Verdict verdict = Gda_Verdict::ok;
    bool not_decimal = false;  // the version is not a decimal number (an inbox driver)
};
Gda_Reading gda_driver_reading(const std::optional<std::string> &drv_ver);

// --- RDMA records ---

// InfiniBand devices of an `ibstat` reply that are active and listed, in reply order. A device
// counts when one of its own ports is Active with link layer InfiniBand; a later device's
// block says nothing about it.
std::vector<std::string> ib_active_devices(std::string_view ibstat_reply, std::string_view list_text);

// The link rate of the RDMA bandwidth record from the reply of `ibstat {device}`: the Rate of
// the device's first active port as printed (a dual-port card with one port down has the rate
// of the port that is up). Nothing when the device has no active port: a down port's rate
// would set a threshold no link of the host has.
std::optional<std::string> active_port_rate(std::string_view ibstat_reply, std::string_view device);

struct Rdma_Link {
    std::string device;
    std::string interface;
};
// The "(Up)" pairs of an `ibdev2netdev` reply whose interface name begins with "en" and whose
// device is listed, in reply order. Runs of blanks between the words are read as one.
std::vector<Rdma_Link> roce_up_links(std::string_view ibdev2netdev_reply, std::string_view list_text);

// The MTU of an `ifconfig {interface}` reply: the number after "mtu" in either case ("mtu 1500"
// of net-tools 2, "MTU:1500" of net-tools 1.60); nothing without one.
std::optional<long long> ifconfig_mtu(std::string_view reply);

// The IPv4 address of the reply to `ifconfig {interface}| awk '$1=="inet" {print $2}'`: the last
// output line, without the "addr:" that net-tools 1.60 puts before it; empty when there is none.
std::string ifconfig_inet_address(std::string_view reply);

// The last reply line when the reply (echo included) has more than one line, else empty: the
// value of a command that may print nothing.
std::string last_output_line(std::string_view reply);

// ('mlx5_2', 'ens1f0', '10.1.1.2'), ('mlx5_3', 'ens1f1', '')
std::string format_rdma_triples(const std::vector<std::pair<Rdma_Link, std::string>> &triples);

// --- Mellanox driver module ---

// The matched "filename: .../updates/dkms/mlx5_core.ko" and "version: N.N-N..." texts of a
// `modinfo mlx5_core` reply; either is nothing when it does not match.
struct Dkms_Driver {
    std::optional<std::string> filename;
    std::optional<std::string> version;
};
Dkms_Driver parse_modinfo_mlx5(std::string_view reply);
