#!/bin/bash
# The collective test's own cost: `qk-vorn -R -p -r vcoll_perf` with all hosts in one launch over
# lab clusters of several sizes, against the launch line it sent (taken from the group's result
# file) run alone in node1 as the lab account, in a login shell with the environment block's
# stack path. For each size: seconds of the test (opening to closing banner, three tests in a
# row, per test), seconds of the launch alone (mean of three), their ratio.
#
#   bench/vcoll_perf.sh [SIZE ...]     # default: 4 8; run as root; needs build/qk-vorn
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(4 8)
conf_dir=/home/qkuser/qk-bench
logs=/home/qkuser/inspector_logs
repeat=3

advanced="$(mktemp)"
trap '"$qklab" down >/dev/null 2>&1 || true; rm -f "$advanced"' EXIT

in_node1() { "$qklab" exec node1 --user qkuser -- /bin/bash -c "$1" </dev/null; }
stamp() { date -d "$(cut -c2-20)" +%s; }

printf '%-5s %12s %14s %7s\n' nodes test_seconds launch_seconds ratio
for n in "${sizes[@]}"; do
    # The lab's collective program, all hosts in one launch, the lab's 40 GB/s floor.
    sed -e "/^\[vcoll_perf\]/,/^\[/ { s|^test_exec = .*|test_exec = \"/opt/qora/tools/vcoll/build/all_reduce_perf\"|;" \
        -e "s|^bw_limit = .*|bw_limit = 40|; s|^node_per_group = .*|node_per_group = $n| }" \
        "$root/config/advanced_config.ini" >"$advanced"
    chmod 0644 "$advanced"
    "$qklab" up "$n" --set all:sudo_mode=nopasswd >/dev/null
    hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
    write_tool_config node1 "$conf_dir" "$hosts" "$advanced"
    "$qklab" exec node1 --user qkuser -- "$bin" -R -f "$conf_dir" </dev/null >/dev/null 2>&1 || true
    "$qklab" exec node1 --user qkuser -- "$bin" -R -p -f "$conf_dir" -r vcoll_perf,vcoll_perf,vcoll_perf \
        </dev/null >/dev/null 2>&1 || true
    first="$(in_node1 "grep -m1 -E ' - DEBUG    - vcoll_perf测试开始\$' $logs/detailed_info" | stamp)"
    last="$(in_node1 "grep -E ' - DEBUG    - vcoll_perf测试结束\$' $logs/detailed_info | tail -n1" | stamp)"
    host1="${hosts%% *}"
    line="$(in_node1 "sed -n 's/^# test_cmd: //p' $logs/vcoll_perf/$host1/result")"
    start="$(date +%s.%N)"
    for ((i = 0; i < repeat; i++)); do
        in_node1 "export QORA_PATH=/opt/qora; $line" >/dev/null 2>&1 || echo "bench: the launch alone failed" >&2
    done
    end="$(date +%s.%N)"
    awk -v n="$n" -v t="$(((last - first)))" -v s="$start" -v e="$end" -v r="$repeat" \
        'BEGIN { a = (e - s) / r; printf "%-5d %12.1f %14.1f %7.2f\n", n, t / r, a, (t / r) / a }'
done
