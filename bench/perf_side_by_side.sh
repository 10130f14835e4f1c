#!/bin/bash
# The performance tests of an older build against this one, in one run on one lab: for each size,
# a healthy lab and a faulty one (node2's compute links to node3 cut, node3's second NIC slow as a
# client), each test run by both builds on the same prepared nodes. Per row: the test's seconds
# (opening to closing banner in the detailed log), the SSH logins the nodes accepted for the run,
# and whether the two builds logged the same verdicts (every INFO, WARNING and ERROR line between
# the banners, without its time, sorted: threads of both builds interleave host pairs).
#
#   bench/perf_side_by_side.sh [SIZE ...]               # default: 8 16; run as root
#   QK_OLD_REV=<rev>                                    # the older build (default 44d36a7)
#   QK_BENCH_TESTS="ping ib_write"                      # default: ping ib_write gdr_send_bw vcoll_perf
#   QK_PING_ONLY_SIZES="32"                             # sizes at which only ping runs
#   QK_SCENARIOS="healthy faulty"                       # default: both
#   QK_ITERATION=1                                      # ping echo requests per address pair
#   QK_PERFTEST_SECONDS=2 QK_VCOLL_SECONDS=5            # how long a perftest client and a collective
#                                                       # program run on the lab (0: at once)
#
# The older build is made in a worktree beside the repository (build-old-perf).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(8 16)
old_rev="${QK_OLD_REV:-44d36a7}"
tests_list="${QK_BENCH_TESTS:-ping ib_write gdr_send_bw vcoll_perf}"
ping_only=" ${QK_PING_ONLY_SIZES:-} "
scenarios="${QK_SCENARIOS:-healthy faulty}"
iteration="${QK_ITERATION:-1}"
# The lab's perftest and collective programs answer at once unless told to take a real run's time.
timing=(--set "all:perftest_seconds=${QK_PERFTEST_SECONDS:-2}" --set "all:vcoll_seconds=${QK_VCOLL_SECONDS:-5}")
out="${QK_BENCH_OUT:-/tmp/qk-perf-side-out}"  # the verdict lines of each run, to compare
mkdir -p "$out"
conf_dir=/home/qkuser/qk-bench
logs=/home/qkuser/inspector_logs

old_bin="$(older_build "$old_rev" build-old-perf)"
# The nodes see the repository at the same path; the settings file goes in through the lab.
stage="$(mktemp -d /tmp/qk-perf-side.XXXXXX)"
advanced="$stage/advanced_config.ini"
# The lab's collective program, as operators write it (the node's shell expands QORA_PATH).
sed -e "/^\[ping\]/,/^\[/ s/^iteration = .*/iteration = $iteration/" \
    -e "/^\[vcoll_perf\]/,/^\[/ s|^test_exec = .*|test_exec = \"\$QORA_PATH/tools/vcoll/build/all_reduce_perf\"|" \
    "$root/config/advanced_config.ini" >"$advanced"
chmod 0644 "$advanced"
trap '"$qklab" down >/dev/null 2>&1 || true; rm -rf "$stage"' EXIT

in_node1() { "$qklab" exec node1 --user qkuser -- /bin/bash -c "$1" </dev/null; }
log_lines() { in_node1 "wc -l <$logs/detailed_info 2>/dev/null || echo 0"; }
# run_build BUILD TEST: one run of the test; prints "seconds logins digest".
run_build() {
    local build="$1" t="$2" from before used lines first last secs digest build_bin="$bin"
    [ "$build" = old ] && build_bin="$old_bin"
    from="$(log_lines)"
    before="$(logins "$n")"
    "$qklab" exec node1 --user qkuser -- "$build_bin" -R -p -f "$conf_dir" -r "$t" </dev/null >/dev/null 2>&1 || true
    used=$(($(logins "$n") - before))
    lines="$(in_node1 "tail -n +$((from + 1)) $logs/detailed_info | tr -d '\r' | sed -n '/ - DEBUG    - ${t}测试开始\$/,/ - DEBUG    - ${t}测试结束\$/p'")"
    first="$(head -n1 <<<"$lines" | cut -c1-19)"
    last="$(tail -n1 <<<"$lines" | cut -c1-19)"
    secs=$(($(date -d "$last" +%s) - $(date -d "$first" +%s)))
    grep -E ' - (INFO|WARNING|ERROR|CRITICAL) +- ' <<<"$lines" | cut -c23- | grep -v '日志路径' | sort \
        >"$out/$n-$scenario-$t-$build.txt"
    digest="$(md5sum <"$out/$n-$scenario-$t-$build.txt" | cut -c1-8)"
    echo "$secs $used $digest"
}

printf '%-5s %-8s %-12s %9s %9s %10s %10s %7s %s\n' nodes scenario test old_s new_s old_logins new_logins ratio same_verdicts
for n in "${sizes[@]}"; do
    for scenario in $scenarios; do
        if [ "$scenario" = faulty ]; then
            "$qklab" up "$n" --set all:sudo_mode=nopasswd "${timing[@]}" --set node2:cut_links=node3 \
                --set 'node3:perftest_bw_pairs=mlx5_1>*:*=9000' >/dev/null
        else
            "$qklab" up "$n" --set all:sudo_mode=nopasswd "${timing[@]}" >/dev/null
        fi
        hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
        write_tool_config node1 "$conf_dir" "$hosts" "$advanced"
        # A whole first run prepares the nodes and leaves the RDMA records in the detailed log.
        "$qklab" exec node1 --user qkuser -- "$bin" -R -f "$conf_dir" </dev/null >/dev/null 2>&1 || true
        run_tests="$tests_list"
        [[ "$ping_only" == *" $n "* ]] && run_tests=ping
        for t in $run_tests; do
            read -r os ol od <<<"$(run_build old "$t")"
            read -r ns nl nd <<<"$(run_build new "$t")"
            same=no
            [ "$od" = "$nd" ] && same=yes
            awk -v n="$n" -v sc="$scenario" -v t="$t" -v os="$os" -v ns="$ns" -v ol="$ol" -v nl="$nl" -v same="$same" \
                'BEGIN { printf "%-5d %-8s %-12s %9d %9d %10d %10d %7.2f %s\n", n, sc, t, os, ns, ol, nl, (os > 0 ? ns / os : 0), same }'
        done
    done
done
