#!/bin/bash
# The intra-node and super-node P2P tests end to end: qk-vorn -R -r p2p,p2p_s inside node1 as the
# lab account on four super-node hosts (topology cluster code 3).
#   1. Node1 healthy, node2 with a slow GPU pair and a slow GPU-to-CPU figure, node3's program
#      failing, node4 without the program: one verdict per host; the super-node test passes over
#      all four hosts.
#   2. KV71 GPUs (the KV71 thresholds, labels doubled) with a pair between the KV71 and the
#      PCIe gen 5 thresholds and one below both; a data error in node3's super-node transfers.
#   3. A configuration whose hosts leave out node3: the super-node test stops at the gap.
# No run leaves the P2P program or the super-node script running on a node.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
conf_gap="$home/qk-e2e-gap"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4)
qkbench=/opt/qora/tools/qkbench/qkbench
script=/opt/qora/tools/vcoll/inspector/supernode_p2p.sh

# The template with the lab's program paths and a short super-node limit.
advanced="$(mktemp)"
trap 'rc=$?; rm -f "$advanced"; (exit "$rc"); _lab_exit' EXIT
sed -e "s#^test_exec = /opt/qora/tools/p2p/p2p_bw\$#test_exec = $qkbench#" \
    -e "s#^test_shell = /opt/qora/tools/supernode/p2p_s_test.sh\$#test_shell = $script#" \
    -e 's#^to_limit = 600$#to_limit = 120#' "$QK_ROOT/config/advanced_config.ini" >"$advanced"
for line in "test_exec = $qkbench" "test_shell = $script" "to_limit = 120"; do
    grep -qxF "$line" "$advanced" || { echo "the template has changed: no '$line'"; exit 1; }
done

lab_up 4 --set all:sudo_mode=nopasswd all:topo_cluster_code=3 \
    node2:p2p_d2d_bw=1.2:41.5 node2:p2p_d2h_bw=3.1:20.5 node3:p2p_fault=fail
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" "$advanced" || { echo "no tool configuration"; exit 1; }
lab_tool_config node1 "$conf_gap" "${ips[0]} ${ips[1]} ${ips[3]}" "$advanced" || { echo "no gap configuration"; exit 1; }

# run_tool CONFIG OPTIONS...: one run with empty test directories; $log is what this run added
# to the detailed log (a run with its pre-check starts the log anew), $table its failed-items table.
run_tool() {
    local cfg="$1" before rc=0 out
    shift
    before="$(lab_sh node1 --user "$user" "rm -rf $logs/p2p $logs/p2p_s $logs/FailedItems-*.csv; cat $logs/detailed_info 2>/dev/null | wc -l")"
    [[ " $* " == *" -p "* ]] || before=0
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$cfg" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "status 0 ($*)" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    log="$(lab_sh node1 --user "$user" "tail -n +$((before + 1)) $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
}
# file DIR NAME: a file of a test directory ("<none>" when missing); a line end at its end is lost.
file() { lab_sh node1 --user "$user" "cat $logs/$1/$2 2>/dev/null || echo '<none>'"; }
# same_file NAME DIR FILE EXPECTED: the file byte for byte.
same_file() {
    local text
    text="$(lab_sh node1 --user "$user" "cat $logs/$2/$3 && echo .")"
    assert_eq "$1" "$4." "$text"
}
# has NAME LEVEL MESSAGE: a whole line of the detailed log.
has() { assert_contains "$1: $2 $3" "$log" " - $(printf '%-8s' "$2") - $3"$'\n'; }
in_table() { assert_contains "$1: failed-items row $3" "$table" "$2,$3"; }
nothing_left() {
    local n
    for n in "${nodes[@]}"; do
        assert_eq "$1: nothing left running on $n" "" "$(lab_sh "$n" 'ps -eo args | grep -E "[q]kbench|[s]upernode_p2p"')"
    done
}
pass() { echo "[${ips[$1]}] p2p 测试: 正常 [PASS]"; }
fail() { echo "[${ips[$1]}] p2p 测试: 异常 [FAIL]"; }

# --- 1. One verdict per host; the super-node test over all hosts ----------------------------------
program="$(lab_sh node4 "readlink $qkbench")"
lab_sh node4 "rm $qkbench"
run_tool "$conf" -r p2p,p2p_s
lab_sh node4 "ln -sfn $program $qkbench"
slow="[${ips[1]}] D2D带宽测试失败，GPU 1 -> GPU 2 [distance:QK ]带宽 41.50 < 48"
slow_d2h="[${ips[1]}] D2H带宽测试失败，GPU 3 -> CPU 1 带宽 20.50 < 25"
broken="[${ips[2]}] p2p测试失败，没有正常执行！"
missing="[${ips[3]}] 未找到可执行文件 $qkbench！"
has hosts INFO "$(pass 0)"
has hosts ERROR "$slow_d2h"
has hosts ERROR "$slow"
has hosts WARNING "[${ips[1]}] 有设备带宽不满足配置文件要求，请检查日志！"
has hosts ERROR "$broken"
has hosts ERROR "有节点运行p2p测试失败：$broken。 请检查日志"
has hosts ERROR "$missing"
has hosts INFO "可修改配置文件advanced_config.ini中p2p->test_exec项，指定测试程序路径"
has hosts ERROR "有节点运行p2p测试失败：$missing。 请检查日志"
has hosts INFO "p2p测试日志路径：$logs/p2p"
in_table hosts ERROR "$slow"
in_table hosts ERROR "$broken"
same_file "hosts: result" p2p result "$(pass 0)"$'\n'"$(fail 1)"$'\n'"$(fail 2)"$'\n'"$(fail 3)"$'\n'
text="$(file p2p "${ips[0]}")"
assert_match "hosts: node1's file holds the matrix" "$text" '^GPU7 +QK +QK +QK +QK +QK +QK +QK +X '
assert_match "hosts: node1's file holds the table" "$text" '^ +GPU 07  ->( +[0-9]+\.[0-9]+){10}'
assert_eq "hosts: node2's file ends with its failed figures" "$slow"$'\n'"$slow_d2h" "$(file p2p "${ips[1]}" | tail -n 2)"
assert_eq "hosts: node3's file ends with its error" "$broken" "$(file p2p "${ips[2]}" | tail -n 1)"
same_file "hosts: node4's file" p2p "${ips[3]}" "$missing"
# The super-node test: all four hosts, in address order, all transfers above the script's threshold.
has supernode DEBUG "cmd:OUTPUT_JSON=1 USE_NODE=11110000 timeout 120.0 $script ${ips[0]},${ips[1]},${ips[2]},${ips[3]}; echo \$?"
has supernode DEBUG "所有IP地址都是连续的"
has supernode DEBUG "总览：一共传输32次，带宽过低0次，数据校验错误0次"
has supernode DEBUG "[从GPU31到GPU7传输] 实际带宽：48.70, 阈值：40.0, 带宽比对结果：0, 数据校验结果：0"
has supernode INFO "p2p_s 测试: 正常 [PASS]"
has supernode INFO "p2p_s测试日志路径：$logs/p2p_s"
same_file "supernode: result" p2p_s result "p2p_s 测试: 正常 [PASS]"$'\n'
nothing_left hosts

# --- 2. KV71 GPUs; a data error in the super-node transfers -------------------------------------
# GPU 0 -> GPU 3 at 45.5 passes the KV71 threshold 40 (not gen 5's 48); GPU 1 -> GPU 0 at 39.5
# fails it. The inventory is read anew, so this run has its pre-check.
lab_set all:gpu_model=kv71 'node2:p2p_d2d_bw=0.3:45.5 1.0:39.5' node2:p2p_d2h_bw=auto node3:p2p_fault=none \
    node3:p2p_s_data_errors=1
run_tool "$conf" -r p2p,p2p_s
kv71="[${ips[1]}] D2D带宽测试失败，GPU 1 -> GPU 0 [distance:QK ]带宽 39.50 < 40"
has kv71 ERROR "$kv71"
has kv71 DEBUG "[${ips[1]}] D2D带宽 GPU 0 -> GPU 1 [distance: X ]"  # each label twice
assert_not_contains "kv71: GPU 0 -> GPU 3 passes" "$log" "GPU 0 -> GPU 3 [distance:QK ]带宽"
same_file "kv71: result" p2p result "$(pass 0)"$'\n'"$(fail 1)"$'\n'"$(pass 2)"$'\n'"$(pass 3)"$'\n'
data="从GPU17到GPU25传输 数据校验错误"
has "data error" ERROR "$data"
has "data error" ERROR "p2p_s 测试: 异常 [FAIL]"
in_table "data error" ERROR "$data"
same_file "data error: result" p2p_s result "$data"$'\n'"p2p_s 测试: 异常 [FAIL]"$'\n'
nothing_left kv71

# --- 3. A gap in the addresses (-p keeps the inventory of run 2) ---------------------------------
run_tool "$conf_gap" -p -r p2p_s
has gap ERROR "发现IP地址不连续:"
has gap ERROR "在 ${ips[1]} 和 ${ips[3]} 之间缺失IP: ${ips[2]}"
has gap ERROR "p2p_s测试失败：发现IP地址不连续"
in_table gap ERROR "p2p_s测试失败：发现IP地址不连续"
assert_not_contains "gap: no script run" "$log" "cmd:OUTPUT_JSON=1"
same_file "gap: result emptied, no verdict" p2p_s result ""

lab_finish
