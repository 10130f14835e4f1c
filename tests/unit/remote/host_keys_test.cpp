// The tool's known-hosts options and the reading of a refused host key, against what OpenSSH
// prints and parses.
#include "remote/host_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "base/file_io.h"
#include "base/reply.h"
#include "platform/process.h"
#include "../support/test_data.h"

namespace {

// The captured client output without its source line, with the terminal's line ends.
std::string captured_refusal() {
    // A missing capture reads as "": find gives npos, npos + 1 wraps to 0, and substr(0) of the
    // empty text is valid, so nothing throws here and the caller's check for "Offending ED25519
    // key" fails instead.
    const std::string text = read_file(test_data_dir() + "/ssh/host_key_changed.txt").value_or("");
    std::string out;
    // Each line ends in two carriage returns, so "a" becomes "a\r\r\n": the client writes "\r\n"
    // itself and the terminal turns its "\n" into "\r\n" again.
    for (const auto &line : split(text.substr(text.find('\n') + 1), "\n")) out += std::string(line) + "\r\r\n";
    return out;
}

}  // namespace

TEST(HostKeyRefused, ClientOutputTable) {
    const std::string refusal = captured_refusal();
    // Stops before the table is built: without the capture's text, the rows cut from it would test
    // nothing.
    ASSERT_NE(refusal.find("Offending ED25519 key"), std::string::npos);
    const struct {
        const char *name;
        std::string output;
        bool refused;
    } cases[] = {
        {"the whole refusal, as the terminal shows it", refusal, true},
        {"its banner alone", refusal.substr(0, refusal.find("IT IS POSSIBLE")), true},
        {"its last line alone", "Host key verification failed.\r\n", true},
        {"a key pinned at first sight",
         "Warning: Permanently added '198.18.0.2' (ED25519) to the list of known hosts.\r\n", false},
        {"the question for an unknown key",
         "The authenticity of host '198.18.0.2 (198.18.0.2)' can't be established.\r\n"
         "ED25519 key fingerprint is SHA256:seqLPoxqwp3EPBuKvvEIBD9cynQSuLIkgmaQOQzBXG4.\r\n"
         "Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
         false},
        {"a refused password", "qkuser@198.18.0.2: Permission denied (publickey,password).\r\n", false},
        {"an unreachable host", "ssh: connect to host 198.18.0.2 port 22: No route to host\r\n", false},
        {"nothing", "", false},
    };
    for (const auto &c : cases) EXPECT_EQ(host_key_refused(c.output), c.refused) << c.name;
}

TEST(KnownHostsOptions, OnlyTheToolsFileAndNoOtherSource) {
    // With no file named, no option is passed and the client keeps its own defaults.
    EXPECT_TRUE(known_hosts_options("").empty());
    // The quotes belong to the value, since ssh splits this option at blanks into several files.
    EXPECT_EQ(known_hosts_options("/home/u/inspector_logs/known_hosts"),
              (std::vector<std::string>{"-o", "UserKnownHostsFile=\"/home/u/inspector_logs/known_hosts\"", "-o",
                                        "GlobalKnownHostsFile=/dev/null", "-o", "KnownHostsCommand=none"}));
}

// ssh itself reads the quoted path back as the file it names, blanks, "%", quotes and all.
TEST(KnownHostsOptions, SshReadsThePathBackUnchanged) {
    for (const std::string path : {"/home/u/inspector_logs/known_hosts", "/home/a b/inspector_logs/known_hosts",
                                   "/home/100%x/k", "/home/q\"uote/b\\ack/k"}) {
        // -G prints the resolved settings without connecting, and -F /dev/null keeps the machine's
        // own ssh configuration out of them.
        std::vector<std::string> argv = {"ssh", "-G", "-F", "/dev/null"};
        for (const auto &option : known_hosts_options(path)) argv.push_back(option);
        argv.push_back("198.18.0.2");
        const RunResult r = run_process(argv, ChildEnv::inherit());
        // This comes before the status assertion, so a machine without ssh skips the test rather
        // than failing it.
        if (r.status == 127) GTEST_SKIP() << "no ssh client here";
        ASSERT_EQ(r.status, 0) << r.err;
        // The newlines on both sides demand a whole line, so a path cut at its blank, such as
        // "/home/a", does not match.
        EXPECT_NE(r.out.find("\nuserknownhostsfile " + path + "\n"), std::string::npos) << path << "\n" << r.out;
        EXPECT_NE(r.out.find("\nglobalknownhostsfile /dev/null\n"), std::string::npos);
    }
}
