// Run_Test_Base: the settings, directory and session helpers every test shares.
#include "testcase/run_test_base.h"

#include <filesystem>

#include "base/file_io.h"
#include "base/program_path.h"
#include "base/shown_text.h"
#include "remote/session_factory.h"
#include "settings/config_lookup.h"

// Copies the run's settings and supplies the helpers that derived tests build on. Configuration
// reads go through config_value, where an empty value counts as unset; the stricter readers add a
// fallback or a check and end in fail, which logs and throws. log_dir starts equal to log_root and
// moves only when use_test_dir is called, while detailed_log keeps reading from log_root. Sessions
// come from open_session, which runs the first-login hook before logging in.
Run_Test_Base::Run_Test_Base(const Run_Context &run)
    : logger(run.logger),
      config_file(run.config_file),
      log_root(run.log_dir),
      log_dir(run.log_dir),
      host_list(run.hosts),
      user_name(run.user_name),
      passwd(run.passwd) {}

// Built from log_root, not log_dir, so a second call replaces the directory instead of nesting it.
void Run_Test_Base::use_test_dir(const std::string &name) {
    log_dir = log_root + "/" + name;
    std::filesystem::create_directories(log_dir);
}

std::optional<std::string> Run_Test_Base::config_value(const std::string &section, const std::string &key) const {
    auto value = get_config(config_file, section, key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string Run_Test_Base::required_config(const std::string &section, const std::string &key) const {
    auto value = config_value(section, key);
    if (!value) fail(fmt::format("配置项{}->{}未设置，测试无法进行", section, key));
    return *value;
}

std::string Run_Test_Base::whole_number_config(const std::string &section, const std::string &key,
                                               std::optional<std::string> fallback) const {
    auto value = config_value(section, key);
    // The fallback is returned unchecked, so the caller must pass one that is valid. Without a
    // fallback, required_config raises the error for the unset key.
    if (!value) return fallback ? *fallback : required_config(section, key);
    // Only the form is checked and the text is returned as it stands; a caller that needs a range
    // must test it, as VCOLL_Perf_Test::read_settings does.
    if (!is_whole_number(*value)) fail(fmt::format("配置项{}->{}的值{}不是整数，测试无法进行", section, key, *value));
    return *value;
}

std::string Run_Test_Base::program_config(const std::string &section, const std::string &key,
                                          std::optional<std::string> fallback) const {
    auto value = config_value(section, key);
    if (!value) return fallback ? *fallback : required_config(section, key);
    if (auto refusal = program_refusal(section, key, *value)) fail(*refusal);
    return *value;
}

// The `true` marks the error as logged, which keeps run_framed from logging it again.
void Run_Test_Base::fail(const std::string &text) const {
    logger.log(ERROR, text);
    throw Test_Error(text, true);
}

std::string Run_Test_Base::detailed_log() const {
    return read_file(log_root + "/detailed_info").value_or("");
}

std::unique_ptr<Session> Run_Test_Base::open_session(const std::string &host, Wait_Timeout timeout) const {
    // Sessions may be opened from several threads: call_once lets one run the hook while the
    // others wait for it. A hook that throws leaves the flag unset, so the next login tries it
    // again.
    if (first_login_hook_) std::call_once(first_login_, first_login_hook_);
    auto session = make_session(timeout);
    wrap_login(*session, host, user_name, passwd);
    return session;
}

// Returns the refusal as text instead of throwing, which leaves the reaction to the caller;
// program_config passes it to fail.
std::optional<std::string> program_refusal(const std::string &section, const std::string &key,
                                           const std::string &value) {
    if (!runs_second_command(value)) return std::nullopt;
    // Shown escaped: a line break in the value must not break the log line.
    return fmt::format("配置项{}->{}的值{:?}含有执行其他命令的字符（; | & < > ` $( 换行），测试无法进行", section, key,
                       shown_text(value));
}
