// Public key lines, and the command that adds the missing ones to authorized_keys, run under
// /bin/sh in a private home.
#include "parse/public_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/shell_quote.h"
#include "platform/shell.h"

namespace {

const std::string kRsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC7 qkuser@node1";
const std::string kEd = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIM0=";
const std::string kEcdsa = "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAI bob@n3";

TEST(PublicKeys, LineForm) {
    struct Case {
        std::string line;
        bool key;
    };
    const Case cases[] = {
        {kRsa, true},
        {kEd, true},
        {kEcdsa, true},
        {"sk-ssh-ed25519@openssh.com AAAAGnNr", true},
        {"ssh-rsa AAAA", true},
        {"", false},
        {"ssh-rsa", false},
        {"ssh-rsa ", false},
        {"rsa AAAA", false},                           // unknown type
        {"ssh-rsa AAA$(reboot)", false},               // not base64
        {"ssh-rsa AAAA=== x", false},                  // too much padding
        {"ssh-rsa AAAA x\nQK_KEYS\nreboot", false},    // a second line
        {"ssh-rsa AAAA x\r", false},                   // a control character
        {"from=\"10.0.0.1\" ssh-rsa AAAA", false},     // options belong to authorized_keys only
        {"ssh-rsa AAAA caf\xc3\xa9", false},           // comments are ASCII
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_public_key_line(c.line), c.key);
    }
    EXPECT_THROW(add_keys_command({kRsa, "ssh-rsa AAAA\nQK_KEYS"}), std::invalid_argument);
}

class AddKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("qk-keys-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    ShellResult add(const std::vector<std::string> &keys) {
        return run_shell_cmd("/bin/sh -c " + shell_quote(add_keys_command(keys)),
                             std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}});
    }
    std::filesystem::path file() const { return home / ".ssh" / "authorized_keys"; }
    std::string text() const {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    unsigned mode(const std::filesystem::path &path) const {
        struct stat st{};
        ::stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }

    std::filesystem::path home;
};

TEST_F(AddKeys, CreatesAPrivateFileWithEachKeyOnce) {
    const auto result = add({kRsa, kEd, kRsa});
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(text(), kRsa + "\n" + kEd + "\n");
    EXPECT_EQ(mode(home / ".ssh"), 0700u);
    EXPECT_EQ(mode(file()), 0600u);
    add({kEd, kRsa});  // a second run adds nothing
    EXPECT_EQ(text(), kRsa + "\n" + kEd + "\n");
}

TEST_F(AddKeys, KeepsTheFileItsLinesAndItsPermissions) {
    std::filesystem::create_directories(home / ".ssh");
    // A key already there with options and another comment, a comment line, and no line end at
    // the end of the file.
    const std::string before = "# keep me\nfrom=\"10.0.0.0/8\" ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQC7 old\nssh-dss AAAAB3Nz";
    std::ofstream(file()) << before;
    std::filesystem::permissions(file(), std::filesystem::perms(0644));
    EXPECT_EQ(add({kRsa, kEcdsa}).out, "0");
    EXPECT_EQ(text(), before + "\n" + kEcdsa + "\n");
    EXPECT_EQ(mode(file()), 0644u);
}

}  // namespace
