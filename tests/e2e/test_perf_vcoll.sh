#!/bin/bash
# The collective performance test end to end: qk-vorn -R -r vcoll_perf inside node1 as the lab
# account, the program configured as operators write it ("$QORA_PATH/..."). Four healthy nodes in
# one launch pass with the launch line and the group file as expected; five nodes in groups of two
# launch three times (files under hosts 1, 3 and 5) with a data error of a host pair, a launch
# stopped by its time limit and a slow single host; a launch host whose stack lacks mpirun ends
# the test before any launch. No run leaves mpirun or the collective program on any node.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
logs="$home/inspector_logs"
dir="$logs/vcoll_perf"
nodes=(node1 node2 node3 node4 node5)
# The program as operators write it: the node's shell expands QORA_PATH (the environment block's).
# shellcheck disable=SC2016 # expanded inside the node
program='$QORA_PATH/tools/vcoll/build/all_reduce_perf'
# shellcheck disable=SC2016 # as sent: the variable in double quotes
sent='"$QORA_PATH"/tools/vcoll/build/all_reduce_perf'

lab_up 5 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done

# tool_config DIR HOSTS GROUP_SIZE TO_LIMIT: a configuration whose [vcoll_perf] section runs the
# lab's collective program with a 40 GB/s floor.
tool_config() {
    local advanced rc=0
    advanced="$(mktemp)"
    sed -e "/^\[vcoll_perf\]/,/^\[/ { s|^test_exec = .*|test_exec = \"$program\"|; s|^bw_limit = .*|bw_limit = 40|;" \
        -e "s|^node_per_group = .*|node_per_group = $3|; s|^to_limit = .*|to_limit = $4| }" \
        "$QK_ROOT/config/advanced_config.ini" >"$advanced"
    chmod 0644 "$advanced"
    lab_tool_config node1 "$1" "$2" "$advanced" || rc=1
    rm -f "$advanced"
    [ "$rc" = 0 ] || { echo "no tool configuration"; exit 1; }
}
tool_config "$home/qk-four" "${ips[*]:0:4}" 4 300
tool_config "$home/qk-five" "${ips[*]}" 2 8

# run_tool DIR OPTIONS...: one run with an empty test directory; $log is what the run added to
# the detailed log, $table its failed-items table. No collective process may outlive a run.
run_tool() {
    local cfg="$1" rc=0 before n
    shift
    before="$(lab_sh node1 --user "$user" "rm -rf $dir $logs/FailedItems-*.csv; cat $logs/detailed_info 2>/dev/null | wc -l")"
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$cfg" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "status 0 ($*)" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    assert_not_contains "password not on the console ($*)" "$out" "$pw"
    [[ " $* " == *" -p "* ]] || before=0  # a full run starts the detailed log afresh
    log="$(lab_sh node1 --user "$user" "tail -n +$((before + 1)) $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
    for n in "${nodes[@]}"; do
        assert_eq "$*: no collective process left on $n" "" \
            "$(lab_sh "$n" "ps -eo args | grep -E '[m]pirun|[a]ll_reduce_perf|[q]kfake-mpi-probe'")"
    done
}
# file_is NAME PATH TEXT: the file holds exactly TEXT (final line feeds included).
file_is() {
    local t
    t="$(lab_sh node1 --user "$user" "cat $2 2>&1 && printf .")"
    assert_eq "$1" "$3" "${t%.}"
}
file() { lab_sh node1 --user "$user" "cat $dir/$1 2>/dev/null || echo '<none>'"; }
# has NAME LEVEL MESSAGE: a whole line of the detailed log.
has() { assert_contains "$1: $2 $3" "$log" " - $(printf '%-8s' "$2") - $3"$'\n'; }
# in_table NAME LEVEL MESSAGE: a row of the failed-items table (cells with commas are quoted).
in_table() {
    local cell="$3"
    [[ "$cell" == *,* ]] && cell="\"$cell\""
    assert_contains "$1: failed-items row $3" "$table" "$2,$cell"
}
# spec HOST_INDEX...: the -host list of a group.
spec() {
    local i out=()
    for i in "$@"; do out+=("${ips[$i]}:8"); done
    (IFS=,; echo "${out[*]}")
}
net="${ips[0]%.*}.0/24"
prefix="-mca btl_tcp_if_include $net -mca oob_tcp_if_include $net"

# --- Four healthy nodes: one launch, the pass line -------------------------------------------
run_tool "$home/qk-four" -r vcoll_perf
nics="$(grep -o "\[${ips[0]}\] 可用计算网卡搜索结果：.*" <<<"$log" | sed "s/.*：\[//; s/\]\$//; s/'//g; s/, /,/g")"
assert_ne "healthy: node1's compute NICs are known" "" "$nics"
group="$(spec 0 1 2 3)"
line="timeout 300 \$QORA_PATH/ompi/bin/mpirun --bind-to none $prefix -host $group -x VCOLL_DEBUG=WARN"
line+=" -x VCOLL_IB_HCA=\"$nics\" -x VCOLL_SOCKET_IFNAME=eth0,eth0,eth0,eth0  $sent -b 8 -e 1G -f 2 -g 1; echo \$?"
text="$(file "${ips[0]}/result")"
assert_eq "healthy: group file head" "host_info: $group"$'\n'"# test_cmd: $line"$'\n'"$line" "$(head -n 3 <<<"$text")"
assert_match "healthy: 1 GiB row" "$text" '^1073741824 268435456 float sum -1 [0-9.]+ [0-9.]+ 46\.52 0 '
assert_eq "healthy: status last" "0" "$(tail -n 1 <<<"$text")"
pass="vcoll_perf 带宽值(46.52GB/s) 大于设定下限(40.0GB/s) [PASS]"
has healthy INFO "$pass"
has healthy DEBUG "使用${ips[0]}来启动vcoll_perf"
has healthy INFO "测试结果保存至：$dir/result"
has healthy INFO "vcoll_perf测试日志路径：$dir"
file_is "healthy: summary" "$dir/result" "$pass"$'\n'
assert_not_contains "healthy: no second group" "$log" "第2组测试开始"

# --- Five nodes in groups of two, faults in every group (-p keeps the records) ---------------
# node1+node2: node2's data error shows only beside node1; node3+node4: node4 hangs past the
# 8-second limit; node5 alone is slow.
lab_set node2:vcoll_fault=dataerror node2:vcoll_fault_peers=node1 node4:vcoll_fault=timeout node5:vcoll_bw=31.5
run_tool "$home/qk-five" -p -r vcoll_perf
for k in 1 2 3; do has faults DEBUG "第${k}组测试开始"; done
for g in "0 1" "2 3" "4"; do
    read -r -a idx <<<"$g"
    assert_eq "faults: group file of $(spec "${idx[@]}") under its first host" "host_info: $(spec "${idx[@]}")" \
        "$(file "${ips[${idx[0]}]}/result" | head -n 1)"
done
assert_eq "faults: no files under hosts 2 and 4" "<none><none>" "$(file "${ips[1]}/result")$(file "${ips[3]}/result")"
data="[$(spec 0 1)]vcoll_perf执行失败， 数据校验错误"
timed_out="[$(spec 2 3)]vcoll_perf执行失败， 原因：任务超时 8 sec"
slow="vcoll_perf带宽值(31.5GB/s)小于设定下限(40.0GB/s)！更多信息请查看$dir/${ips[4]}/result"
has faults ERROR "${ips[0]}上测试组$(spec 0 1)失败，请检查$dir/${ips[0]}/result"
has faults ERROR "${ips[0]}上测试组$(spec 2 3)失败，请检查$dir/${ips[2]}/result"
has faults ERROR "$data"
has faults ERROR "$timed_out"
has faults ERROR "$slow [FAIL]"
in_table faults ERROR "$timed_out"
assert_eq "faults: the time-out's status" "124" "$(file "${ips[2]}/result" | tail -n 1)"
assert_contains "faults: the time limit in the line" "$(file "${ips[2]}/result")" "# test_cmd: timeout 8 \$QORA_PATH"
file_is "faults: summary in group order" "$dir/result" "$data [FAIL]"$'\n'"$timed_out [FAIL]"$'\n'"$slow [FAIL]"$'\n'
lab_set node2:vcoll_fault=none node2:vcoll_fault_peers= node4:vcoll_fault=none node5:vcoll_bw=auto

# --- The launch host's stack without its MPI: no launch, no summary ----------------------------
lab_sh node1 "mv /opt/qora/ompi/bin/mpirun /opt/qora/ompi/bin/mpirun.away"
run_tool "$home/qk-four" -p -r vcoll_perf
has "no mpirun" ERROR "${ips[0]}上未找到mpirun"
in_table "no mpirun" ERROR "${ips[0]}上未找到mpirun"
assert_eq "no mpirun: logged once" 1 "$(grep -c "上未找到mpirun" <<<"$log")"
assert_not_contains "no mpirun: no group" "$log" "第1组测试开始"
assert_eq "no mpirun: no summary" "<none>" "$(file result)"
has "no mpirun" DEBUG "vcoll_perf测试结束"

lab_finish
