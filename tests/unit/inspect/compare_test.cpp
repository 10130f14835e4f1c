// Cross-node comparisons: the equality tables and the NIC placement of the topology files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/temp_log.h"
#include "global_var.h"
#include "inspect/compare.h"
#include "inspect/compare_nic_topo.h"
#include "report/differing_values.h"
#include "executor/host_tables.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Replaces the whole content, since the tables are globals that an earlier case or test may have
// filled.
void fill(Host_Table<std::string> &table, const Entries &entries) {
    table.clear();
    for (const auto &[host, value] : entries) table.set(host, value);
}

// Every INFO and ERROR message of the detailed log, in order, as "LEVEL:message".
std::vector<std::string> messages(const TempLog &log) {
    return log.messages_at({"INFO", "ERROR"});
}

// The GPU/NIC matrix of the GPU management tool for eight GPUs and three NICs.
const char *const kTopoNic =
    "         GPU0    GPU1    GPU2    GPU3    GPU4    GPU5    GPU6    GPU7    NIC0    NIC1    NIC2   CPU Affinity    NUMA Affinity\n"
    "GPU0     X       QK      QK      QK      QK      QK      QK      QK      PIX     SYS     SYS    0-7             0\n"
    "GPU1     QK      X       QK      QK      QK      QK      QK      QK      PIX     SYS     SYS    0-7             0\n"
    "GPU2     QK      QK      X       QK      QK      QK      QK      QK      NODE    SYS     SYS    0-7             0\n"
    "GPU3     QK      QK      QK      X       QK      QK      QK      QK      NODE    SYS     SYS    0-7             0\n"
    "GPU4     QK      QK      QK      QK      X       QK      QK      QK      SYS     PIX     NODE   8-15            1\n"
    "GPU5     QK      QK      QK      QK      QK      X       QK      QK      SYS     PIX     NODE   8-15            1\n"
    "GPU6     QK      QK      QK      QK      QK      QK      X       QK      SYS     NODE    NODE   8-15            1\n"
    "GPU7     QK      QK      QK      QK      QK      QK      QK      X       SYS     NODE    NODE   8-15            1\n"
    "NIC0     PIX     PIX     NODE    NODE    SYS     SYS     SYS     SYS     X       SYS     SYS\n"
    "NIC1     SYS     SYS     SYS     SYS     PIX     PIX     NODE    NODE    SYS     X       NODE\n"
    "NIC2     SYS     SYS     SYS     SYS     NODE    NODE    NODE    NODE    SYS     NODE    X\n"
    "\nLegend:\n\n  X    = Self\n\nNIC Legend:\n\n  NIC0: mlx5_0\n  NIC1: mlx5_1\n  NIC2: mlx5_2";

// Two GPUs and one NIC, separated by tabs. It reads as (2, 1, ['PIX', 'SYS', 'X']): the NIC0
// column taken from the GPU0, GPU1 and NIC0 rows in turn. The expected lines of the host pair test
// quote this record.
const char *const kSmallTopo =
    "\tGPU0\tGPU1\tNIC0\n"
    "GPU0\t X\tQK\tPIX\n"
    "GPU1\tQK\t X\tSYS\n"
    "NIC0\tPIX\tSYS\t X\n";

}  // namespace

// Runs each comparison over a filled table and checks its verdict and its exact log. Agreement
// gives a single INFO line. Otherwise there is an INFO line for each host in host-list order, then
// the ERROR summary, then a line for each group that stands out; with nothing stored at all, the
// topology and firmware rows give the summary alone.
TEST(CompareTables, VerdictsAndLines) {
    using Compare = bool (*)(Logger &, const std::vector<std::string> &);
    struct Case {
        const char *name;
        // The comparison takes no table as argument and reads a global one, so a row has to name
        // the same table that its function reads.
        Host_Table<std::string> *table;
        Compare compare;
        Entries entries;
        bool verdict;
        std::vector<std::string> lines;
        // Rows that leave this out get three hosts. The rows about unread hosts depend on it: they
        // store fewer entries than there are hosts, and the host without an entry is the unread
        // one.
        std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    };
    // Kept apart from the message about names that are not unique: a missing name means that no
    // comparison was possible, not that a duplicate was found. Both lines appear when both things
    // happen.
    const std::string unread_hostname =
        "ERROR:有节点的主机名未能读取，无法比较，详情查看~/inspector_logs/detailed_info文件！";
    // The stored topology 1,4 is shown as ['1', '4'], and ['-1', '-1'] as unknown. With a
    // majority, only the others get a group line: two hosts on 2.5.1 leave one line, for 2.5.0.
    // Without one, every value gets a line. The version texts keep their leading space, hence the
    // double space in the expected messages. Values are compared as stored text, so two hosts that
    // both store the marker for disagreeing NICs count as equal.
    const Case cases[] = {
        {"same topology", &all_topo_type, compare_topo, {{"10.0.0.1", "['1', '0']"}, {"10.0.0.2", "['1', '0']"}}, true,
         {"INFO:所有节点的拓扑结构相同"}, {"10.0.0.1", "10.0.0.2"}},
        {"topology differs; unknown shown as such", &all_topo_type, compare_topo,
         {{"10.0.0.1", "['1', '0']"}, {"10.0.0.2", "['-1', '-1']"}, {"10.0.0.3", "1,4"}},
         false,
         {"INFO:10.0.0.1的拓扑结构是['1', '0']", "INFO:10.0.0.2的拓扑结构是未知", "INFO:10.0.0.3的拓扑结构是['1', '4']",
          "ERROR:有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！",
          "ERROR:拓扑结构 ['1', '0']：[10.0.0.1]（无多数，各值节点数相同）",
          "ERROR:拓扑结构 未知：[10.0.0.2]（无多数，各值节点数相同）",
          "ERROR:拓扑结构 ['1', '4']：[10.0.0.3]（无多数，各值节点数相同）"}},
        {"empty topology table", &all_topo_type, compare_topo, {}, false,
         {"ERROR:有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！"}},
        {"unique host names", &all_hostname, compare_hostname,
         {{"10.0.0.1", "node1"}, {"10.0.0.2", "node2"}, {"10.0.0.3", "node3"}}, true, {"INFO:所有节点的主机名唯一"}},
        {"two hosts share a name", &all_hostname, compare_hostname,
         {{"10.0.0.1", "node1"}, {"10.0.0.2", "node1"}, {"10.0.0.3", "node3"}},
         false,
         {"INFO:10.0.0.1的主机名是node1", "INFO:10.0.0.2的主机名是node1", "INFO:10.0.0.3的主机名是node3",
          "ERROR:有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！",
          "ERROR:主机名 node1 重复：[10.0.0.1, 10.0.0.2]"}},
        {"a host stored no name: unread, not a duplicate", &all_hostname, compare_hostname,
         {{"10.0.0.1", "node1"}, {"10.0.0.3", "node3"}},
         false,
         {"INFO:10.0.0.1的主机名是node1", "INFO:10.0.0.2的主机名未能读取", "INFO:10.0.0.3的主机名是node3",
          unread_hostname}},
        {"a shared name and an unread host", &all_hostname, compare_hostname,
         {{"10.0.0.1", "node1"}, {"10.0.0.2", "node1"}},
         false,
         {"INFO:10.0.0.1的主机名是node1", "INFO:10.0.0.2的主机名是node1", "INFO:10.0.0.3的主机名未能读取",
          "ERROR:有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！",
          "ERROR:主机名 node1 重复：[10.0.0.1, 10.0.0.2]", unread_hostname}},
        {"no host stored a name", &all_hostname, compare_hostname, {}, false,
         {"INFO:10.0.0.1的主机名未能读取", "INFO:10.0.0.2的主机名未能读取", unread_hostname},
         {"10.0.0.1", "10.0.0.2"}},
        {"stack versions differ, hosts in host-list order", &all_qora_version, compare_qora_version,
         {{"10.0.0.1", " 2.5.1"}, {"10.0.0.2", " 2.5.0"}, {"10.0.0.10", " 2.5.1"}},
         false,
         {"INFO:10.0.0.2的QORA版本是 2.5.0", "INFO:10.0.0.10的QORA版本是 2.5.1", "INFO:10.0.0.1的QORA版本是 2.5.1",
          "ERROR:有节点的QORA版本不相同，详情查看~/inspector_logs/detailed_info文件！",
          "ERROR:QORA版本  2.5.0：[10.0.0.2]（多数2个节点为  2.5.1）"},
         {"10.0.0.2", "10.0.0.10", "10.0.0.1"}},
        {"an unread host is no difference either", &all_qora_version, compare_qora_version,
         {{"10.0.0.1", " 2.5.1"}, {"10.0.0.3", " 2.5.1"}},
         false,
         {"INFO:10.0.0.1的QORA版本是 2.5.1", "INFO:10.0.0.2的QORA版本未能读取", "INFO:10.0.0.3的QORA版本是 2.5.1",
          "ERROR:有节点的QORA版本未能读取，无法比较，详情查看~/inspector_logs/detailed_info文件！"}},
        {"same driver", &all_if_driver_version, compare_if_driver,
         {{"10.0.0.1", "24.07-0.6.1.0"}, {"10.0.0.2", "24.07-0.6.1.0"}}, true, {"INFO:所有节点的网卡驱动版本相同"},
         {"10.0.0.1", "10.0.0.2"}},
        {"one host's own NICs disagree", &all_if_driver_version, compare_if_driver,
         {{"10.0.0.1", "24.07-0.6.1.0"}, {"10.0.0.2", "单机内版本不一致"}},
         false,
         {"INFO:10.0.0.1的网卡驱动版本是24.07-0.6.1.0", "INFO:10.0.0.2的网卡驱动版本是单机内版本不一致",
          "ERROR:有节点的网卡驱动版本不相同，详情查看~/inspector_logs/detailed_info文件！",
          "ERROR:网卡驱动版本 24.07-0.6.1.0：[10.0.0.1]（无多数，各值节点数相同）",
          "ERROR:网卡驱动版本 单机内版本不一致：[10.0.0.2]（无多数，各值节点数相同）"},
         {"10.0.0.1", "10.0.0.2"}},
        {"every host's own NICs disagree", &all_if_firmware_version, compare_if_fw,
         {{"10.0.0.1", "单机内版本不一致"}, {"10.0.0.2", "单机内版本不一致"}}, true, {"INFO:所有节点的网卡固件版本相同"},
         {"10.0.0.1", "10.0.0.2"}},
        {"no NIC tested", &all_if_firmware_version, compare_if_fw, {}, false,
         {"ERROR:有节点的网卡固件版本不相同，详情查看~/inspector_logs/detailed_info文件！"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        fill(*c.table, c.entries);
        // The host list is passed beside the table, which is how a host that stored nothing can be
        // noticed.
        EXPECT_EQ(c.compare(log.logger, c.hosts), c.verdict);
        EXPECT_EQ(messages(log), c.lines);
        // The table and the collected differences are global, so both are emptied before the next
        // row or test can see them.
        c.table->clear();
        all_differing_values.clear();
    }
}

// A record holds the GPU count, the NIC count and the cells of the NIC columns, row by row. For
// eight GPUs and three NICs that is 11 rows of 3, or 33 cells; the GPU columns and the affinity
// columns after the NICs are left out.
TEST(CompareNicTopo, ReadsCountsAndNicColumns) {
    struct Case {
        const char *name;
        std::string text;
        Nic_Topo_Record record;
    };
    // In the short-row case the header promises two NICs, but the GPU0 row ends after its NIC0
    // cell and the NIC0 row ends before the NIC columns, so one cell is left. With CR LF line ends
    // the CR must not stick to the last cell. Rows without a header give an empty record, since
    // the columns are known only from the header.
    const Case cases[] = {
        {"eight GPUs, three NICs", kTopoNic,
         {8, 3, {"PIX", "SYS", "SYS", "PIX", "SYS", "SYS", "NODE", "SYS", "SYS", "NODE", "SYS", "SYS",
                 "SYS", "PIX", "NODE", "SYS", "PIX", "NODE", "SYS", "NODE", "NODE", "SYS", "NODE", "NODE",
                 "X", "SYS", "SYS", "SYS", "X", "NODE", "SYS", "NODE", "X"}}},
        {"tabs and CR LF", "\tGPU0\tGPU1\tNIC0\r\nGPU0\t X\tQK\tPIX\r\nGPU1\tQK\t X\tSYS\r\nNIC0\tPIX\tSYS\t X\r\n",
         {2, 1, {"PIX", "SYS", "X"}}},
        {"short rows give what they have", "  GPU0 GPU1 NIC0 NIC1\nGPU0 X QK PIX\nNIC0 PIX\n", {2, 2, {"PIX"}}},
        {"no header", "GPU0 X PIX\nerror: no GPU found\n", {0, 0, {}}},
        {"empty", "", {0, 0, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_nic_topo(c.text), c.record);
    }
}

// Every two hosts are compared, and a differing pair gets one line for the first thing that
// differs: a count before the placement. If the third of three hosts differs, that gives lines for
// 1 and 3 and for 2 and 3, none for the equal pair, and then the group line.
TEST(CompareNicTopo, PairsOfHosts) {
    // Two NICs in the header but a single GPU row, so the record is (2, 2, ['PIX', 'SYS']).
    std::string more_nics = "\tGPU0\tGPU1\tNIC0\tNIC1\nGPU0\t X\tQK\tPIX\tSYS\n";
    // Same counts as the small topology, but the NIC sits closer to GPU1 than to GPU0, so only the
    // cells differ.
    std::string moved = "\tGPU0\tGPU1\tNIC0\nGPU0\t X\tQK\tSYS\nGPU1\tQK\t X\tPIX\nNIC0\tSYS\tPIX\t X\n";
    // A header alone: three GPUs and one NIC are counted, and the list of cells stays empty.
    std::string more_gpus = "\tGPU0\tGPU1\tGPU2\tNIC0\n";
    struct Case {
        const char *name;
        std::vector<std::optional<std::string>> files;  // per host; nothing: no file
        std::optional<bool> verdict;
        std::vector<std::string> lines;
    };
    // The {ip} here is part of the real message and stays as it is, unlike {dir} in the last case,
    // which is filled in below.
    const std::string tail = "不一致，详情查看~/inspector_logs/{ip}/topo/TOPO_NIC文件！";
    // A missing file decides the verdict by itself: hosts 1 and 3 are alike, yet the result is
    // false, and the only line is the one naming the file that could not be read.
    const Case cases[] = {
        {"all alike", {kSmallTopo, kSmallTopo, kSmallTopo}, true, {"INFO:所有节点的网卡topo相同"}},
        {"only the third has more NICs", {kSmallTopo, kSmallTopo, more_nics}, false,
         {"ERROR:10.0.0.1和10.0.0.3网卡数量" + tail, "ERROR:10.0.0.2和10.0.0.3网卡数量" + tail,
          "ERROR:网卡topo (2, 2, ['PIX', 'SYS'])：[10.0.0.3]（多数2个节点为 (2, 1, ['PIX', 'SYS', 'X'])）"}},
        {"GPU count is checked first", {kSmallTopo, more_gpus}, false, 
         {"ERROR:10.0.0.1和10.0.0.2GPU数量" + tail,
          "ERROR:网卡topo (2, 1, ['PIX', 'SYS', 'X'])：[10.0.0.1]（无多数，各值节点数相同）",
          "ERROR:网卡topo (3, 1, [])：[10.0.0.2]（无多数，各值节点数相同）"}},
        {"a NIC moved", {kSmallTopo, moved}, false, 
         {"ERROR:10.0.0.1和10.0.0.2网卡topo" + tail,
          "ERROR:网卡topo (2, 1, ['PIX', 'SYS', 'X'])：[10.0.0.1]（无多数，各值节点数相同）",
          "ERROR:网卡topo (2, 1, ['SYS', 'PIX', 'X'])：[10.0.0.2]（无多数，各值节点数相同）"}},
        {"a host without its file",
         {kSmallTopo, std::nullopt, kSmallTopo},
         false,
         {"ERROR:[10.0.0.2] 网卡topo文件{dir}/10.0.0.2/topo/TOPO_NIC不存在或无法读取，无法判断网卡topo一致性"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempLog log;
        std::vector<std::string> hosts;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // Entry i belongs to host 10.0.0.(i + 1), so the third file is the one of 10.0.0.3.
            hosts.push_back("10.0.0." + std::to_string(i + 1));
            if (!c.files[i]) continue;
            const auto dir = log.dir / hosts.back() / "topo";
            std::filesystem::create_directories(dir);
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the comparison reads it.
            std::ofstream(dir / "TOPO_NIC") << *c.files[i];
        }
        // Without a network type the comparison gives no verdict at all, as the next test shows.
        // It is reset right after the call so that it does not leak into other tests.
        global_var.set_cluster_type("roce");
        EXPECT_EQ(compare_nic_topo(log.logger, hosts, log.dir.string()), c.verdict);
        global_var.set_cluster_type("");
        auto lines = c.lines;
        // The temporary directory is known only at run time; 5 is the length of the placeholder.
        for (auto &line : lines)
            if (auto pos = line.find("{dir}"); pos != std::string::npos) line.replace(pos, 5, log.dir.string());
        EXPECT_EQ(messages(log), lines);
        all_differing_values.clear();
    }
}

// No verdict is different from a false one. The directory does not exist and the log still stays
// empty, so the network type is looked at before any file; a missing file would have left an ERROR
// line.
TEST(CompareNicTopo, NoNetworkTypeNoVerdict) {
    TempLog log;
    global_var.set_cluster_type("");
    EXPECT_EQ(compare_nic_topo(log.logger, {"10.0.0.1", "10.0.0.2"}, "/nonexistent"), std::nullopt);
    EXPECT_EQ(log.text(), "");
}

// The groups behind the odd-one-out lines: every host of each value, however many, kept for the
// run report; the console line shortens a long list to its first hosts and the count.
TEST(CompareOddOneOut, GroupsKeptWholeAndLinesShortened) {
    TempLog log;
    Entries entries;
    std::vector<std::string> hosts;
    for (int i = 1; i <= 9; ++i) {
        hosts.push_back("10.0.0." + std::to_string(i));
        // Hosts 1 to 7 share one firmware version, and hosts 8 and 9 have the other.
        entries.emplace_back(hosts.back(), i <= 7 ? "28.39.1002" : "28.36.1010");
    }
    fill(all_if_firmware_version, entries);
    EXPECT_FALSE(compare_if_fw(log.logger, hosts));
    const auto lines = messages(log);
    // Stops here if nothing was logged, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR:网卡固件版本 28.36.1010：[10.0.0.8, 10.0.0.9]（多数7个节点为 28.39.1002）");

    const auto kept = all_differing_values.snapshot();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].item, "网卡固件版本");
    EXPECT_EQ(kept[0].check_id, "compare.nic_firmware");
    // The majority group comes first with its seven hosts, and the odd hosts follow.
    ASSERT_EQ(kept[0].grouping.groups.size(), 2u);
    EXPECT_EQ(kept[0].grouping.groups[0].hosts.size(), 7u);
    EXPECT_EQ(kept[0].grouping.groups[1].hosts, (std::vector<std::string>{"10.0.0.8", "10.0.0.9"}));
    EXPECT_TRUE(log.has("ERROR", "网卡固件版本 28.36.1010：[10.0.0.8, 10.0.0.9]（多数7个节点为 28.39.1002）"));

    // Seven odd hosts out of twenty: the line names five of them and the count.
    all_differing_values.clear();
    // A second log keeps the lines of the first comparison out of this one.
    TempLog many;
    entries.clear();
    hosts.clear();
    for (int i = 1; i <= 20; ++i) {
        hosts.push_back("10.0.1." + std::to_string(i));
        // The multiples of 3 up to 20 get the odd value, which makes six hosts against a majority
        // of 14.
        entries.emplace_back(hosts.back(), i % 3 == 0 ? "5.15.0-91" : "5.15.0-100");
    }
    fill(all_qora_version, entries);
    EXPECT_FALSE(compare_qora_version(many.logger, hosts));
    EXPECT_EQ(messages(many).back(),
              "ERROR:QORA版本 5.15.0-91：[10.0.1.3, 10.0.1.6, 10.0.1.9, 10.0.1.12, 10.0.1.15 等共6个节点]（多数14个节点为 "
              "5.15.0-100）");
    // The kept group still holds all six hosts, so the shortening touches the log line alone.
    EXPECT_EQ(all_differing_values.snapshot().at(0).grouping.groups.at(1).hosts.size(), 6u);
    // Leaves the global tables empty for whichever test runs next.
    all_qora_version.clear();
    all_if_firmware_version.clear();
    all_differing_values.clear();
}
