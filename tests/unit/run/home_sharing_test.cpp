// detect_shared_homes over scripted hosts whose marker commands run in a real bash, each host with
// HOME at its home directory: some hosts share one directory, as on an NFS home.
#include "run/home_sharing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "../support/scripted_session.h"
#include "../support/temp_log.h"
#include "executor/host_tables.h"
#include "parse/home_markers.h"
#include "platform/process.h"

namespace {

// Fixed so that the runs are repeatable, and different from the token in the older marker that the
// first test plants.
const std::string kToken = "00112233445566ff";

// Hosts whose homes are directories of a temporary tree; the marker lines run there.
class HomesWorld {
  public:
    // Maps each host to a directory name. Hosts given the same name get the same directory, which
    // is how a shared home is imitated; creating it a second time does no harm.
    explicit HomesWorld(std::map<std::string, std::string> home_names) {
        for (const auto &[host, name] : home_names) {
            homes_[host] = log_.dir / name;
            std::filesystem::create_directories(homes_[host]);
        }
        // The handler captures this and reads homes_ on each call, so the object must stay alive
        // and in place while sessions can still run.
        world->respond([this](const std::string &host, const std::string &line) -> std::optional<ScriptedReply> {
            // Lines that do not mention the marker get an empty reply and never reach bash.
            if (line.find(".qk-vorn-home-") == std::string::npos) return ScriptedReply{};
            // The child sees only these two variables, so the markers land in the scratch home and
            // not in the home of whoever runs the test.
            const RunResult run =
                run_bash(line, ChildEnv::only({{"HOME", homes_.at(host).string()}, {"PATH", "/usr/bin:/bin"}}));
            std::string out;
            // A terminal session ends its lines with "\r\n", so the replies are given that form
            // and the parser has to cope with the carriage returns.
            for (char c : run.out) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
            return ScriptedReply{out};
        });
    }
    // The table of writers is global; without clearing it, one test's groups would leak into the
    // next.
    ~HomesWorld() { all_home_writers.clear(); }

    // The iterator also returns names that begin with a dot, as the markers do. Its order is
    // unspecified, so the tests compare at most one name.
    std::vector<std::string> files_in(const std::string &host) const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(homes_.at(host)))
            names.push_back(entry.path().filename());
        return names;
    }
    std::size_t logins_to(const std::string &host) const {
        const auto logins = world->logins();
        return std::count_if(logins.begin(), logins.end(), [&](const auto &l) { return l.host == host; });
    }

    TempLog log_;
    std::shared_ptr<ScriptedWorld> world = std::make_shared<ScriptedWorld>();

  private:
    std::map<std::string, std::filesystem::path> homes_;
};

Run_Context context(TempLog &log, std::vector<std::string> hosts) {
    return Run_Context{log.logger, "alice", "pa55word", std::move(hosts), "", ""};
}

}  // namespace

TEST(DetectSharedHomes, GroupsHostsByHomeAndLeavesNoMarker) {
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                            "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"};
    // Six hosts on one NFS home, 10.0.0.3 on a home of its own, 10.0.0.8 sharing one with nobody
    // in the run but holding a marker of an older run.
    HomesWorld homes({{"10.0.0.1", "nfs"}, {"10.0.0.2", "nfs"}, {"10.0.0.3", "own"}, {"10.0.0.4", "nfs"},
                      {"10.0.0.5", "nfs"}, {"10.0.0.6", "nfs"}, {"10.0.0.7", "nfs"}, {"10.0.0.8", "alone"}});
    // Planted before the detection runs, under a token that is not kToken.
    ASSERT_EQ(run_bash("touch '" + (homes.log_.dir / "alone/.qk-vorn-home-aaaaaaaaaaaaaaaa-0").string() + "'").status, 0);
    ScopedSessionFactory use(homes.world);

    detect_shared_homes(context(homes.log_, hosts), kToken);

    for (const auto &host : hosts) {
        SCOPED_TRACE(host);
        const bool shared = host != "10.0.0.3" && host != "10.0.0.8";
        // The first host of a group in list order becomes the writer for all of it. A host that
        // shares with nobody is its own writer.
        EXPECT_EQ(home_writer(host), shared ? "10.0.0.1" : host);
        // Hosts that turn out to share with nobody need all three steps too, since that is known
        // only after looking.
        EXPECT_EQ(homes.logins_to(host), 3u);  // make, look, remove
    }
    // The message names the first five hosts and then gives the total of six. The two hosts with
    // homes of their own get no line.
    EXPECT_EQ(homes.log_.messages_at({"INFO", "WARNING", "ERROR"}),
              std::vector<std::string>{"INFO:节点[10.0.0.1, 10.0.0.2, 10.0.0.4, 10.0.0.5, 10.0.0.6 等共6个节点] "
                                       "共享同一个家目录（如NFS），环境变量和ssh密钥只在 10.0.0.1 上写一次"});
    // One look covers the whole group, because all six hosts have this same directory.
    EXPECT_TRUE(homes.files_in("10.0.0.1").empty());
    EXPECT_TRUE(homes.files_in("10.0.0.3").empty());
    // A fresh marker of another run is never this run's to remove.
    EXPECT_EQ(homes.files_in("10.0.0.8"), std::vector<std::string>{".qk-vorn-home-aaaaaaaaaaaaaaaa-0"});
}

TEST(DetectSharedHomes, HostThatCannotTakePartKeepsItsOwnHome) {
    const std::vector<std::string> hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    HomesWorld homes({{"10.0.0.1", "nfs"}, {"10.0.0.2", "nfs"}, {"10.0.0.3", "nfs"}});
    homes.world->fail_login("10.0.0.1", "ssh: connect to host 10.0.0.1 port 22: No route to host");
    ScopedSessionFactory use(homes.world);

    detect_shared_homes(context(homes.log_, hosts), kToken);

    EXPECT_EQ(home_writer("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(home_writer("10.0.0.2"), "10.0.0.2");
    EXPECT_EQ(home_writer("10.0.0.3"), "10.0.0.2");
    EXPECT_EQ(homes.logins_to("10.0.0.1"), 1u);  // not tried again after its first failure
    EXPECT_EQ(homes.log_.messages_at({"INFO", "WARNING"}),
              (std::vector<std::string>{
                  "WARNING:[10.0.0.1] 检查家目录是否与其他节点共享失败！错误为：ssh: connect to host 10.0.0.1 port "
                  "22: No route to host",
                  "INFO:节点[10.0.0.2, 10.0.0.3] 共享同一个家目录（如NFS），环境变量和ssh密钥只在 10.0.0.2 上写一次"}));
    EXPECT_TRUE(homes.files_in("10.0.0.2").empty());
}

TEST(DetectSharedHomes, OneHostLooksForNothing) {
    HomesWorld homes(std::map<std::string, std::string>{{"10.0.0.1", "nfs"}});
    ScopedSessionFactory use(homes.world);
    detect_shared_homes(context(homes.log_, {"10.0.0.1"}), kToken);
    // A single host has nobody to share with, so not even a login is spent on it, and the lookup
    // still answers with the host itself.
    EXPECT_TRUE(homes.world->logins().empty());
    EXPECT_EQ(home_writer("10.0.0.1"), "10.0.0.1");
}

TEST(DetectSharedHomes, TokensDifferBetweenDetections) {
    // The token is what tells one run's markers from another's in the same home, so two detections
    // must not get the same one.
    const std::string a = new_home_marker_token(), b = new_home_marker_token();
    EXPECT_TRUE(is_home_marker_token(a)) << a;
    EXPECT_NE(a, b);
}
