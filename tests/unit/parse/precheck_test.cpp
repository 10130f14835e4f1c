// Readings of the pre-check's system items, each with a table of captured replies.
#include <gtest/gtest.h>

#include "../support/realworld.h"

#include <stdexcept>

#include "base/reply.h"
#include "parse/precheck.h"

namespace {

// A reply as a terminal gives it: the echoed command, then the output, CR LF line ends.
std::string reply(const std::string &command, const std::string &output) {
    // The output gets no line end of its own, so its last line runs to the end of the string. An
    // empty output leaves the echoed command and one CR LF, which is how the cases below model a
    // command that printed nothing.
    return command + "\r\n" + output;
}

// It stops right after the header line of handle 0x0001, so a case appends the body of that block
// directly. The BIOS block has a Vendor line but no Manufacturer line, so this text alone names no
// maker.
const std::string kDmidecodeHead =
    "# dmidecode 3.4\r\nGetting SMBIOS data from sysfs.\r\n\r\nHandle 0x0000, DMI type 0, 23 bytes\r\n"
    "BIOS Information\r\n\tVendor: Halvard Firmware\r\n\tVersion: 1.2.7\r\n\r\n"
    "Handle 0x0001, DMI type 1, 26 bytes\r\n";

}  // namespace

TEST(PrecheckParse, SoftwareList) {
    struct Case {
        const char *name;
        std::optional<std::string> installation;
        bool no_qora, in_docker;
        std::vector<std::string> expected;
    };
    // The comparison is between vectors, so order counts: these five come first and the configured
    // names follow in the order they were written.
    const std::vector<std::string> base = {"ssh", "scp", "ifconfig", "ibstat", "ibv_devices"};
    auto with = [&](std::vector<std::string> extra) {
        auto names = base;
        names.insert(names.end(), extra.begin(), extra.end());
        return names;
    };
    // The container flag is decided first: with it set, the result is the same three names
    // whatever the stack flag or the installation words say, so "lspci dmidecode" loses dmidecode.
    // Outside a container a missing stack empties the list, even the base names.
    const Case cases[] = {
        {"no installation key", std::nullopt, false, false, base},
        {"quoted words", R"( "lspci dmidecode" )", false, false, with({"lspci", "dmidecode"})},
        {"double blank names nothing", "lspci  ethtool", false, false, with({"lspci", "ethtool"})},
        {"no stack: nothing", "lspci", true, false, {}},
        {"no stack in a container: the fixed three", "lspci numactl", true, true, {"sudo", "lspci", "ibstat"}},
        {"container with the stack: the fixed three", "lspci dmidecode", false, true, {"sudo", "lspci", "ibstat"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(software_to_check(c.installation, c.no_qora, c.in_docker), c.expected);
    }
}

TEST(PrecheckParse, Listings) {
    EXPECT_FALSE(listing_has_entries(reply("ls -l /sys/class/iommu/", "total 0")));
    EXPECT_FALSE(listing_has_entries(
        reply("ls -l /etc/vantor.conf", "ls: cannot access '/etc/vantor.conf': No such file or directory")));
    EXPECT_TRUE(listing_has_entries(
        reply("ls -l /sys/class/iommu/", "total 8\r\nlrwxrwxrwx 1 root root 0 Jan 1 00:00 dmar0 -> ../../dmar0")));
    // Listing a single file prints no "total" line, so an entry has to be recognised by itself and
    // not by a non-zero total.
    EXPECT_TRUE(listing_has_entries(reply("ls -l /etc/vantor.conf", "-rw-r--r-- 1 root root 12 Jan 1 vantor.conf")));
    // A sysfs directory of symlinks always shows "total 0".
    EXPECT_TRUE(listing_has_entries(node_reply("ls -l /sys/class/iommu/", "", realworld_capture("iommu_ls", 1))));
    EXPECT_FALSE(listing_has_entries(node_reply("ls -l /sys/class/iommu/", "", realworld_capture("iommu_ls", 2))));
    // Just the echoed command is left here. It contains the directory path, yet it must not count
    // as an entry.
    EXPECT_FALSE(listing_has_entries(reply("ls -l /sys/class/iommu/", "")));
    EXPECT_TRUE(names_arm_machine(reply("uname -m", "aarch64")));
    EXPECT_FALSE(names_arm_machine(reply("uname -m", "x86_64")));
}

TEST(PrecheckParse, DmidecodeManufacturer) {
    struct Case {
        const char *name;
        std::string output;
        bool ieit;
    };
    // The maker is read inside the System Information block alone. In the last case that block
    // says Halvard and a blank line closes it, so the IEIT line under Base Board Information
    // changes nothing.
    const Case cases[] = {
        {"IEIT server", kDmidecodeHead + "System Information\r\n\tManufacturer: IEIT Systems Co., Ltd.\r\n"
                                         "\tProduct Name: HX-G8820\r\n",
         true},
        {"other maker", kDmidecodeHead + "System Information\r\n\tManufacturer: Halvard Systems\r\n", false},
        {"no System Information block", kDmidecodeHead, false},
        {"IEIT only as board maker", kDmidecodeHead + "System Information\r\n\tManufacturer: Halvard\r\n\r\n"
                                                      "Base Board Information\r\n\tManufacturer: IEIT\r\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dmidecode_names_ieit(reply("sudo dmidecode", c.output)), c.ieit);
    }
    // A reply without the block reads as false, but a block that has no Manufacturer line is an
    // error, so a caller must be ready for the exception.
    EXPECT_THROW(dmidecode_names_ieit(reply("sudo dmidecode", "System Information\r\n\tVersion: 1\r\n")),
                 std::runtime_error);
}

TEST(PrecheckParse, FirstPowersaveCpu) {
    const std::string command = "cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor";
    // The result is the zero-based place of the first powersave line after the echo: performance
    // is 0, performance is 1, powersave is 2. The second powersave line is not reached.
    EXPECT_EQ(first_powersave_cpu(reply(command, "performance\r\nperformance\r\npowersave\r\npowersave")), 2u);
    // CPU 0 is a real finding and differs from the empty optional below, so a caller must test for
    // presence before using the number.
    EXPECT_EQ(first_powersave_cpu(reply(command, "powersave\r\npowersave")), 0u);
    EXPECT_EQ(first_powersave_cpu(reply(command, "performance\r\nschedutil")), std::nullopt);
    EXPECT_EQ(first_powersave_cpu(reply(command, "")), std::nullopt);
}

TEST(PrecheckParse, LockInMemory) {
    struct Case {
        const char *limit;
        std::optional<std::string> configured;
        Lock_Verdict verdict;
    };
    // An unlimited limit passes whatever is configured, even nothing. A numeric limit fails when
    // the configured value is unlimited or larger: 65537 against 65536 is too small, while the
    // equal 65536 passes.
    const Case cases[] = {
        {"unlimited", "unlimited", Lock_Verdict::ok},
        {"unlimited", "65536", Lock_Verdict::ok},
        {"unlimited", std::nullopt, Lock_Verdict::ok},
        {"65536", "unlimited", Lock_Verdict::must_be_unlimited},
        {"65536", "65537", Lock_Verdict::too_small},
        {"65536", "65536", Lock_Verdict::ok},
        {"65536", "1024", Lock_Verdict::ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " vs " + c.configured.value_or("(none)"));
        EXPECT_EQ(lock_in_memory_verdict(c.limit, c.configured), c.verdict);
    }
    // With a numeric limit there must be something to compare with, so a missing value throws here
    // although it passed against "unlimited". Quotes around the configured number are not removed
    // at this stage, and the limit text itself is checked too.
    EXPECT_THROW(lock_in_memory_verdict("65536", std::nullopt), std::invalid_argument);
    EXPECT_THROW(lock_in_memory_verdict("65536", "\"1024\""), std::invalid_argument);
    EXPECT_THROW(lock_in_memory_verdict("ulimit -l", "1024"), std::invalid_argument);
}

TEST(PrecheckParse, RealCapturesOfSystemItems) {
    // Item F counts the devices whose ACSCtl shows source validation on.
    const std::string acs_tail = R"(grep "ACSCtl"|grep "SrcValid+" |wc -l)";
    // The tail is kept apart because node_reply takes it as an argument of its own; the items
    // without a pipeline pass an empty string there.
    const std::string acs_command = "sudo lspci -vvv|" + acs_tail;
    // Writing std::pair out for the first element fixes the list's type, which lets the others be
    // bare braces. Each holds a sample number and the count expected from it.
    for (const auto &[sample, count] : {std::pair{1, 0}, {7, 1}, {9, 1}}) {
        SCOPED_TRACE(sample);
        EXPECT_EQ(read_integer(reply_last_line(node_reply(acs_command, acs_tail, realworld_capture("lspci", sample))),
                               "count"),
                  count);
    }
    // Item J: `ulimit -l` against a configured 65536 KiB.
    const struct {
        int sample;
        Lock_Verdict verdict;
    } limits[] = {{1, Lock_Verdict::ok}, {2, Lock_Verdict::too_small}, {3, Lock_Verdict::too_small}};
    // The configured value stays at 65536, so too_small for samples 2 and 3 means a numeric limit
    // below that.
    for (const auto &c : limits) {
        SCOPED_TRACE(c.sample);
        const std::string limit = reply_last_line(node_reply("ulimit -l", "", realworld_capture("ulimit", c.sample)));
        EXPECT_EQ(lock_in_memory_verdict(limit, "65536"), c.verdict);
    }
}
