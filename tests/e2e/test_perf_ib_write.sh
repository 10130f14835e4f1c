#!/bin/bash
# The RDMA write bandwidth test end to end: qk-vorn -R -r ib_write inside node1 as the lab
# account on four RoCE nodes. A healthy cluster passes; a slow device pair, a failing client and a
# client stopped by the time limit are reported under the host written to; a node without the tool
# ends the test before any pair; the GPU variant walks the ring; the local host alone pairs its own
# devices, with the tool's path in double quotes holding a blank and ${HOME}. After every run no
# ib_write_bw is left on any node.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
dir="$logs/ib_write"
nodes=(node1 node2 node3 node4)

lab_up 4 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }

# set_key DIR KEY VALUE: one key of the [ib_write] section of advanced_config.ini in DIR.
set_key() {
    lab_sh node1 --user "$user" "sed -i '/^\[ib_write\]/,/^\[/ s|^$2 = .*|$2 = $3|' $1/advanced_config.ini"
}
# run_tool DIR OPTIONS...: one run; $log is what the run added to the detailed log.
run_tool() {
    local cfg="$1" rc=0 before
    shift
    before="$(lab_sh node1 --user "$user" "rm -f $logs/FailedItems-*.csv; cat $logs/detailed_info 2>/dev/null | wc -l")"
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$cfg" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "status 0 ($*)" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    assert_not_contains "password not on the console ($*)" "$out" "$pw"
    # A run with -p appends to the detailed log; a full run starts it afresh.
    [[ " $* " == *" -p "* ]] || before=0
    log="$(lab_sh node1 --user "$user" "tail -n +$((before + 1)) $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
    local n
    for n in "${nodes[@]}"; do
        assert_eq "$*: no ib_write_bw left on $n" 0 "$(lab_sh "$n" "ps -eo args | grep -c '[i]b_write_bw'")"
    done
}
# file_is NAME PATH TEXT: the file holds exactly TEXT (final line feeds included).
file_is() {
    local t
    t="$(lab_sh node1 --user "$user" "cat $2 && printf .")"
    assert_eq "$1" "$3" "${t%.}"
}
file_has() { assert_contains "$1" "$(lab_sh node1 --user "$user" "cat $2")" "$3"; }
# has LEVEL MESSAGE: a whole entry of the detailed log (a message may span lines).
has() { assert_contains "$1 ${2%%$'\n'*}" "$log" " - $(printf '%-8s' "$1") - $2"$'\n'; }
# row LEVEL MESSAGE: a row of the failed-items table (cells with commas are quoted).
row() {
    local cell="$2"
    [[ "$cell" == *,* ]] && cell="\"$cell\""
    assert_contains "failed-items row $2" "$table" "$1,$cell"
}

# A healthy cluster: every device pair of every ordered host pair passes.
run_tool "$conf" -r ib_write
has DEBUG "ib_write_bw 带宽阈值为17920.0 MB"
has INFO "ib_write_bw 测试: 正常 [PASS]"
has INFO "ib_write测试日志路径：$dir"
file_is "healthy: result.txt" "$dir/result.txt" "ib_write_bw 测试: 正常 [PASS]"$'\n'
assert_eq "healthy: 48 device pairs done" 48 "$(lab_sh node1 --user "$user" "grep -l ' Done\$' $dir/*/*/* | wc -l")"
file_has "healthy: the client writes to the server device's RoCE address" "$dir/${ips[0]}/${ips[1]}/mlx5_0_to_mlx5_1" \
    "[server_cmd]:timeout 60 ib_write_bw -d mlx5_1 -n 5 -s 8000000 -x 3 --port=18517 "$'\n'"[client_cmd]:timeout 60 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 198.19.2.1 --port=18517 "$'\n'

# Faults on different pairs in one run: node2's mlx5_0 writes slowly to node1's mlx5_1, node3's
# mlx5_1 fails against node4's mlx5_0, node4's mlx5_0 hangs against node2's mlx5_0 until the
# time limit stops it.
set_key "$conf" to_limit 8
lab_set node2:perftest_bw_pairs='mlx5_0>node1:mlx5_1=115.85' node3:perftest_bw_pairs='mlx5_1>node4:mlx5_0=fail' \
    node4:perftest_bw_pairs='mlx5_0>node2:mlx5_0=hang' >/dev/null
run_tool "$conf" -p -r ib_write
slow="带宽异常:${ips[1]},mlx5_0,->,${ips[0]},mlx5_1,115.85 MB (小于17920.0 MB)"
hung="通信异常:${ips[3]},mlx5_0,->,${ips[1]},mlx5_0: 请手动检查环境!"
err="$dir/${ips[3]}/${ips[2]}/mlx5_1_to_mlx5_0.err"
failed="通信异常:${ips[2]},mlx5_1,->,${ips[3]},mlx5_0 报错日志: "$'\n'"$err"$'\n'
has ERROR "$slow"
has ERROR "$hung"
has ERROR "$failed"
has ERROR "mlx5_0(${ips[3]})==write_bw==>mlx5_0(${ips[1]}) Failed: 124"$'\n'"可查看日志文件检查原因："$'\n'"$dir/${ips[1]}/${ips[3]}/mlx5_0_to_mlx5_0.err"
has ERROR "mlx5_1(${ips[2]})==write_bw==>mlx5_0(${ips[3]}) Failed: 1"$'\n'"可查看日志文件检查原因："$'\n'"$err"
has ERROR "[${ips[3]}] 执行 timeout 8 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 198.19.1.2 --port=18516 , 结果是 echo \$?"$'\n'"124"
has ERROR "ib_write_bw 测试: 异常 [FAIL]"
file_is "faults: result.txt" "$dir/result.txt" "ib_write_bw 测试: 异常 [FAIL]
${ips[0]}:

    $slow
${ips[1]}:

    $hung
${ips[3]}:

    $failed
"
file_has "faults: the failed client's output in its error file" "$err" "Completion with error at client"
row ERROR "$slow"
row ERROR "$hung"
lab_set node2:perftest_bw_pairs= node3:perftest_bw_pairs= node4:perftest_bw_pairs= >/dev/null

# GPU memory: the ring node1 <- node2 <- node3 <- node4 <- node1, two GPUs a side.
set_key "$conf" use_gpu 1
set_key "$conf" gpu_list 0,1
run_tool "$conf" -p -r ib_write
has DEBUG "开始 Round 2 ib_write_bw 测试..."
file_is "gpu: result.txt" "$dir/result.txt" "ib_write_bw 测试: 正常 [PASS]"$'\n'
ring="$(lab_sh node1 --user "$user" "cd $dir && ls -d */*/ | sort | paste -sd' '")"
assert_eq "gpu: the ring's host pairs only" "${ips[0]}/${ips[1]}/ ${ips[1]}/${ips[2]}/ ${ips[2]}/${ips[3]}/ ${ips[3]}/${ips[0]}/" "$ring"
assert_eq "gpu: 16 device pairs a host pair" 16 "$(lab_sh node1 --user "$user" "ls $dir/${ips[0]}/${ips[1]} | wc -l")"
file_has "gpu: server and client commands" "$dir/${ips[0]}/${ips[1]}/mlx5_1_gpu1_to_mlx5_0_gpu0" \
    "[server_cmd]:timeout 8 ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 --use_qora=0  --port=18525 "$'\n'"[client_cmd]:timeout 8 ib_write_bw -d mlx5_1 -n 5 -s 8000000 -x 3 198.19.1.1 --use_qora=1  --port=18525 "$'\n'
set_key "$conf" use_gpu 0

# node3 lacks the tool: the test ends before any pair.
lab_set node3:missing_tools=ib_write_bw >/dev/null
run_tool "$conf" -p -r ib_write
missing="[${ips[2]}] 未找到可执行文件ib_write_bw"
has ERROR "$missing"
has INFO "可修改配置文件advanced_config.ini中ib_write->test_exec项，指定测试程序路径"
row ERROR "$missing"
file_is "missing tool: result.txt" "$dir/result.txt" "ib_write_bw 测试: 异常 [FAIL] "$'\n'"$missing"
assert_not_contains "missing tool: no pair ran" "$log" "[server] 执行"
lab_set node3:missing_tools= >/dev/null

# The local host alone: its two devices against each other on the configured port; node1's
# mlx5_1 writes slowly to its mlx5_0. The tool is configured as operators write paths: in double
# quotes, with a blank and a variable the node's shell expands.
lab_tool_config node1 "$home/qk-local" "127.0.0.1" || { echo "no local configuration"; exit 1; }
# shellcheck disable=SC2016 # expanded inside the node
lab_sh node1 --user "$user" 'mkdir -p ~/"perf tools" && ln -sf "$(command -v ib_write_bw)" ~/"perf tools"/ib_write_bw'
# shellcheck disable=SC2016 # the node's shell expands it
set_key "$home/qk-local" test_exec '"${HOME}/perf tools/ib_write_bw"'
lab_set node1:perftest_bw_pairs='mlx5_1>node1:mlx5_0=100' >/dev/null
run_tool "$home/qk-local" -r ib_write
has INFO "检查IB网卡目标是：['mlx5_0', 'mlx5_1']"
has INFO "ib EXECUTE DONE on 127.0.0.1"
has ERROR "带宽异常:mlx5_1,->,mlx5_0,100.0 MB (小于17920.0 MB)"
file_is "local: result.txt" "$dir/result.txt" "ib_write_bw 测试: 异常 [FAIL]
127.0.0.1:

    带宽异常:mlx5_1,->,mlx5_0,100.0 MB (小于17920.0 MB)
"
file_has "local: the configured port and program" "$dir/127.0.0.1/mlx5_0_to_mlx5_1" \
    "[client_cmd]:timeout 60 \"\${HOME}\"'/perf tools/ib_write_bw' -d mlx5_0 -n 5 -s 8000000 -x 3 127.0.0.1 --port=18515 "$'\n'

lab_finish
