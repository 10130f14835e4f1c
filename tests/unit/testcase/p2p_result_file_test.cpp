// The P2P tests' summary file shared by instances whose runs overlap: started anew once per
// batch, every instance's lines kept.
#include "testcase/p2p_result_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../support/config_fixture.h"
#include "base/file_io.h"

namespace {

class P2PResultFileTest : public Config_Fixture {
  protected:
    std::string path() const { return dir + "/result"; }
};

}  // namespace

TEST_F(P2PResultFileTest, ABatchStartsTheFileOnceAndKeepsEveryInstancesLines) {
    write("result", "an earlier run\n");
    {
        P2P_Result_File lone(path());  // alone: its text replaces the earlier run's
        EXPECT_TRUE(lone.add("[A] PASS\n"));
    }
    EXPECT_EQ(read_file(path()), "[A] PASS\n");

    {
        std::optional<P2P_Result_File> first(path());
        P2P_Result_File second(path());
        EXPECT_TRUE(first->start());
        EXPECT_TRUE(first->add("group 1 FAIL\n"));
        EXPECT_TRUE(second.start());  // the batch is started: nothing is lost
        first.reset();                // the second instance still runs: the batch goes on
        P2P_Result_File third(path());
        EXPECT_TRUE(third.add("group 3 PASS\n"));
        EXPECT_TRUE(second.add("group 2 PASS\n"));
    }
    EXPECT_EQ(read_file(path()), "group 1 FAIL\ngroup 3 PASS\ngroup 2 PASS\n");

    P2P_Result_File next(path());  // a new batch
    EXPECT_TRUE(next.start());
    EXPECT_EQ(read_file(path()), "");
}

TEST_F(P2PResultFileTest, InstancesRunningAtOnceLoseNoLine) {
    // Eight instances whose runs overlap, each writing from a thread of its own.
    std::vector<std::unique_ptr<P2P_Result_File>> files;
    for (int i = 0; i < 8; ++i) files.push_back(std::make_unique<P2P_Result_File>(path()));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&files, i] {
            files[i]->start();
            files[i]->add("group " + std::to_string(i) + "\n");
        });
    }
    for (auto &thread : threads) thread.join();
    files.clear();
    const auto text = read_file(path()).value_or("");
    for (int i = 0; i < 8; ++i) EXPECT_NE(text.find("group " + std::to_string(i) + "\n"), std::string::npos) << i;
}
