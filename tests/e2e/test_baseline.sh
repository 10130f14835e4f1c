#!/bin/bash
# The baseline run end to end on the lab: qk-vorn inside node1 as the lab account, in local mode
# and over four nodes. Each scenario checks the exit status, the decisive log lines, that every
# ~/.bashrc ends as it was (apart from the one empty line each block's removal leaves), and that
# the password is in no console output and no file under the log directory.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4)

# sudo is password-less from the start: the sudo set-up of the node preset has scenarios of its
# own (test_preset.sh); here the preset only applies groups, keys and the login shell.
lab_up 4 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }

# run_tool ARGS...: the tool in node1 as the lab account, no input; sets $out and $rc.
run_tool() {
    rc=0
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
}
# check_status LABEL WANT: the run's status, with the end of its output when it differs.
check_status() {
    assert_eq "$1: status $2" "$2" "$rc"
    [ "$rc" = "$2" ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
}

# Each node's ~/.bashrc, with a sentinel so that trailing line ends survive.
declare -A bashrc
snapshot_bashrc() {
    for n in "${nodes[@]}"; do bashrc[$n]="$(lab_sh "$n" --user "$user" 'cat ~/.bashrc 2>/dev/null; printf x')"; done
}
# check_bashrc LABEL NODE...: the file is as snapshotted, plus the one empty line of the removal.
check_bashrc() {
    local label="$1" n now
    shift
    for n in "$@"; do
        now="$(lab_sh "$n" --user "$user" 'cat ~/.bashrc 2>/dev/null; printf x')"
        assert_eq "$label: $n's ~/.bashrc as it was" "${bashrc[$n]%x}"$'\n'x "$now"
    done
}
block_count() { lab_sh "$1" --user "$user" 'grep -c "^# add for vrn test$" ~/.bashrc'; }

# check_secrets LABEL: the password is nowhere in the console output or the log directory, and
# everything there is private to the account.
check_secrets() {
    assert_not_contains "$1: password not on the console" "$out" "$pw"
    local found
    found="$(printf '%s\n' "$pw" | lab_exec node1 -- grep -rlF -f - "$logs")"
    assert_eq "$1: password in no file under the log directory" "" "$found"
    assert_eq "$1: log files private" "" "$(lab_sh node1 "find $logs -perm /077")"
}

detailed() { lab_sh node1 "cat $logs/detailed_info"; }

# Local mode: the node itself only.
snapshot_bashrc
run_tool
check_status "local" 0
assert_contains "local: reachability passed" "$out" "工具运行环境检查所有节点成功 [PASS]"
assert_contains "local: summary printed" "$out" "测试总结："
assert_contains "local: kernel log marked" "$(detailed)" "开始收集dmesg"
assert_contains "local: kernel log analysed" "$(detailed)" "dmesg分析结束"
assert_ok "local: kernel log collected into its file" lab_sh node1 "test -f $logs/dmesg/127.0.0.1"
check_bashrc local node1
check_secrets local

# Four nodes.
snapshot_bashrc
run_tool -R
check_status "four nodes" 0
assert_contains "four nodes: reachability passed" "$out" "工具运行环境检查所有节点成功 [PASS]"
assert_contains "four nodes: summary printed" "$out" "测试总结："
assert_contains "four nodes: variables listed" "$out" "$(printf '%33s' '')QORA_PATH=/opt/qora"
assert_not_contains "four nodes: no link error" "$out" "连接异常"
for ip in "${ips[@]}"; do assert_ok "four nodes: kernel log of $ip collected" lab_sh node1 "test -f $logs/dmesg/$ip"; done
check_bashrc "four nodes" "${nodes[@]}"
check_secrets "four nodes"
assert_eq "four nodes: no control socket left" "" "$(lab_sh node1 'ls -d /tmp/qk-vorn-* 2>/dev/null')"
for n in "${nodes[@]}"; do
    assert_eq "four nodes: the tool's lines kept out of $n's shell history" 0 \
        "$(lab_sh "$n" --user "$user" "cat ~/.bash_history 2>/dev/null | grep -c 'PS1=' || true")"
done

# A node without the GPU software stack ends the run where the block would be written; the blocks
# already written stay, and the next run removes them together with its own.
snapshot_bashrc
lab_set node3:qora_installed=0
run_tool -R
check_status "no stack" 1
assert_contains "no stack: message" "$out" "[${ips[2]}] QORA_PATH:/opt/qora, 未找到QORA，请正确设置QORA_PATH"
assert_not_contains "no stack: no summary" "$out" "测试总结："
assert_eq "no stack: block left on node1" 1 "$(block_count node1)"
assert_eq "no stack: no block on node4" 0 "$(block_count node4)"
check_secrets "no stack"
lab_set node3:qora_installed=1
run_tool -R
check_status "after no stack" 0
for n in "${nodes[@]}"; do assert_eq "after no stack: no block on $n" 0 "$(block_count "$n")"; done
check_secrets "after no stack"

# During one run: node2's kernel log gains 6 "Link down" of ens1f0, node3's 5 of ens1f1 (each
# with one "Link up", without which an interface is not examined); node4 answers slowly. The run
# makes a connection per session (sharing off), so every session pays node4's slow login.
snapshot_bashrc
set_multiplex() { lab_sh node1 --user "$user" "sed -i 's/^ssh_multiplex = .*/ssh_multiplex = $1/' $conf/advanced_config.ini"; }
set_multiplex 0
lab_sh node1 --user "$user" "rm -rf $logs/dmesg"
lab_set node4:slow_login=6
(
    # One login waits in the node until the tool has collected both kernel logs.
    lab_sh node1 "for _ in \$(seq 600); do test -s $logs/dmesg/${ips[1]} && test -s $logs/dmesg/${ips[2]} && break; sleep 0.2; done"
    flaps() { for _ in $(seq "$2"); do printf '%s\n' "mlx5_core 0000:17:00.0 $1: Link down"; done; }
    mapfile -t lines <<<"$(flaps ens1f0 6)"
    lab_exec node2 -- "$QKLAB_ROOT/fakes/kmsg-append" "${lines[@]}" "mlx5_core 0000:17:00.0 ens1f0: Link up"
    mapfile -t lines <<<"$(flaps ens1f1 5)"
    lab_exec node3 -- "$QKLAB_ROOT/fakes/kmsg-append" "${lines[@]}" "mlx5_core 0000:17:00.0 ens1f1: Link up"
) &
appender=$!
run_tool -R
wait "$appender"
lab_set node4:slow_login=0
set_multiplex 1
check_status "flaps and slowness" 0
assert_eq "flaps: six downs reached node2's collected log" 6 \
    "$(lab_sh node1 "grep -c 'ens1f0: Link down' $logs/dmesg/${ips[1]}")"
assert_eq "flaps: five downs reached node3's collected log" 5 \
    "$(lab_sh node1 "grep -c 'ens1f1: Link down' $logs/dmesg/${ips[2]}")"
assert_contains "flaps: six downs are a link error" "$out" "[${ips[1]}] ens1f0连接异常，请检查"
assert_not_contains "flaps: five downs are not" "$out" "[${ips[2]}] ens1f1连接异常"
assert_contains "flaps: phase warning" "$out" "有节点dmesg有错误，请检查日志！"
assert_match "slow: warning with one decimal" "$out" \
    "WARNING  - \[${ips[3]//./\\.}\] 设置远程环境变量耗时较长\[[0-9]+\.[0-9]秒\]，请检查原因！"
for ip in "${ips[@]:0:3}"; do assert_not_contains "slow: $ip not warned" "$out" "[$ip] 设置远程环境变量耗时较长"; done
assert_contains "slow: local diagnostics shown" "$out" "Top 10 cpu consumed process:"
assert_ok "slow: login transcript kept" lab_sh node1 "ls $logs/ssh_debug_*.log"
check_bashrc "flaps and slowness" "${nodes[@]}"
check_secrets "flaps and slowness"

lab_finish
