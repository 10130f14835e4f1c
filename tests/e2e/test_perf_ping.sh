#!/bin/bash
# The ping test end to end: qk-vorn -R -r ping inside node1 as the lab account. RoCE pings go
# between the RDMA addresses the NIC pre-check recorded; a cut compute link fails its pairs, the
# others pass; a run without those records still reaches its summary and removes every
# environment block; InfiniBand pings go between the management addresses; inside a container
# the test skips.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4)

# Two echo requests per address pair keep the run short.
advanced="$(mktemp)"
trap 'rc=$?; rm -f "$advanced"; (exit "$rc"); _lab_exit' EXIT
sed 's/^iteration = 5$/iteration = 2/' "$QK_ROOT/config/advanced_config.ini" >"$advanced"
chmod 0644 "$advanced"

# up_lab ARGS...: four fresh nodes and the tool's configuration in node1; sets ips.
up_lab() {
    lab_up 4 --set all:sudo_mode=nopasswd "$@"
    ips=()
    for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
    lab_tool_config node1 "$conf" "${ips[*]}" "$advanced" || { echo "no tool configuration"; exit 1; }
}
run_tool() {
    rc=0
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "status 0 ($*)" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    assert_not_contains "password not on the console ($*)" "$out" "$pw"
}
detailed() { lab_sh node1 "cat $logs/detailed_info"; }
failed_items() { lab_sh node1 "cat $logs/FailedItems-*.csv"; }
# has LEVEL MESSAGE: a whole line of the detailed log.
has() { assert_contains "$1 $2" "$log" " - $(printf '%-8s' "$1") - $2"$'\n'; }
no_blocks_left() {
    local n
    for n in "${nodes[@]}"; do
        assert_eq "$1: no environment block left on $n" 0 \
            "$(lab_sh "$n" --user "$user" 'grep -c "^# add for vrn test$" ~/.bashrc')"
    done
}

# RoCE, node2's compute links to node3 cut. The first run skips the pre-check on fresh nodes, so
# the detailed log holds no RDMA records.
up_lab --set node2:cut_links=node3
run_tool -p -r ping
log="$(detailed)"
missing="未找到 ${ips[0]} 的RoCE IP！请检查$logs/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。"
has ERROR "$missing"
assert_contains "missing record: failed-items row" "$(failed_items)" "ERROR,$missing"
assert_eq "missing record: logged once" 1 "$(grep -cF -- "$missing" <<<"$log")"
assert_match "missing record: the frame closes" "$log" "ping测试结束"
assert_contains "missing record: summary printed" "$out" "测试总结："
assert_contains "missing record: kernel logs collected" "$log" "收集dmesg结束"
assert_fails "missing record: no result.txt" lab_sh node1 "test -e $logs/ping/result.txt"
no_blocks_left "missing record"

run_tool -r ping
log="$(detailed)"
assert_match "banners in order" "$(grep -o '=性能测试开始=\|=ping测试开始=\|=ping测试结束=' <<<"$log" | tr -d = | paste -sd' ')" \
    '^性能测试开始 ping测试开始 ping测试结束$'
result="$(lab_sh node1 "cat $logs/ping/result.txt")"
for ((s = 0; s < 4; s++)); do
    for ((d = 0; d < 4; d++)); do
        ((s == d)) && continue
        src="${ips[$s]}" dst="${ips[$d]}"
        if [[ "$s$d" == 12 || "$s$d" == 21 ]]; then
            has INFO "${src}到${dst}ping测试失败 [FAIL]"
        else
            has INFO "${src}到${dst}ping测试通过 [PASS]"
        fi
        assert_contains "result.txt block $src to $dst" "$result" "${src}到${dst}的ping连通性测试结果："$'\n'"ping "
    done
done
# Each compute address pair of a cut pair fails on its own: destination address major.
pairs="$(grep -o '[0-9.]*到[0-9.]*的ping测试失败，请检查防火墙或网络链路！' <<<"$log" | paste -sd' ')"
assert_eq "four failing address pairs each way" 8 "$(wc -w <<<"$pairs")"
assert_contains "failed-items row of an address pair" "$(failed_items)" "的ping测试失败，请检查防火墙或网络链路！"
assert_eq "result.txt: twelve verdicts" 12 "$(grep -c ' \[\(PASS\|FAIL\)\]$' <<<"$result")"
assert_eq "result.txt: four addresses pairs of node1 to node2" 4 \
    "$(sed -n "/^${ips[0]}到${ips[1]}的/,/\[PASS\]\$/p" <<<"$result" | grep -c '^ping .* -W 5; echo \$?\r*$\|0ping .* -W 5; echo')"
assert_contains "log path" "$log" "ping测试日志路径：$logs/ping"
no_blocks_left "roce"

# InfiniBand: the management addresses, no records needed.
up_lab --profile ib
run_tool -p -r ping
log="$(detailed)"
result="$(lab_sh node1 "cat $logs/ping/result.txt")"
assert_contains "ib: pings from the management address" "$result" \
    "${ips[0]}到${ips[1]}的ping连通性测试结果："$'\n'"ping -I ${ips[0]} -c 2 -s 1024 ${ips[1]} ; echo \$?"
assert_eq "ib: twelve passing pairs" 12 "$(grep -c ' \[PASS\]$' <<<"$result")"
assert_not_contains "ib: no RDMA record needed" "$log" "的RoCE IP！"

# Inside a container the network is not the tool's to judge: the test skips without a report.
up_lab --set all:container=1
run_tool -r ping
log="$(detailed)"
has INFO "docker内不检查网络相关配置"
assert_fails "container: no result.txt" lab_sh node1 "test -e $logs/ping/result.txt"
assert_not_contains "container: no ping sent" "$log" "的ping连通性"

lab_finish
