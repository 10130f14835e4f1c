#!/bin/bash
# Production-safe runs, end to end on six nodes, qk-vorn run inside node1 as the lab account:
# - node4 down with unreachable = skip: the run reaches its end with node4 named not checked in the
#   summary, the JSON and the HTML report, and the other five nodes checked and pinged;
# - the same with the default: the run stops at the reachability phase, naming the setting;
# - two of six down: more than max_skip_share allows, the run stops and says why;
# - standard input not a terminal (an idle pipe), a powersave governor on an IEIT node: the question
#   is not asked, its default is logged; with --yes the governor is switched.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-skip"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4 node5 node6)

lab_up 6 --set all:sudo_mode=nopasswd node4:down=1
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
IP4="${ips[3]}"
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }

in_node1() { lab_sh node1 --user "$user" "$1"; }
set_global() { in_node1 "sed -i 's/^$1 *=.*/$1 = $2/' $conf/advanced_config.ini"; }
run_tool() { # STDIN_COMMAND ARGS...: the run's console in $out, its status in $rc, its detailed log in $log
    local feed="$1"
    shift
    in_node1 "rm -rf $logs"
    rc=0
    # shellcheck disable=SC2016 # expanded inside the node
    out="$(lab_exec node1 --user "$user" -- /bin/bash -c 'feed="$1"; shift
        timeout 600 "$@" 2>&1 < <(exec $feed 2>/dev/null); s=$?; kill $! 2>/dev/null; exit $s' _ "$feed" "$QK_BIN" \
        -R -f "$conf" "$@" </dev/null)" || rc=$?
    log="$(in_node1 "cat $logs/detailed_info; echo .")"
}
report_json() { in_node1 "cat $logs/report-*.json"; }

# --- node4 down, skipped --------------------------------------------------------------------------
set_global unreachable skip
run_tool "true" -r ping
assert_eq "skip: status" 0 "$rc"
assert_contains "skip: node4 named unreachable" "$log" "ERROR    - $IP4 连接超时或失败！"
assert_contains "skip: node4 left out" "$log" "WARNING  - 节点['$IP4'] 连接超时或失败，本次运行跳过，记为未检查；其余5个节点继续"
assert_match "skip: summary names it not checked" "$out" "^$IP4 +连接超时或失败$"
assert_contains "skip: summary heading" "$out" "未检查的节点（1个，已跳过）："
assert_contains "skip: baseline checked" "$log" "基础环境检查"
assert_contains "skip: the test ran" "$out" "ping"
assert_not_contains "skip: no ping to node4" "$(in_node1 "cat $logs/ping/result.txt")" "$IP4"
json="$(report_json)"
assert_eq "skip: JSON not_checked" "[{\"host\":\"$IP4\",\"reason\":\"连接超时或失败\"}]" \
    "$(printf '%s' "$json" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["not_checked"], ensure_ascii=False, separators=(",",":")))')"
assert_eq "skip: JSON exit status" 0 "$(printf '%s' "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["exit_status"])')"
for n in node2 node3 node5 node6; do
    assert_contains "skip: $n pre-checked" "$log" "[$(lab_ip "$n")] pre_check ssh登录成功！"
done
assert_contains "skip: HTML names it" "$(in_node1 "cat $logs/report-*.html")" "未检查的节点</th><td><span class=\"not-checked\">$IP4（连接超时或失败）</span>（1个）"
assert_eq "skip: no environment block left" "0 0 0 0 0" "$(for n in node1 node2 node3 node5 node6; do
    lab_sh "$n" --user "$user" 'grep -c "^# add for vrn test$" ~/.bashrc || true'; done | paste -sd' ')"

# --- the default stops, and says what would go on -------------------------------------------------
set_global unreachable stop
run_tool "true"
assert_eq "stop: status" 1 "$rc"
assert_contains "stop: says the setting exists" "$out" "unreachable = skip（或使用选项--skip_unreachable）"
assert_not_contains "stop: no baseline check" "$log" "pre_check ssh登录成功"

# --- two of six down: past the share ----------------------------------------------------------------
lab_set node5:down=1
run_tool "true" --skip_unreachable
assert_eq "share: status" 1 "$rc"
assert_contains "share: says why" "$out" "2个节点未能检查（共6个），超过global->max_skip_share=0.1允许跳过的1个节点，停止运行"
lab_set node5:down=0

# --- unattended: nobody at the terminal, and --yes -------------------------------------------------
lab_set "node3:manufacturer=IEIT Systems" node3:cpu_governor=powersave
IP3="${ips[2]}"
# An idle pipe as standard input: open, but nobody will ever type into it.
run_tool "sleep 900" --skip_unreachable
assert_eq "unattended: status" 0 "$rc"
assert_contains "unattended: governor found" "$log" "[$IP3] CPU 0 模式不是性能模式"
assert_not_contains "unattended: no countdown" "$out" "(99s后默认no)"
assert_contains "unattended: default logged" "$log" "INFO     - [INPUT] [$IP3]是否将所有CPU设置为性能模式(100s后默认no)? (n/y): n（标准输入不是终端，按默认回答，未等待输入）"
assert_not_contains "unattended: governor kept" "$log" "CPU模式已经临时设置为性能模式"
run_tool "sleep 900" --skip_unreachable --yes
assert_eq "--yes: status" 0 "$rc"
assert_contains "--yes: answer logged" "$log" "(n/y): y（--yes，未等待输入）"
assert_contains "--yes: governor switched" "$log" "[$IP3] CPU模式已经临时设置为性能模式"
assert_eq "--yes: the node runs performance" "performance" \
    "$(lab_sh node3 'sort -u /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor')"

lab_finish
