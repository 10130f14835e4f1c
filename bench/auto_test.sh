#!/bin/bash
# The automatic diagnosis on lab clusters with one fault: a faulty host (its collective runs fail)
# or a faulty link (the collective fails only with both ends in one group, and the link is cut for
# ping and RDMA write). For each: what it concluded, its collective rounds and launches and how long
# it took, against a plain pairwise search, the collective test over n/2 disjoint pairs of
# neighbours (`-r vcoll_perf`, node_per_group = 2, one launch per pair, one after another), which
# names a host's failing pair without follow-up but misses a link between two of its pairs.
#
#   bench/auto_test.sh [SIZE ...]        # default: 8 16; run as root; needs build/qk-vorn
#   QKLAB_INSTANCE=5 QK_BIN=build-x/qk-vorn bench/auto_test.sh 8   # another lab instance and build
#
# For each size and fault: one whole run `-R --auto_test` (baseline with pre-check, then the
# diagnosis); for the host fault also `-R -p -r vcoll_perf` with groups of two. Figures: seconds
# of the diagnosis (its frame in the detailed log) and of its search (first "vcoll_perf测试目标" to
# last "_vcoll_perf_test res"), its rounds and launches (the account in auto_test/result), its
# conclusion, and the seconds and launches of the pairwise search.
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

# The diagnosis' conclusion lines and its account of rounds and launches, from auto_test/result.
account() { in_node1 "grep -E '^(结论|共)' $logs/auto_test/result" | paste -sd' '; }

printf '%-5s %-10s %7s %9s %7s %9s  %s\n' nodes fault diag_s search_s rounds launches conclusion
pairwise=()
for n in "${sizes[@]}"; do
    faulty=$((n <= 8 ? 6 : 11))  # node6 of 8, node11 of 16
    a=$((n / 2)) b=$((n / 2 + 1)) # the link across the first split: node4-node5 of 8, node8-node9 of 16
    "$qklab" up "$n" --set all:sudo_mode=nopasswd >/dev/null
    hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
    write_tool_config node1 /home/qkuser/qk-bench "$hosts" "$advanced"
    write_tool_config node1 /home/qkuser/qk-pairs "$hosts" "$pairs"

    for fault in host link; do
        if [ "$fault" = host ]; then
            "$qklab" set "node$faulty:vcoll_fault=fail" >/dev/null
            label="node$faulty"
        else
            "$qklab" set "node$a:cut_links=node$b" "node$a:vcoll_fault=fail" "node$a:vcoll_fault_peers=node$b" >/dev/null
            label="node$a-node$b"
        fi
        "$qklab" exec node1 --user qkuser -- "$bin" -R -f /home/qkuser/qk-bench --auto_test </dev/null >/dev/null 2>&1 || true
        diag="$(span ' - DEBUG    - 自动诊断开始$' ' - DEBUG    - 自动诊断结束$')"
        search="$(span 'vcoll_perf测试目标：' '_vcoll_perf_test res:')"
        said="$(account)"
        rounds="$(sed -n 's/.*共\([0-9]*\)轮.*/\1/p' <<<"$said")"
        launches="$(sed -n 's/.*轮，\([0-9]*\)次.*/\1/p' <<<"$said")"
        printf '%-5d %-10s %7d %9d %7s %9s  %s\n' "$n" "$label" "$diag" "$search" "${rounds:--}" "${launches:--}" \
            "$(sed 's/ 共[0-9]*轮.*//' <<<"$said")"

        if [ "$fault" = host ]; then
            "$qklab" exec node1 --user qkuser -- "$bin" -R -p -f /home/qkuser/qk-pairs -r vcoll_perf </dev/null >/dev/null 2>&1 || true
            pair_s="$(span ' - DEBUG    - vcoll_perf测试开始$' ' - DEBUG    - vcoll_perf测试结束$')"
            pair_launches="$(in_node1 "awk '/ - DEBUG    - vcoll_perf测试开始\$/ { c = 0; on = 1 }
                on && / - DEBUG    - 第[0-9]+组测试开始\$/ { c++ } END { print c + 0 }' $logs/detailed_info")"
            pairwise+=("$(printf '%-5d pairwise: %d launches, %d s' "$n" "$pair_launches" "$pair_s")")
            "$qklab" set "node$faulty:vcoll_fault=none" >/dev/null
        else
            "$qklab" set "node$a:cut_links=" "node$a:vcoll_fault=none" "node$a:vcoll_fault_peers=" >/dev/null
        fi
    done
done
printf '%s\n' "${pairwise[@]}"
