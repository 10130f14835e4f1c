// Readings of compute-NIC facts from inventory values and RDMA tool replies.
#include "parse/nic.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/pcre_regex.h"
#include "base/reply.h"
#include "base/str_to_int.h"
#include "parse/ibstat.h"

bool nic_listed(std::string_view list_text, std::string_view device) {
    return list_text.find(device) != std::string_view::npos;
}

std::string shown_value(const std::optional<std::string> &value) {
    return value ? *value : "None";
}

bool cnp_values_equal(const std::optional<std::string> &configured, const std::optional<std::string> &recorded) {
    const auto read = [](const std::optional<std::string> &text) -> std::optional<long long> {
        // A missing text and one that str_to_int cannot read both become nullopt. Two such values
        // compare equal, and one of them differs from any number.
        return text ? str_to_int(*text) : std::nullopt;
    };
    return read(configured) == read(recorded);
}

std::optional<double> driver_version_number(std::string_view drv_ver) {
    // Only the part before the first "-" counts: "5.8-1.0" is read as 5.8. Without a "-" the whole
    // text is taken.
    std::string_view text = trim(drv_ver.substr(0, drv_ver.find('-')));
    // from_chars does not accept a leading plus sign, so it is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the text: for "5.8.1" reading stops at the second dot, and the result
    // is nothing rather than 5.8.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Gda_Reading gda_driver_reading(const std::optional<std::string> &drv_ver) {
    const auto number = drv_ver ? driver_version_number(*drv_ver) : std::nullopt;
    // A missing or unreadable version is given as below the limit too; the second value sets it
    // apart from a version that was read and is too low.
    if (!number) return {Gda_Verdict::below, true};
    if (*number < GDA_DRIVER_VERSION) return {Gda_Verdict::below, false};
    if (*number > GDA_DRIVER_VERSION) return {Gda_Verdict::above, false};
    // Neither below nor above: the version equals the limit, and the reading keeps its defaults.
    return {};
}

std::vector<std::string> ib_active_devices(std::string_view ibstat_reply, std::string_view list_text) {
    std::vector<std::string> devices;
    for (const auto &ca : parse_ibstat(ibstat_reply)) {
        // One and the same port must be active and InfiniBand. A card with an active Ethernet port
        // and a down InfiniBand port does not qualify.
        const bool active_ib = std::any_of(ca.ports.begin(), ca.ports.end(), [](const Ibstat_Port &port) {
            return port.active() && port.link_layer == "InfiniBand";
        });
        if (active_ib && nic_listed(list_text, ca.name)) devices.push_back(ca.name);
    }
    return devices;
}

std::optional<std::string> active_port_rate(std::string_view ibstat_reply, std::string_view device) {
    // The blocks must stay in a local variable, because `ca` and `port` point into them; the rate
    // is copied out on return.
    const auto cas = parse_ibstat(ibstat_reply);
    const Ibstat_Ca *ca = find_ibstat_ca(cas, device);
    const Ibstat_Port *port = ca == nullptr ? nullptr : ca->active_port();
    if (port == nullptr || port->rate.empty()) return std::nullopt;
    return port->rate;
}

std::vector<Rdma_Link> roce_up_links(std::string_view ibdev2netdev_reply, std::string_view list_text) {
    // `\h` matches blanks and tabs but no line end, so a match stays on one line. "mlx5_0 port 1
    // ==> ens1f0 (Up)" gives mlx5_0 and ens1f0; a "(Down)" line gives nothing.
    static const PcreRegex up_pair(R"((\w+)\h+port\h+\d+\h+==>\h+(\w+)\h+\(Up\))");
    std::vector<Rdma_Link> links;
    for (const auto &match : up_pair.find_all(ibdev2netdev_reply)) {
        Rdma_Link link{std::string(*match.group(1)), std::string(*match.group(2))};
        // `rfind` with position 0 looks only at the start, so this asks whether the name begins
        // with "en"; an "ib0" is dropped.
        if (link.interface.rfind("en", 0) != 0 || !nic_listed(list_text, link.device)) continue;
        links.push_back(std::move(link));
    }
    return links;
}

std::optional<long long> ifconfig_mtu(std::string_view reply) {
    // The lazy `.*?` stops at the first digits after "mtu", so later numbers on the line are not
    // taken.
    static const PcreRegex mtu(R"(mtu.*?(\d+))", true);
    const auto text = first_group(mtu, reply);
    return text ? to_int(*text) : std::nullopt;
}

std::string ifconfig_inet_address(std::string_view reply) {
    std::string address = last_output_line(reply);
    // One net-tools form prints "addr:" directly before the address; the 5 is the length of that
    // prefix.
    if (address.starts_with("addr:")) address.erase(0, 5);
    return address;
}

std::string last_output_line(std::string_view reply) {
    const auto lines = split(trim(reply), "\r\n");
    // A reply of a single line holds no output behind the first line and gives an empty text,
    // which callers can get as an address.
    return lines.size() > 1 ? lines.back() : std::string();
}

std::string format_rdma_triples(const std::vector<std::pair<Rdma_Link, std::string>> &triples) {
    std::string out;
    for (const auto &[link, address] : triples) {
        // The separator goes before each triple but the first, so an empty list gives an empty
        // text.
        if (!out.empty()) out += ", ";
        out += fmt::format("('{}', '{}', '{}')", link.device, link.interface, address);
    }
    return out;
}

Dkms_Driver parse_modinfo_mlx5(std::string_view reply) {
    static const PcreRegex filename(R"(filename:\s*\/lib\/modules.*\/updates\/dkms/mlx5_core.ko)");
    // Digits, a dot and a "-" must follow the label, so a "srcversion:" line with a plain
    // hexadecimal value does not match.
    static const PcreRegex version(R"(version:\s*\d*\.\d*-(\d*\.)*\d*)");
    Dkms_Driver found;
    // The two searches are independent, so one field may be set without the other. The whole match
    // is stored, with its label and the blanks after it.
    if (const auto m = filename.search(reply)) found.filename = std::string(*m->group(0));
    if (const auto m = version.search(reply)) found.version = std::string(*m->group(0));
    return found;
}
