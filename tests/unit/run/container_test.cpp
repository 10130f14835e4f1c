/*
 * Drives container detection with a fake command runner, so no container or ssh service is needed.
 * The first status decides whether the run is inside a container, the second whether port 2222 is
 * used or the run ends. Results are read from the return value, the global variables, the commands
 * recorded in ran and the log file.
 */
#include "run/container.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/exit_request.h"
#include "base/file_io.h"
#include "global_var.h"

namespace {
struct ContainerFixture : ::testing::Test {
    std::string dir = ::testing::TempDir() + "qk_container_test";
    // The level does not limit the log file: tests below find INFO and DEBUG lines there.
    Logger logger{CRITICAL};
    std::vector<std::string> ran;

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        logger.set_log_file(dir + "/detailed_info");
        logger.set_table_file(dir + "/failed.csv");
    }
    void TearDown() override {
        // Detection writes these globals, so each test hands them back at the values the others
        // expect.
        global_var.in_docker = false;
        global_var.ssh_port = 22;
        std::filesystem::remove_all(dir);
    }
    // A runner answering the two commands with the given statuses.
    ShellRunner runner(int dockerenv, int ssh_status) {
        // The statuses are captured by value because the lambda is used after runner() has
        // returned.
        return [this, dockerenv, ssh_status](const std::string &cmd) {
            ran.push_back(cmd);
            if (cmd == "ls /.dockerenv") return ShellResult{"", dockerenv ? "ls: cannot access" : "", dockerenv};
            return ShellResult{"sshd is not running", "", ssh_status};
        };
    }
    std::string log() { return read_file(dir + "/detailed_info").value_or(""); }
};
}  // namespace

TEST_F(ContainerFixture, OutsideAContainerNothingChanges) {
    EXPECT_FALSE(is_in_docker(logger, runner(2, 0)));
    // The service is not queried once the first command fails.
    EXPECT_EQ(ran, std::vector<std::string>{"ls /.dockerenv"});
    EXPECT_FALSE(global_var.in_docker);
    EXPECT_EQ(global_var.ssh_port, 22);
}

TEST_F(ContainerFixture, InsideWithSshServiceUsesPort2222) {
    EXPECT_TRUE(is_in_docker(logger, runner(0, 0)));
    EXPECT_EQ(ran, (std::vector<std::string>{"ls /.dockerenv", "service ssh status"}));
    EXPECT_TRUE(global_var.in_docker);
    EXPECT_EQ(global_var.ssh_port, 2222);
    EXPECT_NE(log().find("INFO     - 正在docker内运行\n"), std::string::npos);
}

TEST_F(ContainerFixture, InsideWithoutSshServiceEndsWithStatusOne) {
    try {
        is_in_docker(logger, runner(0, 3));
        FAIL() << "no exit request";
    } catch (const Exit_Request &e) {
        EXPECT_EQ(e.status(), 1);
    }
    // The port changes only after the service check succeeds, so a refused run leaves it at 22.
    EXPECT_EQ(global_var.ssh_port, 22);
    EXPECT_NE(log().find("DEBUG    - ('sshd is not running', '', 3)\n"), std::string::npos) << log();
    EXPECT_NE(log().find("ERROR    - 未配置网络服务，请先执行unit_tests --config_docker\n"), std::string::npos)
        << log();
}
