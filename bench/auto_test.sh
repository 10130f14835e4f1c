#!/bin/bash
# The automatic diagnosis on lab clusters with one faulty node (its collective runs fail): how many
# collective launches its search makes and how long it takes, against a plain pairwise search,
# the collective test over n/2 disjoint pairs of neighbours (`-r vcoll_perf`, node_per_group = 2,
# one launch per pair, one after another), which names the failing pair without follow-up.
#
#   bench/auto_test.sh [SIZE ...]        # default: 8 16; run as root; needs build/qk-vorn
#   QKLAB_INSTANCE=5 QK_BIN=build-x/qk-vorn bench/auto_test.sh 8   # another lab instance and build
#
# For each size: one whole run `-R --auto_test` (baseline with pre-check, then the diagnosis),
# then `-R -p -r vcoll_perf` with groups of two. Figures: seconds of the diagnosis (its frame in
# the detailed log) and of its bisection (first "vcoll_perf测试目标" to last "_vcoll_perf_test res"),
# its rounds and launches (the groups each round's "vcoll_perf测试目标" line names), the seconds
# and launches of the pairwise search, and the ratios bisection / pairwise.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(8 16)
logs=/home/qkuser/inspector_logs
program=/opt/qora/tools/vcoll/build/all_reduce_perf
inspector=/opt/qora/tools/vcoll/inspector

advanced="$(mktemp)"
pairs="$(mktemp)"
trap '"$qklab" down >/dev/null 2>&1 || true; rm -f "$advanced" "$pairs"' EXIT
sed -e "/^\[vcoll_perf\]/,/^\[/ { s|^test_exec = .*|test_exec = \"$program\"|; s|^bw_limit = .*|bw_limit = 40|; s|^to_limit = .*|to_limit = 120| }" \
    -e "/^\[ping\]/,/^\[/ s|^iteration = .*|iteration = 1|" \
    -e "/^\[p2p\]/,/^\[/ s|^test_shell = .*|test_shell = $inspector/p2p_test.sh|" \
    -e "/^\[p2p_s\]/,/^\[/ s|^test_shell = .*|test_shell = $inspector/supernode_p2p.sh|" \
    "$root/config/advanced_config.ini" >"$advanced"
sed '/^\[vcoll_perf\]/,/^\[/ s|^node_per_group = .*|node_per_group = 2|' "$advanced" >"$pairs"
chmod 0644 "$advanced" "$pairs"

in_node1() { "$qklab" exec node1 --user qkuser -- /bin/bash -c "$1" </dev/null; }
# Seconds between the first line matching $1 and the last line matching $2 in the detailed log.
span() {
    local first last
    first="$(in_node1 "grep -m1 -E -- '$1' $logs/detailed_info" | cut -c2-20)"
    last="$(in_node1 "grep -E -- '$2' $logs/detailed_info | tail -n1" | cut -c2-20)"
    echo $(($(date -d "$last" +%s) - $(date -d "$first" +%s)))
}

printf '%-5s %-7s %9s %9s %7s %9s %11s %11s %8s %8s\n' nodes faulty diag_s bisect_s rounds launches pair_launch \
    pair_s launch_r time_r
for n in "${sizes[@]}"; do
    faulty=$((n <= 8 ? 6 : 11))  # node6 of 8, node11 of 16: each named after its pair fails
    "$qklab" up "$n" --set all:sudo_mode=nopasswd "node$faulty:vcoll_fault=fail" >/dev/null
    hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
    write_tool_config node1 /home/qkuser/qk-bench "$hosts" "$advanced"
    write_tool_config node1 /home/qkuser/qk-pairs "$hosts" "$pairs"

    "$qklab" exec node1 --user qkuser -- "$bin" -R -f /home/qkuser/qk-bench --auto_test </dev/null >/dev/null 2>&1 || true
    diag="$(span ' - DEBUG    - 自动诊断开始$' ' - DEBUG    - 自动诊断结束$')"
    bisect="$(span 'vcoll_perf测试目标：' '_vcoll_perf_test res:')"
    targets="$(in_node1 "grep -o 'vcoll_perf测试目标：.*' $logs/detailed_info")"
    rounds="$(grep -c . <<<"$targets")"
    # A round's line names its groups: [['a', 'b'], ['c', 'd']] holds one '[' per group and one more.
    launches="$(awk -F'[' '{ total += NF - 2 } END { print total }' <<<"$targets")"

    "$qklab" exec node1 --user qkuser -- "$bin" -R -p -f /home/qkuser/qk-pairs -r vcoll_perf </dev/null >/dev/null 2>&1 || true
    pair_s="$(span ' - DEBUG    - vcoll_perf测试开始$' ' - DEBUG    - vcoll_perf测试结束$')"
    # The groups the test launched, counted from its opening banner (the diagnosis' are earlier).
    pair_launches="$(in_node1 "awk '/ - DEBUG    - vcoll_perf测试开始\$/ { c = 0; on = 1 }
        on && / - DEBUG    - 第[0-9]+组测试开始\$/ { c++ } END { print c + 0 }' $logs/detailed_info")"

    awk -v n="$n" -v f="node$faulty" -v d="$diag" -v b="$bisect" -v r="$rounds" -v l="$launches" \
        -v pl="$pair_launches" -v ps="$pair_s" \
        'BEGIN { printf "%-5d %-7s %9d %9d %7d %9d %11d %11d %8.2f %8.2f\n", n, f, d, b, r, l, pl, ps, l / pl, b / ps }'
done
