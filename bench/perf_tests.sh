#!/bin/bash
# The cost of the performance tests themselves: `qk-vorn -R -p -r ping` and `-r ib_write` over
# lab clusters of several sizes, against the floor of the same commands sent with plain `ssh`
# (key login, no terminal) from a shell loop in node1, in the same order and with the same
# parallelism. For each size and test: seconds of the test (from its opening to its closing banner
# in the detailed log; the test runs three times in a row and the figures are per run), SSH logins the nodes accepted for it (the run's logins less those of the
# same run without the test), per host, and the ratio of the seconds.
#
#   bench/perf_tests.sh [SIZE ...]                 # default: 4 8; run as root; needs build/qk-vorn
#   QK_BENCH_TESTS=ping bench/perf_tests.sh 4      # one test only
#
# The ping test sends one echo request per address pair (iteration = 1), so that the tool's own
# cost is what the figures show and not the seconds ping spends waiting between requests.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(4 8)
conf_dir=/home/qkuser/qk-bench
logs=/home/qkuser/inspector_logs

advanced="$(mktemp)"
trap '"$qklab" down >/dev/null 2>&1 || true; rm -f "$advanced"' EXIT
sed '/^\[ping\]/,/^\[/ s/^iteration = .*/iteration = 1/' "$root/config/advanced_config.ini" >"$advanced"
chmod 0644 "$advanced"

in_node1() { "$qklab" exec node1 --user qkuser -- /bin/bash -c "$1" </dev/null; }
run_tool() { "$qklab" exec node1 --user qkuser -- "$bin" -R -p -f "$conf_dir" "$@" </dev/null >/dev/null 2>&1 || true; }
# Seconds between the opening and the closing banner of a test in the detailed log.
test_seconds() {
    local first last
    first="$(in_node1 "grep -m1 -E ' - DEBUG    - $1测试开始\$' $logs/detailed_info" | cut -c2-20)"
    last="$(in_node1 "grep -E ' - DEBUG    - $1测试结束\$' $logs/detailed_info | tail -n1" | cut -c2-20)"
    echo $(($(date -d "$last" +%s) - $(date -d "$first" +%s)))
}
repeat=3  # each test runs three times in a row (the log's timestamps are whole seconds)

# The floors (bench/perf_floor.sh): the same commands through plain ssh from a shell loop.
floor() { in_node1 "bash $root/bench/perf_floor.sh $1 $hosts"; }

printf '%-5s %-9s %9s %7s %11s %12s %7s\n' nodes test seconds logins logins/host floor_seconds ratio
for n in "${sizes[@]}"; do
    "$qklab" up "$n" --set all:sudo_mode=nopasswd >/dev/null
    hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
    write_tool_config node1 "$conf_dir" "$hosts" "$advanced"
    # A whole first run prepares the nodes and leaves the RDMA records in the detailed log, which
    # the runs with -p keep.
    "$qklab" exec node1 --user qkuser -- "$bin" -R -f "$conf_dir" </dev/null >/dev/null 2>&1 || true
    # The floor logs into node1 from node1 as well, as the tool does.
    in_node1 'cat ~/.ssh/id_*.pub >>~/.ssh/authorized_keys'
    before="$(logins "$n")"
    run_tool
    base=$(($(logins "$n") - before))
    for t in ${QK_BENCH_TESTS:-ping ib_write}; do
        before="$(logins "$n")"
        run_tool -r "$t,$t,$t"
        used=$((($(logins "$n") - before - base) / repeat))
        secs="$(test_seconds "$t" | awk -v r="$repeat" '{ print $1 / r }')"
        start="$(date +%s.%N)"
        for ((i = 0; i < repeat; i++)); do floor "$t"; done
        floor="$(awk -v s="$start" -v e="$(date +%s.%N)" -v r="$repeat" 'BEGIN { printf "%.1f", (e - s) / r }')"
        awk -v n="$n" -v t="$t" -v s="$secs" -v l="$used" -v f="$floor" \
            'BEGIN { printf "%-5d %-9s %9.1f %7d %11.1f %12.1f %7.2f\n", n, t, s, l, l / n, f, s / f }'
    done
done
