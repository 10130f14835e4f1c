// The inventory and pre-check readers on arbitrary node output: GPU link lines, NIC values,
// mlnx_qos and traffic-class replies, the topology probe, dmidecode, governors, the locked-memory
// limit, and the GPU tests run on a GPU inventory file read as INI, as the pre-check reads it.
#include <stdexcept>

#include "base/ini.h"
#include "parse/inventory.h"
#include "parse/precheck.h"
#include "parse/precheck_gpu.h"
#include "fuzz_support.h"

namespace {

// Calls made without documented() must not throw whatever the line holds, since an exception from
// them leaves the fuzz target and ends the run; their results are dropped.
void node_values(std::string_view text, const std::vector<std::string_view> &lines) {
    for (const auto line : lines) {
        (void)acs_enabled(line);
        documented<Inventory_Error>([&] { (void)vanlk_speed_entry(line); });
        documented<Inventory_Error>([&] { (void)vanlk_width_entry(line); });
        (void)text_after_last_colon(line);
        (void)pfc_flags(line);
        documented<Inventory_Error>([&] { (void)ecn_queue(line); });
        (void)link_state(line);
        (void)admin_up_from_flags(line);
        (void)topo_cluster_code(line);
        (void)is_arm_machine(line);
        (void)strip_double_quotes(line);
        (void)pcie_speed_reference(line);
        (void)port_width_list(line);
        (void)vanlk_port_number(line);
        documented<std::invalid_argument>([&] { (void)read_integer(line, "value"); });
    }
    // A run must hold at least one character and nothing but ASCII digits.
    for (const auto &run : digit_runs(text)) FUZZ_CHECK(!run.empty() && run.find_first_not_of("0123456789") == std::string::npos);
    (void)traffic_class(text);
    // Round trip: the second code, written out by topo_type_text and read back by
    // topo_cluster_code, must come out unchanged. Text that yields no codes skips the check.
    if (const auto codes = parse_topo_check(text))
        FUZZ_CHECK(topo_cluster_code(topo_type_text(codes->first, codes->second)) == codes->second);
    (void)listing_has_entries(text);
    (void)names_arm_machine(text);
    documented<std::runtime_error>([&] { (void)dmidecode_names_ieit(text); });
    // The bound is loose: the CPU number must stay below the input's byte count, so on empty text
    // any number at all fails.
    if (const auto cpu = first_powersave_cpu(text)) FUZZ_CHECK(*cpu < text.size());
    const std::optional<std::string> configured =
        lines.size() > 1 ? std::optional<std::string>(lines[1]) : std::nullopt;
    // lines[0] exists even for empty input, because input_lines returns at least one line. The
    // configured limit is absent with one line but present and empty for "a\n", which splits into
    // "a" and "".
    documented<std::invalid_argument>([&] { (void)lock_in_memory_verdict(lines[0], configured); });
    (void)software_to_check(std::string(text), false, false);
}

// The GPU file as INI, its values as the GPU tests take them, and references from its lines.
void gpu_file(std::string_view text, const std::vector<std::string_view> &lines) {
    Ini_Data ini;
    if (!documented<Config_Error>([&] { ini.read_string(text, "GPU0"); })) return;
    Gpu_Record gpu;
    gpu.name = "GPU0";
    // Absent entries become empty text or empty lists, so the checks also run on incomplete
    // records. A Config_Error in any read leaves the record half filled, and it is then dropped.
    bool readable = documented<Config_Error>([&] {
        gpu.acs_en = ini.get("GPU", "ACS_en").value_or("");
        gpu.vbios = ini.get("GPU", "VBIOS").value_or("");
        gpu.pcie_lnksta = ini.get("GPU", "PCIE_LnkSta").value_or("");
        gpu.vanlk_speed = ini.items("VANLK_SPEED").value_or(Vanlk_Entries{});
        gpu.vanlk_width = ini.items("VANLK_WIDTH").value_or(Vanlk_Entries{});
    });
    if (!readable) return;
    Gpu_References refs;
    // The references come from the first three lines of the same text that was read as INI;
    // missing lines count as empty.
    refs.pcie_speed = pcie_speed_reference(line_at(lines, 0));
    refs.vanlk_bw = strip_double_quotes(line_at(lines, 1));
    refs.port_widths = port_width_list(line_at(lines, 2));
    // The input's length picks the flag, so both settings are reached: 10 bytes give true, 11 give
    // false.
    refs.sudo_usable = text.size() % 2 == 0;
    std::string vbios_reference;
    const Gpu_Check first = check_gpu_record("10.0.0.1", gpu, refs, vbios_reference);
    // Both calls share vbios_reference, so the second sees whatever the first left there; the
    // error must still be the same.
    const Gpu_Check again = check_gpu_record("10.0.0.1", gpu, refs, vbios_reference);
    FUZZ_CHECK(first.error == again.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text = input_text(data, size);
    const auto lines = input_lines(text);
    node_values(text, lines);
    gpu_file(text, lines);
    return 0;
}
