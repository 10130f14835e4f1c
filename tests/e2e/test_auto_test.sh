#!/bin/bash
# The automatic diagnosis end to end: qk-vorn -R --auto_test inside node1 as the lab account.
#   1. Eight healthy nodes: one collective launch over all of them, nothing found.
#   1a. Eight nodes, the collective's program missing on the launch host: the first round says so
#      and the diagnosis stops, no host or link blamed, no pair called indistinguishable.
#   2. Eight nodes, node6's collective runs fail and its P2P script finds a data error: halves
#      narrow it to node5+node6, node6 fails beside a good host and is named alone; ping and RDMA
#      write pass the pair and the P2P check names node6's data error.
#   2a. Eight nodes, the compute link node4-node5 cut (both halves of the first split pass): unions
#      of the halves bring both ends together again, the link is named, ping fails on the pair.
#   2b. Eight nodes, node6's compute NIC dead (every launch with it fails, its links are cut):
#      node6 is named alone, the ping stage fails its pair.
#   3. Four nodes, a fault of the pair node3+node4 and a slow RDMA write towards node3: the pair is
#      found in round 2 and named by the RDMA write stage; the report of the test holds both
#      memory variants' verdict.
#   4. Four super-node hosts (cluster code 3), node2's collective runs fail, node3's cables are
#      not as expected: the cable check fails the P2P stage before the super-node test.
#   5. One host alone: no collective run, the P2P check passes, the warning about the switches.
# Every run ends with status 0, the frame closed and nothing left running on any node.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4 node5 node6 node7 node8)
program=/opt/qora/tools/vcoll/build/all_reduce_perf
inspector=/opt/qora/tools/vcoll/inspector

# The template with the lab's programs, a 40 GB/s collective floor, short time limits, two echo
# requests per ping, and the super-node GPU-link ports of the lab's GPUs (seven).
advanced="$(mktemp)"
missing="$(mktemp)"
trap 'rc=$?; rm -f "$advanced" "$missing"; (exit "$rc"); _lab_exit' EXIT
sed -e "/^\[vcoll_perf\]/,/^\[/ { s|^test_exec = .*|test_exec = \"$program\"|; s|^bw_limit = .*|bw_limit = 40|; s|^to_limit = .*|to_limit = 60| }" \
    -e "/^\[ping\]/,/^\[/ s|^iteration = .*|iteration = 2|" \
    -e "/^\[p2p\]/,/^\[/ s|^test_shell = .*|test_shell = $inspector/p2p_test.sh|" \
    -e "/^\[p2p_s\]/,/^\[/ { s|^test_shell = .*|test_shell = $inspector/supernode_p2p.sh|; s|^to_limit = .*|to_limit = 120| }" \
    -e 's|^vanlk_port_width_tobrin = .*|vanlk_port_width_tobrin = "x16,x16,x16,x16,x16,x16,x16"|' \
    "$QK_ROOT/config/advanced_config.ini" >"$advanced"
chmod 0644 "$advanced"
sed -e "s|^test_exec = \"$program\"|test_exec = \"/opt/qora/tools/vcoll/build/no_such_perf\"|" "$advanced" >"$missing"
chmod 0644 "$missing"
for line in 'vanlk_port_width_tobrin = "x16,x16,x16,x16,x16,x16,x16"' "test_exec = \"$program\"" "test_shell = $inspector/p2p_test.sh" "test_shell = $inspector/supernode_p2p.sh"; do
    grep -qxF "$line" "$advanced" || { echo "the template has changed: no '$line'"; exit 1; }
done

lab_up 8 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
config() { lab_tool_config node1 "$home/$1" "$2" "$advanced" || { echo "no tool configuration $1"; exit 1; }; }
config qk-eight "${ips[*]}"
config qk-four "${ips[*]:0:4}"
config qk-one "${ips[0]}"
lab_tool_config node1 "$home/qk-missing" "${ips[*]}" "$missing" || { echo "no tool configuration qk-missing"; exit 1; }

# run_tool CONFIG OPTIONS...: one diagnosis; $log is what this run added to the detailed log (a
# run with its pre-check starts the log anew), $table its failed-items table.
run_tool() {
    local cfg="$1" before rc=0 out n start=$SECONDS
    shift
    before="$(lab_sh node1 --user "$user" "rm -rf $logs/auto_test $logs/FailedItems-*.csv; cat $logs/detailed_info 2>/dev/null | wc -l")"
    [[ " $* " == *" -p "* ]] || before=0
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$home/$cfg" --auto_test "$@" </dev/null 2>&1)" || rc=$?
    echo "# $cfg $*: $((SECONDS - start)) s"
    assert_eq "$cfg: status 0" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    assert_not_contains "$cfg: password not on the console" "$out" "$pw"
    log="$(lab_sh node1 --user "$user" "tail -n +$((before + 1)) $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
    assert_contains "$cfg: the frame opens" "$log" "自动诊断开始"
    assert_contains "$cfg: the frame closes" "$log" "自动诊断结束"
    assert_contains "$cfg: the run reaches its end" "$log" "收集dmesg结束"
    for n in "${nodes[@]}"; do
        assert_eq "$cfg: nothing left running on $n" "" \
            "$(lab_sh "$n" 'ps -eo args | grep -E "[m]pirun|[a]ll_reduce_perf|[i]b_write_bw|[p]2p_test|[s]upernode_p2p"')"
    done
}
# has NAME LEVEL MESSAGE: a whole line of the detailed log (and a failed-items row for WARNING and
# ERROR, unless the table leaves the text out as a summary of other rows).
has() {
    assert_contains "$1: $2 $3" "$log" " - $(printf '%-8s' "$2") - $3"$'\n'
    if [[ "$2" =~ ^(WARNING|ERROR)$ && "$3" != *有节点运行* ]]; then
        local cell="$3"
        [[ "$cell" == *,* || "$cell" == *'"'* ]] && cell="\"${cell//\"/\"\"}\""
        assert_contains "$1: failed-items row $3" "$table" "$2,$cell"
    fi
}
lacks() { assert_not_contains "$1: no $2" "$log" "$2"; }
# q I...: the hosts as messages list them: ['a', 'b'].
q() {
    local i s=""
    for i in "$@"; do s+="${s:+, }'${ips[$i]}'"; done
    echo "[$s]"
}
launches() { grep -c "vcoll_perf测试目标：" <<<"$log"; }
# The ERROR lines of the diagnosis itself, joined by '|': without those of the collective
# launches and pings it ran.
diagnosis_errors() {
    grep -E ' - ERROR    - ' <<<"$log" | grep -v -E '的ping测试失败|vcoll_perf执行失败|上测试组.*失败' |
        sed 's/.* - ERROR    - //' | paste -sd'|'
}

# --- 1. Eight healthy nodes --------------------------------------------------------------------
run_tool qk-eight
has healthy DEBUG "vcoll_perf测试目标：[$(q 0 1 2 3 4 5 6 7)]"
has healthy DEBUG "_vcoll_perf_test res:[true]"
has healthy INFO "自动化诊断未发现问题"
has healthy DEBUG "准备自动化诊断"
assert_eq "healthy: one collective round" 1 "$(launches)"
lacks healthy "_ping_test res"

# --- 1a. The collective's program missing ------------------------------------------------------
run_tool qk-missing -p
gone="${ips[0]}上未找到\"/opt/qora/tools/vcoll/build/no_such_perf\""
has missing ERROR "$gone"
has missing INFO "自动诊断停止：首轮vcoll_perf测试因配置或启动节点出错（$gone），各组测试都会同样失败，请修正后重试"
assert_eq "missing: one collective round" 1 "$(launches)"
assert_eq "missing: the program named at INFO or worse at most twice" 2 \
    "$(grep -E ' - (INFO|WARNING|ERROR) +- ' <<<"$log" | grep -c "no_such_perf")"
lacks missing "无法区分"
lacks missing "自动诊断判定该节点故障"
lacks missing "间链路故障"
lacks missing "_ping_test res"
lacks missing "未检查出集群之间的错误"

# --- 2. Node6 faulty among eight ---------------------------------------------------------------
host_fault() { echo "[${ips[$1]}] 自动诊断判定该节点故障：它与正常节点同组的vcoll_perf测试失败"; }
lab_set node6:vcoll_fault=fail node6:p2p_data_errors=1.2
run_tool qk-eight -p
has node6 DEBUG "_vcoll_perf_test res:[false]"
has node6 DEBUG "vcoll_perf测试目标：[$(q 0 1 2 3), $(q 4 5 6 7)]"
has node6 DEBUG "_vcoll_perf_test res:[true, false]"
has node6 DEBUG "vcoll_perf剩余测试目标：[$(q 4 5 6 7)]"
has node6 DEBUG "vcoll_perf double_array_to_single：$(q 4 5 6 7)"
has node6 DEBUG "vcoll_perf测试目标：[$(q 4 5), $(q 6 7)]"
has node6 DEBUG "vcoll_perf测试目标：[$(q 0 4), $(q 1 5)]"
has node6 ERROR "$(host_fault 5)"
has node6 DEBUG "_ping_test res:[true]"
has node6 DEBUG "_ib_write_test res:[true]"
has node6 DEBUG "p2p测试目标：[$(q 4 5)]"
label="[${ips[5]}] 从GPU1到GPU2传输"
has node6 ERROR "$label 数据校验错误"
has node6 ERROR "有节点运行p2p测试失败，失败原因：请检查测试日志。"
assert_eq "node6: four collective rounds" 4 "$(launches)"
assert_eq "node6: only node6 named by an ERROR" "" \
    "$(grep -E ' - ERROR    - ' <<<"$log" | grep -E "${ips[4]}\]|${ips[6]}\]|${ips[7]}\]" | grep -v "${ips[5]}")"
account="$(lab_sh node1 --user "$user" "cat $logs/auto_test/result")"
assert_contains "node6: the account names node6" "$account" "结论：节点${ips[5]}故障"
assert_contains "node6: the account keeps the P2P finding" "$account" "$label 数据校验错误"
assert_eq "node6: every round's collective files kept" "round1 round2 round3 round4" \
    "$(lab_sh node1 --user "$user" "ls $logs/auto_test/vcoll_perf | sort | paste -sd' '")"
lacks node6 "未检查出集群之间的错误"
lacks node6 "自动化诊断未发现问题"
lab_set node6:vcoll_fault=none node6:p2p_data_errors=

# --- 2a. The link node4-node5 cut, across the first split --------------------------------------
# The collective fake follows no cut link: a fault of the pair stands for what the library sees.
lab_set node4:cut_links=node5 node4:vcoll_fault=fail node4:vcoll_fault_peers=node5
run_tool qk-eight -p
has link DEBUG "vcoll_perf测试目标：[$(q 0 1 2 3), $(q 4 5 6 7)]"
has link DEBUG "_vcoll_perf_test res:[true, true]"
has link ERROR "$(q 3 4) 间链路故障：两节点各自与正常节点同组测试通过，两者同组测试失败"
has link ERROR "$(q 3 4) 间网络异常"
assert_eq "link: the ERROR lines of the diagnosis" \
    "$(q 3 4) 间链路故障：两节点各自与正常节点同组测试通过，两者同组测试失败|$(q 3 4) 间网络异常" "$(diagnosis_errors)"
lacks link "自动诊断判定该节点故障"
lacks link "自动化诊断未发现问题"
lacks link "_ib_write_test res"
assert_eq "link: six collective rounds" 6 "$(launches)"
lab_set node4:cut_links= node4:vcoll_fault=none node4:vcoll_fault_peers=

# --- 2b. Node6's compute NIC dead ----------------------------------------------------------------
lab_set node6:vcoll_fault=fail "node6:cut_links=node1 node2 node3 node4 node5 node7 node8"
run_tool qk-eight -p
has nic ERROR "$(host_fault 5)"
has nic DEBUG "_ping_test res:[false]"
has nic ERROR "$(q 4 5) 间网络异常"
assert_eq "nic: the ERROR lines of the diagnosis" "$(host_fault 5)|$(q 4 5) 间网络异常" "$(diagnosis_errors)"
lacks nic "间链路故障"
lacks nic "_ib_write_test res"
assert_eq "nic: four collective rounds" 4 "$(launches)"
lab_set node6:vcoll_fault=none node6:cut_links=

# --- 3. A faulty pair among four, a slow RDMA write towards node3 -------------------------------
lab_set node3:vcoll_fault=dataerror node3:vcoll_fault_peers=node4 "node4:perftest_bw_pairs=*>node3:*=1500"
run_tool qk-four -p
has pair DEBUG "vcoll_perf测试目标：[$(q 0 1), $(q 2 3)]"
has pair DEBUG "_vcoll_perf_test res:[true, false]"
has pair DEBUG "vcoll_perf剩余测试目标：[$(q 0 1 2 3)]"
assert_eq "pair: failing groups after rounds 1 and 2" 2 "$(grep -c "vcoll_perf剩余测试目标" <<<"$log")"
has pair DEBUG "vcoll_perf测试目标：[$(q 0 2), $(q 1 3)]"
has pair ERROR "$(q 2 3) 间链路故障：两节点各自与正常节点同组测试通过，两者同组测试失败"
assert_eq "pair: three collective rounds" 3 "$(launches)"
has pair DEBUG "_ping_test res:[true]"
has pair DEBUG "_ib_write_test res:[false]"
has pair ERROR "$(q 2 3) 间IB测试异常"
lacks pair "$(q 0 1) 间IB测试异常"
lacks pair "p2p测试目标"
assert_eq "pair: the RDMA write report holds one verdict" 1 \
    "$(lab_sh node1 --user "$user" "grep -c 'ib_write_bw 测试: 异常 \[FAIL\]' $logs/ib_write/result.txt")"
lab_set node3:vcoll_fault=none node3:vcoll_fault_peers= node4:perftest_bw_pairs=

# --- 4. Super-node hosts with cables not as expected -------------------------------------------
lab_set all:topo_cluster_code=3 node2:vcoll_fault=fail node3:p2p_s_cable_faults=1
run_tool qk-four
has super DEBUG "_vcoll_perf_test res:[false, true]"
has super ERROR "$(host_fault 1)"
has super DEBUG "p2p测试目标：[$(q 0 1)]"
cable="TB_CHECK_TOPO=1 OUTPUT_JSON=1 $inspector/supernode_p2p.sh $(IFS=,; echo "${ips[*]:0:4}"); echo \$?"
has super DEBUG "cmd:$cable"
has super DEBUG "总览：一共传输32次，错误1次"
has super ERROR "从GPU17到GPU25的连接, 状态和预期不一致, 预期为连接"
has super ERROR "有节点运行p2p测试失败，失败原因：节点连接检查失败。"
lacks super "准备执行p2p_s测试"
lab_set all:topo_cluster_code=0 node2:vcoll_fault=none node3:p2p_s_cable_faults=

# --- 5. One host alone --------------------------------------------------------------------------
run_tool qk-one -p
lacks alone "vcoll_perf测试目标"
has alone DEBUG "p2p测试目标：[$(q 0)]"
has alone WARNING "未检查出集群之间的错误，请检查交换机配置"

lab_finish
