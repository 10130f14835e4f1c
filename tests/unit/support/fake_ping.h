// A stand-in for ping on the PATH of commands run under /bin/sh: every ping prints a clean
// summary and exits 0 unless an answer for its arguments was set, and notes how many pings ran
// at once (it waits, a few seconds at most, until another one has started, so a batch that runs
// pings side by side shows it). run() answers a command line as a terminal would: CR LF line ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/shell_quote.h"
#include "platform/shell.h"
#include "scripted_session.h"

class Fake_Ping {
  public:
    static constexpr const char *CLEAN = "5 packets transmitted, 5 received, 0% packet loss, time 4005ms";

    Fake_Ping() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qk-ping-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::filesystem::create_directories(dir_ / "running");
        std::filesystem::create_directories(dir_ / "tmp");
        std::ofstream(dir_ / "answers").close();
        const std::string d = dir_.string();
        std::ofstream ping(dir_ / "ping");
        ping << "#!/bin/sh\n"
                "touch " << d << "/running/$$\n"
                "t=0; while [ $(ls " << d << "/running | wc -l) -lt 2 ] && [ $t -lt 30 ]; do sleep 0.1; t=$((t+1)); done\n"
                "ls " << d << "/running | wc -l >> " << d << "/widths\n"
                "line=$(grep -F -- \"$*|\" " << d << "/answers | head -n 1)\n"
                "rm -f " << d << "/running/$$\n"
                "if [ -z \"$line\" ]; then echo '" << CLEAN << "'; exit 0; fi\n"
                "rest=${line#*|}; printf '%s\\n' \"${rest#*|}\"; exit ${rest%%|*}\n";
        ping.close();
        std::filesystem::permissions(dir_ / "ping", std::filesystem::perms::owner_all);
    }
    ~Fake_Ping() { std::filesystem::remove_all(dir_); }
    Fake_Ping(const Fake_Ping &) = delete;
    Fake_Ping &operator=(const Fake_Ping &) = delete;

    // The ping with these arguments (as the command line gives them) prints `output`, exits `status`.
    void answer(const std::string &arguments, int status, const std::string &output) {
        std::ofstream(dir_ / "answers", std::ios::app) << arguments << "|" << status << "|" << output << "\n";
    }

    // The command's output as a terminal shows it.
    std::string run(const std::string &line) const {
        const auto result = run_shell_cmd("/bin/sh -c " + shell_quote(line),
                                          std::map<std::string, std::string>{{"PATH", dir_.string() + ":/usr/bin:/bin"},
                                                                             {"TMPDIR", (dir_ / "tmp").string()}},
                                          std::chrono::seconds(120));
        std::string out;
        for (char c : result.out) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out.empty() ? out : out + "\r\n";
    }

    // The scripted nodes run each source host's batch of pings through this ping, as their shell
    // would; the fake must outlive the world's sessions.
    void serve(ScriptedWorld &world) const {
        world.respond([this](const std::string &, const std::string &line) -> std::optional<ScriptedReply> {
            if (line.rfind("(QK_PING_DIR=", 0) != 0) return std::nullopt;
            return ScriptedReply{run(line)};
        });
    }

    // The most pings that ran at once so far.
    int widest() const {
        std::ifstream in(dir_ / "widths");
        int most = 0;
        for (int n = 0; in >> n;) most = std::max(most, n);
        return most;
    }
    // What the pings left in their temporary directory.
    bool left_files() const { return !std::filesystem::is_empty(dir_ / "tmp"); }

  private:
    std::filesystem::path dir_;
};
