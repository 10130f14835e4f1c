// A private directory for configuration files, the run-wide settings the lookups read (restored
// afterwards), and a logger whose lines are read back from its file.
#pragma once

#include "global_var.h"
#include "log/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class Config_Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qk_config_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        saved_ = {global_var.script_path, global_var.DFT_CFG_FILE, global_var.DFT_ADVANCED_CFG_FILE,
                  global_var.local_test};
        global_var.DFT_CFG_FILE = dir + "/config.ini";
        global_var.DFT_ADVANCED_CFG_FILE = dir + "/advanced_config.ini";
        logger.set_log_file(dir + "/detailed_info");
        logger.set_table_file(dir + "/data.csv");
    }

    void TearDown() override {
        global_var.script_path = saved_.script_path;
        global_var.DFT_CFG_FILE = saved_.cfg;
        global_var.DFT_ADVANCED_CFG_FILE = saved_.advanced;
        global_var.local_test = saved_.local_test;
        std::filesystem::remove_all(dir);
    }

    // Writes a file below the test directory and returns its path.
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string log_text() const {
        std::ifstream in(dir + "/detailed_info", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    bool logged(const std::string &level, const std::string &message) const {
        const std::string padded = level + std::string(8 - level.size(), ' ');
        return log_text().find(padded + " - " + message + "\n") != std::string::npos;
    }

    std::string dir;
    Logger logger{CRITICAL};  // the console stays quiet; every line goes to the file

  private:
    struct Saved {
        std::string script_path, cfg, advanced;
        bool local_test;
    } saved_;
};
