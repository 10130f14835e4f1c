// Real captures of the standard tools (tests/data/realworld/<tool>/<n>.txt, published by other
// people; the first line names the source) and the way a node's reply to them reaches a reader.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/trim.h"
#include "platform/process.h"
#include "test_data.h"

// The capture as its tool printed it: the file without its source line.
inline std::string realworld_capture(const std::string &tool, int n) {
    const std::string path = test_data_dir() + "/realworld/" + tool + "/" + std::to_string(n) + ".txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "no capture " << path;
    std::string source;
    std::getline(in, source);
    EXPECT_EQ(source.rfind("# source:", 0), 0U) << path << " does not begin with its source line";
    std::stringstream rest;
    rest << in.rdbuf();
    return rest.str();
}

// The reply to `command` on a node whose tool printed `capture`, as a session hands it over:
// `tail`, the part of the command after the tool (such as `grep MaxReadReq`), run through
// bash -c on the capture; the terminal's echo of the command first; `stderr_first`, what the
// tool wrote to its error stream, before the filtered output, as a terminal shows it; lines
// ending in CR LF and the whole trimmed.
inline std::string node_reply(const std::string &command, const std::string &tail, const std::string &capture,
                              const std::string &stderr_first = "") {
    std::string output = capture;
    if (!tail.empty()) {
        const RunResult run = run_bash("printf '%s' \"$CAPTURE\" | " + tail, ChildEnv::only({{"CAPTURE", capture}, {"PATH", "/usr/bin:/bin"}}));
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.err, "") << tail;
        output = run.out;
    }
    std::string text = command + "\n" + stderr_first + output;
    std::string reply;
    for (char c : text) {
        if (c == '\n') reply += '\r';
        reply += c;
    }
    return std::string(trim(reply));
}
