// What the pre-check's steps share: the per-host state of one run (session, failure flag), the
// command runner with its DEBUG line, the terminal of the operator questions, and the DEBUG
// account of a failure.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>

class LineReader;
class Logger;
class Multi_Executor;
class Session;

// {log root}/config.ini: the file the pre-check searches first for every configuration value.
std::string precheck_config_file(const Multi_Executor &executor);

// send_command with On_Timeout::Interrupt. With an `operation`, first logs at DEBUG
// "[{ip}] {operation}执行：['{command}']".
std::string run_on_node(Logger &logger, Session &session, const std::string &ip, const std::string &command,
                        const char *operation);

// One host's run of the pre-check.
struct Precheck_Run {
    Multi_Executor &executor;
    const std::string &ip;
    Session &session;
    std::string config_file;
    bool failed = false;

    // run_on_node with the pre-check's command log line, or none (`logged` false).
    std::string run(const std::string &command, bool logged = true);
    std::optional<std::string> config(const std::string &key) const;  // section global
};

// Where the pre-check's operator questions are asked: the terminal, unless a test set another.
struct Question_Terminal {
    LineReader *in = nullptr;
    std::FILE *out = nullptr;
    std::chrono::milliseconds tick{1000};
};
Question_Terminal question_terminal();
// Sets the terminal the questions use (nothing: the operator's again); returns the previous one.
std::optional<Question_Terminal> set_question_terminal(std::optional<Question_Terminal> terminal);

// A y/n question of the pre-check with its countdown on the question terminal. Gives the answer
// (logged at DEBUG as "用户输入: ..."; empty when time ran out or input ended), or nothing when
// the reply was invalid (the question has then printed its complaint).
std::optional<std::string> ask_precheck_question(Logger &logger, std::function<std::string(int)> prompt,
                                                 int seconds);

// The DEBUG line that follows a failure's ERROR line: the failure's type and text.
void log_failure_details(Logger &logger, const std::string &ip, const std::exception &error);
