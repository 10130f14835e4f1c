// The run's own known-hosts file: made private, used by every local client, and the forgetting
// of hosts' keys in it by the real ssh-keygen (plain and hashed entries, both ports).
#include "run/host_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "global_var.h"
#include "platform/process.h"
#include "../support/temp_log.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKF0yqTqqiAN5c4Lf2+Fj7deC8ommK2lfvAR3Rb95RGI";

unsigned mode_of(const fs::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool recorded(const std::string &file, const std::string &name) {
    return run_process({"ssh-keygen", "-F", name, "-f", file}).status == 0;
}

// Restores the run-wide file after each test.
struct Saved_Known_Hosts {
    std::string saved = global_var.known_hosts_file;
    ~Saved_Known_Hosts() { global_var.known_hosts_file = saved; }
};

}  // namespace

TEST(ResetKnownHost, MakesThePrivateFileEveryClientUses) {
    Saved_Known_Hosts keep;
    TempLog log;
    const fs::path file = log.dir / "known_hosts";
    reset_known_host(log.logger, log.dir.string(), {});
    EXPECT_EQ(global_var.known_hosts_file, file.string());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(log.has("DEBUG", "SSH主机密钥记录在" + file.string() + "（不读写~/.ssh/known_hosts）"));

    // A file of an earlier run keeps its keys and becomes private again.
    write_file(file.string(), std::string("10.0.0.1 ") + kKey + "\n");
    ::chmod(file.c_str(), 0644);
    reset_known_host(log.logger, log.dir.string(), {});
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file.string()), std::string("10.0.0.1 ") + kKey + "\n");

    // A link in its place is not followed.
    fs::remove(file);
    fs::create_symlink(log.dir / "elsewhere", file);
    EXPECT_THROW(reset_known_host(log.logger, log.dir.string(), {}), Exit_Request);
    EXPECT_FALSE(fs::exists(log.dir / "elsewhere"));
}

TEST(ResetKnownHost, ForgetsTheNamedHostsOnEveryPortOnly) {
    if (run_process({"ssh-keygen", "-?"}).status == 127) GTEST_SKIP() << "no ssh-keygen here";
    Saved_Known_Hosts keep;
    TempLog log;
    const std::string file = (log.dir / "known_hosts").string();
    // 10.0.0.3's entry hashed, as ssh writes it under HashKnownHosts; the others plain.
    write_file(file, std::string("10.0.0.3 ") + kKey + "\n");
    ASSERT_EQ(run_process({"ssh-keygen", "-H", "-f", file}).status, 0);
    fs::remove(file + ".old");
    ASSERT_EQ(read_file(file)->find("10.0.0.3"), std::string::npos);
    std::string entries = *read_file(file);
    for (const char *name : {"10.0.0.1", "[10.0.0.1]:2222", "10.0.0.2"})
        entries += std::string(name) + " " + kKey + "\n";
    write_file(file, entries);

    reset_known_host(log.logger, log.dir.string(), {"10.0.0.1", "10.0.0.3", "10.0.0.9"});
    EXPECT_FALSE(recorded(file, "10.0.0.1"));
    EXPECT_FALSE(recorded(file, "[10.0.0.1]:2222"));
    EXPECT_FALSE(recorded(file, "10.0.0.3"));
    EXPECT_TRUE(recorded(file, "10.0.0.2"));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(file + ".old"));  // forgotten keys are not kept aside
    EXPECT_TRUE(log.has("INFO", "[10.0.0.1] 已忘记记录的SSH主机密钥，本次登录时记录节点现在的密钥"));
    EXPECT_TRUE(log.has("INFO", "[10.0.0.3] 已忘记记录的SSH主机密钥，本次登录时记录节点现在的密钥"));
    EXPECT_TRUE(log.has("INFO", "[10.0.0.9] 没有记录的SSH主机密钥"));
}
