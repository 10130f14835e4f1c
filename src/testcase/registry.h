// The table of performance tests: one row per test class, from selectable key to factory. The
// option check, the help text and run_tests read it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testcase/run_test_base.h"

// Builds a test for the run; `cluster_type` reaches only the classes that take it.
using Test_Factory = std::unique_ptr<Run_Test_Base> (*)(const Run_Context &run, const std::string &cluster_type);

struct Test_Entry {
    std::string_view key;         // the -r key; empty for a test that is not selectable
    std::string_view class_name;  // the name create_test_instance knows it by
    bool takes_cluster_type;
    Test_Factory make;  // null while the class is not available in this build
};

const std::vector<Test_Entry> &test_registry();

// The selectable test keys, in table order.
const std::vector<std::string> &selectable_test_keys();

// Builds a test object from its class name. An unknown name throws Test_Error("{name}是不支持的测试！请重试");
// a construction that fails throws a Test_Error of three lines naming the error and the arguments
// (never the password).
std::unique_ptr<Run_Test_Base> create_test_instance(const std::string &class_name, const Run_Context &run,
                                                    const std::string &cluster_type);

// Runs `body` inside a frame titled `title` ("{title}开始" ... "{title}结束"). An error that leaves
// it is logged at ERROR once (a Test_Error already logged is not logged again), the frame is
// closed and the run goes on; Exit_Request passes. Returns the body's result (false on an error).
bool run_framed(const Run_Context &run, const std::string &title, const std::function<bool()> &body);

// Builds the test of the selectable key and runs it inside its frame ("{key}测试开始" ... "结束").
// An error that leaves the test is logged at ERROR (once), the frame is closed and the run goes
// on: the test counts as failed. Returns the test's result (false on such an error).
bool run_tests(const Run_Context &run, const std::string &key, const std::string &cluster_type);
