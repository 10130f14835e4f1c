// The scripted fake session must read like the real terminal: the same interaction on both gives
// the same reply readings, so operations tested on the fake behave alike on nodes.
#include "../support/scripted_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/reply.h"
#include "remote/ssh_session.h"
#include "../support/test_data.h"

namespace {

struct Replies {
    std::string empty_ls, listing, status;
};

Replies interact(Session &session, const std::string &empty_dir) {
    Replies r;
    session.login("key", "alice", "", 22, true, false);
    for (auto [command, out] :
         {std::pair{"ls " + empty_dir, &r.empty_ls}, std::pair{std::string("printf 'a\\nb\\n'"), &r.listing},
          std::pair{std::string("false; echo $?"), &r.status}}) {
        session.send_line(command);
        EXPECT_TRUE(session.wait_prompt());
        *out = session.text_before();
    }
    return r;
}

}  // namespace

TEST(ScriptedSession, ReadsLikeTheRealTerminal) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qk-empty-XXXXXX").string();
    const std::string empty_dir = mkdtemp(pattern.data());

    SshSession::Options options;
    options.client = {"bash", test_data_dir() + "/fake_ssh/ssh"};
    SshSession real(options);
    const Replies from_node = interact(real, empty_dir);

    auto world = std::make_shared<ScriptedWorld>();
    world->reply("printf 'a\\nb\\n'", "a\r\nb\r\n");
    world->reply("false; echo $?", "1\r\n");
    ScriptedSession fake(world);
    const Replies from_fake = interact(fake, empty_dir);
    std::filesystem::remove(empty_dir);

    for (const auto *r : {&from_node, &from_fake}) {
        EXPECT_EQ(reply_last_line(r->empty_ls), "ls " + empty_dir);  // nothing printed: the echo
        EXPECT_EQ(reply_output_lines(r->listing), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(reply_exit_status(r->status), 1);
    }
    EXPECT_EQ(from_node.listing, from_fake.listing);
}
