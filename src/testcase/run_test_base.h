// Run_Test_Base: what every performance test is. A test reads its settings and checks its
// preconditions (_pre_run), measures on the nodes (_run_test), and judges and reports
// (_post_run); execute_test runs the three and is the only call from outside.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/str_to_int.h"
#include "executor/run_context.h"
#include "remote/session.h"

// A failure that ends a test. `logged` says that its text is already in the log at ERROR, so the
// test frame does not log it again.
class Test_Error : public std::runtime_error {
  public:
    explicit Test_Error(const std::string &text, bool logged = false) : std::runtime_error(text), logged_(logged) {}
    bool logged() const { return logged_; }

  private:
    bool logged_;
};

// An error of the test's settings or of the host it starts everything from, met before anything
// ran on the hosts under test: any other group started from there would fail the same way.
class Setup_Error : public Test_Error {
  public:
    using Test_Error::Test_Error;
};

class Run_Test_Base {
  public:
    explicit Run_Test_Base(const Run_Context &run);
    virtual ~Run_Test_Base() = default;
    Run_Test_Base(const Run_Test_Base &) = delete;
    Run_Test_Base &operator=(const Run_Test_Base &) = delete;

    // Runs the three steps. True when no error occurred; a test without a verdict of its own
    // returns true. `auto_test` is the automatic diagnosis calling.
    virtual bool execute_test(bool auto_test = false) = 0;

    // Called once, just before the test's first login to a node: what happened before it (the
    // reading of the settings) is the same for every group of hosts.
    void before_first_login(std::function<void()> hook) { first_login_hook_ = std::move(hook); }

  protected:
    virtual void _pre_run() = 0;
    virtual void _run_test() = 0;
    virtual void _post_run() = 0;

    // The test's own directory `name` under the log root becomes log_dir; created (private to
    // the user) when missing, existing files kept.
    void use_test_dir(const std::string &name);

    // A value of the test's configuration; nothing when the key is absent or empty.
    std::optional<std::string> config_value(const std::string &section, const std::string &key) const;
    // A value that must be set: absent or empty logs an ERROR naming section and key and throws
    // Test_Error.
    std::string required_config(const std::string &section, const std::string &key) const;
    // A value that goes into a remote command line as a whole number: absent or empty gives
    // `fallback` (nothing: required); anything but decimal digits logs an ERROR naming the key and
    // value and throws Test_Error.
    std::string whole_number_config(const std::string &section, const std::string &key,
                                    std::optional<std::string> fallback = std::nullopt) const;
    // A program path (`test_exec`, `test_shell`) as configured: absent or empty gives `fallback`
    // (nothing: required). A value that would run a second command on the node logs an ERROR
    // naming section, key and value and throws Test_Error, before anything is sent. Send it as
    // program_word (base/program_path.h).
    std::string program_config(const std::string &section, const std::string &key,
                               std::optional<std::string> fallback = std::nullopt) const;
    // Logs the text at ERROR and throws it as a Test_Error.
    [[noreturn]] void fail(const std::string &text) const;

    // The detailed log of the run as it stands now (empty when unreadable).
    std::string detailed_log() const;

    // A new session on the host, logged in with the run's account.
    std::unique_ptr<Session> open_session(const std::string &host, Wait_Timeout timeout = std::nullopt) const;

    Logger &logger;
    std::string config_file;
    std::string log_root;  // the run's log directory
    std::string log_dir;   // the test's own directory once use_test_dir ran
    std::vector<std::string> host_list;
    std::string user_name;
    std::string passwd;  // for logins only, never logged

  private:
    std::function<void()> first_login_hook_;
    mutable std::once_flag first_login_;
};

// The refusal of a program path (`test_exec`, `test_shell`) that would run a second command on
// the node, naming section, key and value; nothing for a value that may be sent.
std::optional<std::string> program_refusal(const std::string &section, const std::string &key,
                                           const std::string &value);

