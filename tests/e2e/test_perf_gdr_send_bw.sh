#!/bin/bash
# The GPU-direct send bandwidth test end to end: qk-vorn -R -r gdr_send_bw inside node1 as the lab
# account, four nodes, so the pairs (server>client) are 1>2, 3>4, then 2>3, 4>1. A healthy run
# passes with one output file per server; a run with a hanging, a slow and a failing client on
# different pairs fails exactly their servers' hosts; a missing tool ends the test through its
# catch-all; a real dual-port card's ibstat (replayed) sets the threshold by its active port. No run
# leaves an ib_send_bw process on any node.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
dir="$logs/gdr_send_bw"
nodes=(node1 node2 node3 node4)

lab_up 4 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }

# run_tool OPTIONS...: one run with an empty test directory; $log is what this run added to the
# detailed log, $table its failed-items table.
run_tool() {
    local before rc=0 out
    before="$(lab_sh node1 --user "$user" "rm -rf $dir $logs/FailedItems-*.csv; cat $logs/detailed_info 2>/dev/null | wc -l")"
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "status 0 ($*)" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    log="$(lab_sh node1 --user "$user" "tail -n +$((before + 1)) $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
}
# file NAME: the file of the test directory ("<none>" when missing); a line end at its end is lost.
file() { lab_sh node1 --user "$user" "cat $dir/$1 2>/dev/null || echo '<none>'"; }
# same_file NAME FILE EXPECTED: the file byte for byte.
same_file() {
    local text
    text="$(lab_sh node1 --user "$user" "cat $dir/$2 && echo .")"
    assert_eq "$1" "$3." "$text"
}
# has NAME LEVEL MESSAGE: a whole line (lines) of the detailed log.
has() { assert_contains "$1: $2 ${3%%$'\n'*}" "$log" " - $(printf '%-8s' "$2") - $3"$'\n'; }
in_table() { assert_contains "$1: failed-items row $3" "$table" "$2,$3"; }
no_tool_left() {
    local n
    for n in "${nodes[@]}"; do
        assert_eq "$1: no ib_send_bw on $n" "" "$(lab_sh "$n" 'ps -eo args | grep "[i]b_send_bw"')"
    done
}
# label SERVER CLIENT (indexes from 0): the first line of the server's output file.
label() { echo "mlx5_0(${ips[$2]})==qora_send_bw==>mlx5_0(${ips[$1]})"; }

# --- Healthy ------------------------------------------------------------------------------------
run_tool -r gdr_send_bw
has healthy INFO "gdr_send_bw 测试: 正常 [PASS]"
has healthy INFO "gdr_send_bw测试日志路径：$dir"
same_file "healthy: result" result "gdr_send_bw 测试: 正常 [PASS]"$'\n'
assert_not_contains "healthy: no catch-all" "$log" "GDR Send BW测试异常结束"
for pair in "0 1" "2 3" "1 2" "3 0"; do
    read -r s c <<<"$pair"
    text="$(file "${ips[$s]}")"
    first="$(label "$s" "$c")"
    assert_eq "healthy ${nodes[$s]}: label, client command" \
        "$first"$'\n'"ib_send_bw -d mlx5_0 -n 100 -s 8000000 --use_qora=0 ${ips[$s]}" "$(head -n 2 <<<"$text")"
    assert_match "healthy ${nodes[$s]}: result row" "$text" '^ 8000000 +100 +234[0-9][0-9]\.[0-9]+ '
    assert_eq "healthy ${nodes[$s]}: closing line" "$first Done" "$(tail -n 1 <<<"$text")"
done
no_tool_left healthy

# --- Faults on different pairs (-p keeps the records of the healthy run) --------------------------
# Clients: node2 hangs (pair 1>2), node3 is slow (2>3), node1 fails (4>1); node4 is healthy (3>4).
lab_set 'node2:perftest_bw_pairs=*=hang' 'node3:perftest_bw_pairs=*=10000' 'node1:perftest_bw_pairs=*=fail'
run_tool -p -r gdr_send_bw
hung="${ips[0]} 测试异常:客户端没有正常结束，输出不完整"
slow="${ips[1]} 带宽异常:$(label 1 2)"$'\n'" "$'\t'" bandwidth: 10004.0 MB"
failed="${ips[3]} 测试异常:输出中没有带宽结果行"
has faults ERROR "$hung"
has faults ERROR "$slow"
has faults ERROR "$failed"
has faults ERROR "gdr_send_bw 测试: 异常 [FAIL]"
in_table faults ERROR "$failed"
assert_not_contains "faults: node3 passes" "$log" "${ips[2]} 测试异常"
same_file "faults: result" result "$hung"$'\n'"$slow"$'\n'"$failed"$'\n'"gdr_send_bw 测试: 异常 [FAIL]"$'\n'
assert_eq "faults: the hanging client's output is closed as interrupted" \
    "$(label 0 1) 超时中断：客户端68秒内没有结束" "$(file "${ips[0]}" | tail -n 1)"
no_tool_left faults
lab_set 'all:perftest_bw_pairs='

# --- A missing tool: the pair 3>4 ends the test ---------------------------------------------------
lab_set node3:missing_tools=ib_send_bw
run_tool -p -r gdr_send_bw
missing="${ips[2]} 或 ${ips[3]} 上未找到 ib_send_bw"
has "missing tool" ERROR "$missing"
has "missing tool" INFO "可修改配置文件advanced_config.ini中gdr_send_bw->test_exec项，指定测试程序路径"
has "missing tool" WARNING "$missing"
has "missing tool" INFO "GDR Send BW测试异常结束，请检查日志！"
in_table "missing tool" WARNING "$missing"
same_file "missing tool: node3's file holds the error" "${ips[2]}" "$missing"
assert_eq "missing tool: the pair before it ran" "$(label 0 1) Done" "$(file "${ips[0]}" | tail -n 1)"
assert_eq "missing tool: no verdict" "<none>" "$(file result)"
no_tool_left "missing tool"

# --- A real node's ibstat: a dual-port card ------------------------------------------------------
# The capture tests/data/realworld/ibstat/7.txt (port 1 Active at 40 Gb/s, port 2 Down, Polling, at
# 10) is what node2's ibstat prints from its pre-check on, its card named as node2's record device
# (mlx5_0), as `ibstat mlx5_0` names it; the run's discovery, before it, saw the lab's own cards.
# node2's rate record is its active port's, 40, so the threshold is 40 / 16 = 2 GB (2048 MB): node1's
# client at 1500 MB fails the pair 4>1, node3's at 3000 MB passes 2>3. From the down port (10) the
# threshold would be 0 and both would pass; from the lab's cards alone (200) both would fail.
capture="$(mktemp)"
tail -n +2 "$QK_ROOT/tests/data/realworld/ibstat/7.txt" | sed "s/^CA 'mlx4_0'\$/CA 'mlx5_0'/" >"$capture"
lab_set node3:missing_tools= 'node1:perftest_bw_pairs=*=1500' 'node3:perftest_bw_pairs=*=3000'
# The run starts its detailed log afresh; the old one goes first, so that only this run's lines
# are waited for.
lab_sh node1 --user "$user" "rm -rf $dir $logs/FailedItems-*.csv $logs/detailed_info"
before=0
lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" -r gdr_send_bw </dev/null >"$capture.out" 2>&1 &
tool=$!
# The replay starts with the pre-check, which sends its first ibstat only near its end: one login
# into node1 waits for the pre-check's first line.
replayed=no
if lab_sh node1 --user "$user" "for i in \$(seq 6000); do
        grep -q '基础环境检查开始' $logs/detailed_info 2>/dev/null && exit 0
        sleep 0.05
    done; exit 1"; then
    lab_replay node2 ibstat "$capture"
    replayed=yes
fi
rc=0
wait "$tool" || rc=$?
lab_replay node2 ibstat -
assert_eq "real ibstat: replayed from the pre-check on" yes "$replayed"
assert_eq "real ibstat: status 0" 0 "$rc"
[ "$rc" = 0 ] || tail -n 40 "$capture.out" | sed 's/^/    | /'
log="$(lab_sh node1 --user "$user" "tail -n +$((before + 1)) $logs/detailed_info")"
has "real ibstat" DEBUG "[${ips[1]}] RDMA bandwidth:40"
low="${ips[3]} 带宽异常:$(label 3 0)"$'\n'" "$'\t'" bandwidth: 1500.6 MB"
has "real ibstat" ERROR "$low"
same_file "real ibstat: result" result "$low"$'\n'"gdr_send_bw 测试: 异常 [FAIL]"$'\n'
assert_not_contains "real ibstat: node3's client passes" "$log" "${ips[1]} 带宽异常"
no_tool_left "real ibstat"
rm -f "$capture" "$capture.out"
lab_set 'all:perftest_bw_pairs='

lab_finish
