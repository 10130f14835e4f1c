// Readings of the RDMA write tool's replies and files: the bandwidth near a pair's end marker,
// the error tail, and the status and output of a checked command.
#include "parse/ib_write_result.h"

#include <gtest/gtest.h>

#include "../support/realworld.h"

namespace {

// The marker ends in "Done", which the closing line of a failed pair lacks. That is how a failed
// run comes to have no figure.
const std::string kMarker = "mlx5_0(10.0.0.2)==write_bw==>mlx5_1(10.0.0.1) Done";
// These lines hold "8000000" as well, and some cases below put them within reach of the marker.
// They must not be taken for a result row.
const std::string kHead =
    "[server_cmd]:ib_write_bw -d mlx5_1 -n 5 -s 8000000 --port=18516 \n"
    "[client_cmd]:ib_write_bw -d mlx5_0 -n 5 -s 8000000 10.0.0.1 --port=18516 \n";
const std::string kTable = " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]\r\n";

// The peak stays at 23413.82 while the average varies, so a reading of the wrong column shows up
// at once. The marker follows the rule of dashes, two lines below the row.
std::string run(const std::string &average, const std::string &marker = kMarker) {
    return kHead + "ib_write_bw -d mlx5_0 ...\r\n" + kTable + " 8000000    5          23413.82           " + average +
           "             "
           "0.003068\r\n---------------------------------------------------------------------------------------\n " +
           marker;
}

}  // namespace

TEST(IbWriteResult, AverageBandwidthNearTheEndMarker) {
    struct Case {
        std::string name, output;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"one run", run("23404.46"), 23404.46},
        {"tabs count as blanks", kHead + " 8000000\t5\t23413.82\t115.85\t0.1\n " + kMarker, 115.85},
        {"first run of several decides", run("100.5") + "\n" + run("23404.46"), 100.5},
        {"failed run has no marker",
         kHead + " 8000000 5 1 2 3\n\n mlx5_0(10.0.0.2)==write_bw==>mlx5_1(10.0.0.1) Failed: 1\n", std::nullopt},
        {"result line more than five lines before the marker", kHead + " 8000000 5 1 2 3\na\nb\nc\nd\ne\n " + kMarker,
         std::nullopt},
        {"result line five lines before the marker", kHead + " 8000000 5 1 2 3\na\nb\nc\nd\n " + kMarker, 2.0},
        {"a line after the marker is not looked at", kHead + "\n " + kMarker + "\n 8000000 5 1 2 3\n", std::nullopt},
        {"another pair's marker", run("23404.46", "mlx5_1(10.0.0.2)==write_bw==>mlx5_1(10.0.0.1) Done"), std::nullopt},
        {"no output", "", std::nullopt},
        {"lone carriage returns end lines too", kHead + " 8000000 5 1 7.5 3\ra\r " + kMarker, 7.5},
        // Server and client in one shell: the server's row (peak 0.00) is not the client's figure.
        {"server's zero-peak row first",
         kHead + " 8000000 5 0.00 22724.01 0.36\n 8000000 5 22727.48 22651.04 0.36\n " + kMarker, 22651.04},
        {"only zero-peak rows: the first", kHead + " 8000000 5 0.00 11.5 0\n 8000000 5 0.00 12.5 0\n " + kMarker, 11.5},
    };
    for (const auto &c : cases) EXPECT_EQ(average_bandwidth(c.output, kMarker), c.expected) << c.name;

    EXPECT_THROW(average_bandwidth(" 8000000 5 1\n " + kMarker, kMarker), std::runtime_error);
    EXPECT_THROW(average_bandwidth(" 8000000 5 1 n/a 3\n " + kMarker, kMarker), std::runtime_error);
    // nan and inf compare false or true with any threshold: they are no figures.
    EXPECT_THROW(average_bandwidth(" 8000000 5 1 nan 3\n " + kMarker, kMarker), std::runtime_error);
    EXPECT_THROW(average_bandwidth(" 8000000 5 1 inf 3\n " + kMarker, kMarker), std::runtime_error);
}

TEST(IbWriteResult, RealCapturesOfTheWriteTool) {
    // A pair's output: the client's reply (here the capture), then its end marker.
    struct Case {
        int sample;
        std::optional<double> average;
    };
    const Case cases[] = {
        {1, 0.48},      // tab-ended row, Gb/s as printed
        {2, 11043.78},  // CPU-frequency warning before the row
        {3, 361.10},
        {4, 110.28},
        {5, 98.02},
        {6, 22704.19},  // server and client in one shell, rows alike
        {7, std::nullopt},  // client could not connect
        {8, std::nullopt},  // completion error mid-run
        {9, std::nullopt},  // a server that failed after its header
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string output =
            kHead + node_reply("ib_write_bw -d mlx5_0 -n 5 -s 8000000 10.0.0.1 --port=18516", "",
                               realworld_capture("ib_write_bw", c.sample)) +
            "\n " + kMarker;
        EXPECT_EQ(average_bandwidth(output, kMarker), c.average);
    }
    // The same row form from the send tool, the server's 0.00-peak row printed before the client's.
    const std::string shared_shell =
        kHead + node_reply("ib_send_bw -d mlx5_0 127.0.0.1", "", realworld_capture("ib_send_bw", 4)) + "\n " + kMarker;
    EXPECT_EQ(average_bandwidth(shared_shell, kMarker), 22651.04);
}

TEST(IbWriteResult, ErrorTailKeepsTheLastFiveLinesIndented) {
    // Seven lines go in and l1 and l2 drop out. Each carriage return is removed, each kept line
    // gets eight blanks, and no line feed is added after l7 because the input had none.
    EXPECT_EQ(error_tail("l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7"),
              "        l3\n        l4\n        l5\n        l6\n        l7");
    // The text's own final line feed is kept, and the nothing after it does not become an indented
    // empty line.
    EXPECT_EQ(error_tail("only\n"), "        only\n");
    EXPECT_EQ(error_tail(""), "");
}

TEST(IbWriteResult, CheckedCommandReadings) {
    // The cut runs from the word "timeout" up to the line feed, which stays. The carriage return
    // goes with the cut, so the result begins with a bare "\n". It applies to each line that has
    // the word, here the first and the last.
    EXPECT_EQ(without_timeout_words("timeout 5 ib_write_bw -d mlx5_0 10.0.0.1\r\nCouldn't connect\r\ntimeout again"),
              "\nCouldn't connect\r\n");
    EXPECT_EQ(without_timeout_words("ib_write_bw -d mlx5_0\r\nok"), "ib_write_bw -d mlx5_0\r\nok");

    struct Case {
        std::string reply;
        std::optional<long long> status;
    };
    // The shell may print a notice about a background job after the status. The notice has to be
    // removed before status_of looks at the reply, and an "Exit 1" inside it belongs to the job,
    // not to the checked command. 124 is what timeout returns when its limit runs out. An echo
    // with no line after it has no status, which is not the same as 0.
    const std::vector<Case> cases = {
        {"echo $?\r\n0", 0},
        {"echo $?\r\n124", 124},
        {"echo $?\r\n0\r\n[1]+  Done                    ib_write_bw -d mlx5_0 --port=18515", 0},
        {"echo $?\r\n1\r\n[2]+  Exit 1   ib_write_bw -d mlx5_1", 1},
        {"echo $?", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(status_of(without_job_notice(c.reply)), c.status) << c.reply;
    // The line end before the notice goes too, so the status is again the last thing in the reply.
    EXPECT_EQ(without_job_notice("echo $?\r\n0\r\n[1]+  Done   x"), "echo $?\r\n0");
}
