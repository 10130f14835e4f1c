// The pings of one source host, run on that host a bounded number at a time: the command that
// runs them, and the reading of its answer back into one reply per ping, as if each ping had
// been typed on its own ("ping ...; echo $?": the echoed command, the output, the exit status).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How the pings address their peers: from the management address on InfiniBand, between RDMA
// interface addresses (with a reply deadline) on RoCE.
enum class Ping_Form { management, rdma };

struct Ping_Options {
    Ping_Form form = Ping_Form::rdma;
    std::string packet_size;  // decimal digits
    std::string iteration;    // decimal digits: echo requests per ping
};

struct Ping_Job {
    std::string source;       // the address pinged from (-I)
    std::string destination;  // the address pinged
};

// Pings of one source host at once, when the configuration names no other width: each waits
// about a second per echo request, so a host holds many at little cost.
inline constexpr std::size_t DEFAULT_PING_WIDTH = 64;

// The command line one ping stands for, as it is shown in the reply and the report:
// management "ping -I {source} -c {iteration} -s {packet size} {destination} ; echo $?",
// RDMA "ping {destination} -I {source} -s {packet size} -c {iteration} -W 5; echo $?".
std::string ping_command(const Ping_Options &options, const Ping_Job &job);

// The command, typed into a shell of the source host (sh or bash), that runs every job, `width`
// at a time, each into a file of a private temporary directory, then prints each job's output
// and exit status in job order behind a line of its own; the directory is removed at the end,
// also when the command is interrupted. The jobs go in a quoted here-document, so the command
// line stays short whatever their number. Every address must be a host address or name
// (letters, digits, '.', ':', '-') and the numbers decimal digits, else std::invalid_argument.
std::string ping_batch_command(const Ping_Options &options, const std::vector<Ping_Job> &jobs, std::size_t width);

// How long the command may take: rounds of `width` pings, each its requests plus the time ping
// waits for a late reply.
std::chrono::seconds ping_batch_wait(std::size_t jobs, std::size_t width, long long iteration);

// One reply per job, in job order, from the command's reply: the job's command line, CR LF, its
// output and exit status, trimmed. A job without an answer (the command was interrupted) gets
// its command line alone, which holds no exit status and so fails.
std::vector<std::string> read_ping_batch(std::string_view reply, const Ping_Options &options,
                                         const std::vector<Ping_Job> &jobs);
