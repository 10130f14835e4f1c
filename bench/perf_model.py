#!/usr/bin/env python3
"""The cost of each performance test as the cluster grows: wall time, sessions the head opens,
logins the nodes accept and processes on the head and on each host, for the build before the
tests ran their work at once ("old") and for this one ("new"), beside the test's physical floor.

    bench/perf_model.py                 # a cluster: 8, 32, 128, 1,000 and 4,000 hosts
    bench/perf_model.py --lab           # the lab's costs at 8 and 16 nodes (bench/perf_side_by_side.sh)
    bench/perf_model.py --sizes 1000 --iteration 5 --nics 2

Every per-step cost is a named constant below with where it comes from; the formulas follow the
tests' schedules (bench/README.md, "The performance tests at scale", explains them).
"""
import argparse
import math


class Costs:
    """Per-step costs in seconds: a cluster's (each host its own processors), or the lab's
    (bench/perf_side_by_side.sh: every node on this machine's cores, perftest clients told to
    take 2 s and collective programs 5 s)."""

    def __init__(self, lab, cores=15):
        # A session over the host's shared connection, to the first prompt (bench/sessions.sh:
        # about 0.06 s against an idle node), and a command round trip.
        self.session = 0.03 if lab else 0.06
        self.command = 0.005
        # A login of its own (key exchange and authentication), against an idle node.
        self.login = 0.3 if lab else 0.56
        # One ping of `iteration` echo requests that all come back: a second between requests and
        # the last round trip. The old build's pair took 16.4 s at iteration 5 with four address
        # pairs (4.0 s a ping); on the lab 4.1 s at iteration 2 and 0.025 s at 1.
        self.ping_extra = 0.001 if lab else 0.05
        # The old build's session per ordered pair: login shell, prompt, the pair's messages.
        self.pair_session = 0.02 if lab else 0.4
        # The head's own work per pair: messages, the report block, the reply's bytes (about 350
        # per ping through ssh and the terminal): 27 us measured by bench/ping_head_bench.cpp.
        self.pair_head = 0.00003
        # On the lab every node's pings start their processes (a shell and ping, about 5 ms of
        # CPU each) on the machine's shared cores; on a cluster each host has its own.
        self.ping_cpu = 0.01 / cores if lab else 0.0
        # One device pair of the RDMA write test: server started, client connects, writes and
        # reports (the lab: 2.05 s with perftest_seconds = 2; a real ib_write_bw of 5 x 8 MB
        # about 2 s, most of it the connection's set-up), and the measurement alone.
        self.device_pair = 2.05 if lab else 2.0
        self.device_measure = 2.0 if lab else 1.5
        # Per round of the RDMA write test: the workers' sessions and the round's start and end.
        self.ib_round = 0.1 if lab else 0.5
        # The tool check on one host (a session and a command), and the look-up of a server
        # device's address (a session and two commands).
        self.tool_check = 0.05 if lab else 0.1
        self.address = 0.03 if lab else 0.08
        # One GPU-direct send pair (100 x 8 MB): about as long as an RDMA write device pair.
        self.gdr_pair = 2.05 if lab else 2.0
        # One collective launch (-b 8 -e 1G -f 2 on 8 GPUs a host): the MPI start and 28 message
        # sizes; on the lab the program is told to take 5 s.
        self.launch = 5.2 if lab else 30.0
        # The intra-node P2P test and the super-node script: their own run time.
        self.p2p = 1.0 if lab else 60.0
        self.p2p_s = 1.0 if lab else 60.0


def ceil_div(a, b):
    return (a + b - 1) // b


def ping_time(iteration, c):
    return max(iteration - 1, 0) + c.ping_extra


def ping(n, a, iteration, width, c):
    """a: addresses per host (RoCE; 1 on InfiniBand)."""
    pairs = n * (n - 1)
    per_pair = a * a * ping_time(iteration, c)
    old = pairs * (c.pair_session + per_pair)
    jobs = (n - 1) * a * a  # pings of one source
    rounds = ceil_div(jobs, width)
    new = c.session + rounds * ping_time(iteration, c) + pairs * c.pair_head + n * jobs * c.ping_cpu
    floor = ping_time(iteration, c)
    return {
        "old": old, "new": new, "floor": floor, "floor_width": rounds * ping_time(iteration, c),
        "old_sessions": pairs, "new_sessions": n,
        # On each host: xargs, then a shell and a ping per running job.
        "new_host_processes": 1 + 2 * min(width, jobs),
        "new_head_threads": n,
    }


def ib_write(n, k, shifts, c):
    """k NICs a host; the host-memory variant: n - 1 rounds (or `shifts`), k x k device pairs per
    host pair; the device pairs that share no NIC run at once: k lanes of k pairs each."""
    rounds = n - 1 if shifts is None else min(shifts, n - 1)
    old = c.tool_check * n + (n - 1) * (c.ib_round + k * k * (c.device_pair + c.address))
    # The tool check runs on every host at once; a server device's address is read once, by the
    # first round's workers at once.
    new = c.tool_check + rounds * (c.ib_round + k * c.device_pair) + k * c.address
    # Each client NIC writes to k server NICs of every peer it meets, one at a time.
    floor = rounds * k * c.device_measure
    return {
        "old": old, "new": new, "floor": floor,
        # Old: the tool check, two sessions per worker and round, one per device pair's address.
        "old_sessions": n + (n - 1) * n * (2 + k * k), "new_sessions": n + rounds * n * 2 * k + n * k,
        # A host serves one pair and writes in another: a server and a client per lane.
        "new_host_processes": 2 * k, "new_head_threads": 2 * n * k,
    }


def gdr_send_bw(n, c):
    rounds = 3 if n % 2 else 2  # an odd count puts the wrap-around pair after host 0's first pair
    old = n * (2 * c.session + c.gdr_pair)
    new = rounds * (2 * c.session + c.gdr_pair)
    # Each host serves one peer and writes to another: one direction each, both can overlap.
    floor = c.gdr_pair
    return {
        "old": old, "new": new, "floor": floor,
        "old_sessions": 2 * n, "new_sessions": 2 * n,
        "new_host_processes": 2, "new_head_threads": 2 * math.ceil(n / 2),
    }


def vcoll_perf(n, group, parallel, c):
    groups = ceil_div(n, group)
    at_once = groups if parallel == 0 else min(parallel, groups)
    old = groups * c.launch
    # The launch host's sessions beyond sshd's MaxSessions (10 on one connection) are logins of
    # their own, made 8 at a time before the launches; the launch lines then go out in group order.
    extra_logins = max(at_once - 10, 0)
    new = ceil_div(extra_logins, 8) * c.login + groups * c.command + ceil_div(groups, at_once) * c.launch
    floor = c.launch
    return {
        "old": old, "new": new, "floor": floor,
        "old_sessions": 1 + n, "new_sessions": at_once + n,
        # The launch host runs one launcher (and its ssh clients) per group at once.
        "new_host_processes": at_once * (1 + group), "new_head_threads": at_once,
    }


def p2p(n, c):
    # Every host at once, each its own intra-node test.
    return {"old": c.p2p, "new": c.p2p, "floor": c.p2p, "old_sessions": n, "new_sessions": n,
            "new_host_processes": 1, "new_head_threads": n}


def p2p_s(n, c):
    # One script on the first host for the whole super-node.
    return {"old": c.p2p_s, "new": c.p2p_s, "floor": c.p2p_s, "old_sessions": 1, "new_sessions": 1,
            "new_host_processes": 1, "new_head_threads": 1}


def seconds(s):
    if s < 120:
        return f"{s:.1f} s"
    if s < 7200:
        return f"{s / 60:.1f} min"
    if s < 172800:
        return f"{s / 3600:.1f} h"
    return f"{s / 86400:.0f} d"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lab", action="store_true", help="the lab's costs, at 8 and 16 nodes")
    parser.add_argument("--sizes", type=int, nargs="*")
    parser.add_argument("--cores", type=int, default=15, help="the lab machine's cores")
    parser.add_argument("--iteration", type=int, help="ping echo requests (default 5; the lab bench 1)")
    parser.add_argument("--nics", type=int, default=2, help="compute NICs (and RDMA addresses) per host")
    parser.add_argument("--width", type=int, default=64, help="[ping] parallel_pings")
    parser.add_argument("--group", type=int, default=2, help="[vcoll_perf] node_per_group")
    parser.add_argument("--parallel-groups", type=int, default=0, help="[vcoll_perf] parallel_groups (0: all)")
    parser.add_argument("--shifts", type=int, help="[ib_write] shifts (default: all)")
    args = parser.parse_args()
    c = Costs(args.lab, args.cores)
    sizes = args.sizes or ([8, 16, 32] if args.lab else [8, 32, 128, 1000, 4000])
    iteration = args.iteration if args.iteration is not None else (1 if args.lab else 5)

    print(f"nics {args.nics}, ping iteration {iteration} width {args.width}, node_per_group {args.group}, "
          f"parallel_groups {args.parallel_groups or 'all'}, shifts {args.shifts or 'all'}"
          + (" (lab costs)" if args.lab else ""))
    print("| hosts | test | old | new | floor | new / floor | sessions old / new | head: sessions at once (new) "
          "| host: processes at once (new) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        tests = {
            "ping": ping(n, args.nics, iteration, args.width, c),
            "ib_write": ib_write(n, args.nics, args.shifts, c),
            "gdr_send_bw": gdr_send_bw(n, c),
            "vcoll_perf": vcoll_perf(n, args.group, args.parallel_groups, c),
            "p2p": p2p(n, c),
            "p2p_s": p2p_s(n, c),
        }
        for name, t in tests.items():
            print(f"| {n:,} | {name} | {seconds(t['old'])} | {seconds(t['new'])} | {seconds(t['floor'])} | "
                  f"{t['new'] / t['floor']:.1f} | {t['old_sessions']:,} / {t['new_sessions']:,} | "
                  f"{t['new_head_threads']:,} | {t['new_host_processes']:,} |")
        bare = ["ping", "ib_write", "p2p", "p2p_s", "vcoll_perf"]  # what a bare -r runs
        old = sum(tests[t]["old"] for t in bare)
        new = sum(tests[t]["new"] for t in bare)
        shares = ", ".join(f"{t} {100 * tests[t]['new'] / new:.0f} %" for t in bare)
        print(f"| {n:,} | **bare -r** | {seconds(old)} | **{seconds(new)}** | "
              f"{seconds(sum(tests[t]['floor'] for t in bare))} | {new / sum(tests[t]['floor'] for t in bare):.1f} | "
              f"{shares} | | |")
        if not args.lab:
            p = tests["ping"]
            print(f"| {n:,} | ping at {args.width} a host | | | {seconds(p['floor_width'])} | "
                  f"{p['new'] / p['floor_width']:.1f} | | | |")


if __name__ == "__main__":
    main()
