// Multi_Executor::_gen_gpu_info_file: the inventory file GPU{n} of one GPU.
#include <fmt/format.h>

#include <stdexcept>

#include "base/file_io.h"
#include "base/reply.h"
#include "base/shell_quote.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "inspect/inventory_shell.h"
#include "parse/inventory.h"
#include "remote/session_factory.h"

// Builds the inventory record of one GPU and writes it as GPU{n}, where gpu0_is later looks up the
// ids of GPU0. It logs in on a session of its own, fills a Gpu_Info from lspci, dmidecode and
// sysfs replies, and writes the file last, so a command that throws leaves before the write. The
// topo folder must exist by then; _gen_gpu_topo creates it before its loop.
void Multi_Executor::_gen_gpu_info_file(const std::string &ip, int gpu_index, const std::string &pcie_addr,
                                        const std::string &topo_folder) {
    auto session = make_session();
    wrap_login(*session, ip, context.user_name, context.passwd);
    Inventory_Shell shell(*session, logger, ip, "_gen_gpu_info_file");
    const std::string path = _get_pcie_folder_from_addr(pcie_addr);
    const std::string addr = shell_quote(pcie_addr);
    const auto attribute = [&](const std::string &name) { return shell_quote(path + "/" + name); };

    Gpu_Info info;
    info.index = gpu_index;
    if (!global_var.run_without_sudo) {
        // lspci shows ACSCtl only from -vv on, and capabilities only to root. An empty ACS_en
        // records that the state could not be read; the GPU items say so rather than pass.
        info.acs_en = acs_enabled(shell.run(
                                      fmt::format(R"(sudo lspci -s {} -vvv | grep -i -e "ACSCtl" -e "Capabilities:")", addr)))
                          .value_or("");
        // The slot's Designation stands above its bus address in the dmidecode record, hence the
        // ten lines of context before the match. The last token is taken because the nearest
        // Designation comes last.
        info.slot = reply_last_token(
            shell.run(fmt::format("sudo dmidecode -t slot |grep -B 10 {} |grep --color=never Designation", addr)));
        // The colon in the pattern keeps LnkSta2 out. From "LnkSta: Speed 16GT/s, Width x16" awk
        // keeps the part after the last colon and sed drops the leading blank; fmt turns the
        // doubled braces into single ones.
        info.pcie_lnksta = reply_last_line(shell.run(fmt::format(
            R"(sudo lspci -s {} -vvv | grep -i "LnkSta:" | awk -F':' '{{print $NF}}' | sed -e 's/^[ \t]*//g')", addr)));
    }
    info.vbios = reply_last_token(shell.run("cat " + attribute("smi/showvbios")));
    info.vendor = reply_last_line(shell.run("cat " + attribute("vendor")));
    info.device = reply_last_line(shell.run("cat " + attribute("device")));
    for (const auto &line : reply_output_lines(shell.run("cat " + attribute("smi/showvanlkspeed")))) {
        info.vanlk_speed.push_back(vanlk_speed_entry(line));
    }
    for (const auto &line : reply_output_lines(shell.run("cat " + attribute("smi/showvanlkwidth")))) {
        info.vanlk_width.push_back(vanlk_width_entry(line));
    }

    const std::string file = fmt::format("{}/GPU{}", topo_folder, gpu_index);
    if (!write_file(file, gpu_info_text(info))) throw std::runtime_error(fmt::format("无法写入文件{}", file));
}
