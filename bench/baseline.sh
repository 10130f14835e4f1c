#!/bin/bash
# The whole baseline (qk-vorn -R up to its summary) over lab clusters of several sizes, with the
# preset's short waits ending at the prompt (as built) and lasting their whole time
# (QK_FIXED_WAITS=1). For each size and mode: wall seconds, SSH logins the nodes accepted (in all
# and per host: every session the run opens is one login, a hop one more), and
# the share of the run that the preset's fixed waits took (per host, mean over hosts).
#
#   bench/baseline.sh [SIZE ...]        # default: 4 8 16; run as root; needs build/qk-vorn
#   QK_BENCH_MODES=early bench/baseline.sh 16   # one mode only
#
# Every run starts from the same fresh node state (password-required sudo, no keys, /bin/sh
# as login shell), so the preset does its whole work each time. Prints one table row per run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(4 8 16)
conf_dir=/home/qkuser/qk-bench
stats_dir=/home/qkuser/qk-bench-stats

trap '"$qklab" down >/dev/null 2>&1 || true' EXIT

printf '%-5s %-6s %8s %7s %11s %12s %7s\n' nodes waits seconds logins logins/host "waits(s)/host" share
for n in "${sizes[@]}"; do
    "$qklab" up "$n" >/dev/null
    hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
    write_tool_config node1 "$conf_dir" "$hosts"
    for mode in ${QK_BENCH_MODES:-fixed early}; do
        fresh_nodes "$n"
        fixed=0
        [ "$mode" = fixed ] && fixed=1
        stats="$stats_dir/$n-$mode.tsv"
        "$qklab" exec node1 --user qkuser -- sh -c "mkdir -p $stats_dir && rm -f $stats" </dev/null
        before="$(logins "$n")"
        start="$(date +%s.%N)"
        rc=0
        "$qklab" exec node1 --user qkuser -- env QK_FIXED_WAITS="$fixed" QK_WAIT_STATS="$stats" \
            "$bin" -R -f "$conf_dir" </dev/null >/dev/null 2>&1 || rc=$?
        end="$(date +%s.%N)"
        after="$(logins "$n")"
        [ "$rc" = 0 ] || echo "bench: $n nodes, $mode waits: qk-vorn ended with status $rc" >&2
        waits="$("$qklab" exec node1 --user qkuser -- sh -c "cat $stats 2>/dev/null" </dev/null |
            awk -F'\t' -v n="$n" '{ ms += $3 } END { printf "%.1f", ms / 1000 / n }')"
        awk -v n="$n" -v m="$mode" -v s="$start" -v e="$end" -v l="$((after - before))" -v w="$waits" \
            'BEGIN { t = e - s; printf "%-5d %-6s %8.1f %7d %11.1f %12.1f %6.0f%%\n", n, m, t, l, l / n, w, 100 * w / t }'
        # The same waits by name (seconds per host): which steps the time went to.
        "$qklab" exec node1 --user qkuser -- sh -c "cat $stats 2>/dev/null" </dev/null |
            awk -F'\t' -v n="$n" '{ ms[$2] += $3; c[$2]++ } END {
                for (k in ms) printf "      %-22s %4d waits %8.1f s/host\n", k, c[k], ms[k] / 1000 / n }' | sort
    done
done
