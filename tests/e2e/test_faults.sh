#!/bin/bash
# How runs end under faults, end to end, qk-vorn run inside node1 as the lab account:
# - a node whose SSH server dies during the pre-check and a node whose shell stops answering: both
#   fail loudly, the other nodes finish, the run reaches its summary within the session time-outs;
# - Ctrl-C during a performance test, the node preset and the pre-check (its output through a
#   `tee` that the Ctrl-C ends too), SIGTERM during the pre-check and at the hidden password
#   prompt: the messages, status 0 (143 for SIGTERM), echo back on, and then, as after every scenario, no environment block left on any node, no
#   carriage return in any log file, no process of the tool left behind, the password nowhere,
#   every file of the log directory private.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"
DRIVE="$QK_ROOT/tests/e2e/pty_drive.py"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-faults"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4)

lab_up 4 --set all:sudo_mode=nopasswd node3:tool_fault=dmidecode:kill_sshd node4:tool_fault=ibdev2netdev:hang
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }

in_node1() { lab_sh node1 --user "$user" "$1"; }
blocks_on() { lab_sh "$1" --user "$user" 'grep -c "^# add for vrn test$" ~/.bashrc'; }
# The tool's processes in node1 (itself and the ssh clients it started); they may take a moment
# to go after the tool has ended.
leftovers() {
    local i left
    for i in $(seq 30); do
        left="$(in_node1 "ps -u $user -o pid=,args= | grep -E '$QK_BIN|(^| )[0-9]+ ssh ' | grep -v grep" || true)"
        [ -z "$left" ] && break
        sleep 0.2
    done
    printf '%s' "$left"
}
# ends_in_order NAME OUTPUT [NODE_WITH_BLOCK]: what every end leaves behind.
ends_in_order() {
    local name="$1" output="$2" kept="${3-}" n
    for n in "${nodes[@]}"; do
        if [ "$n" = "$kept" ]; then continue; fi
        assert_eq "$name: no environment block left on $n" 0 "$(blocks_on "$n")"
    done
    assert_eq "$name: no carriage return in any log file" "" "$(in_node1 "grep -rlF \$'\r' $logs || true")"
    assert_eq "$name: no process of the tool left" "" "$(leftovers)"
    assert_not_contains "$name: password not on the console" "$output" "$pw"
    assert_eq "$name: password in no file of the log directory" "" "$(in_node1 "grep -rlF -- '$pw' $logs || true")"
    assert_eq "$name: every file private" "" "$(in_node1 "find $logs -perm /077")"
}
detailed() { in_node1 "cat $logs/detailed_info; echo ."; }
has() { assert_contains "$1: $2 $3" "$log" " - $(printf '%-8s' "$2") - $3"$'\n'; }

# --- node3's sshd dies during its pre-check, node4's shell hangs on a command -------------------
start=$SECONDS
rc=0
out="$(lab_exec node1 --user "$user" -- timeout 400 "$QK_BIN" -R -f "$conf" </dev/null 2>&1)" || rc=$?
took=$((SECONDS - start))
log="$(detailed)"
# The block on node3 cannot be removed (nothing answers there any more): a fatal end's status.
assert_eq "faults: status 1 (a block could not be removed)" 1 "$rc"
echo "# faults: the run took ${took}s (a run that hung would have ended with 124)"
assert_match "faults: node3 fails loudly" "$log" "ERROR    - \[${ips[2]}\] .*失败！错误为："
assert_match "faults: node4 fails loudly" "$log" "ERROR    - \[${ips[3]}\] .*失败！错误为："
has faults ERROR "基础环境检查有节点失败 [FAIL]"
# A lost connection is told in the tool's words, and the host name node3 never sent is unread,
# not a duplicate.
assert_match "faults: node3's connection lost" "$log" "ERROR    - \[${ips[2]}\] .*失败！错误为：与节点的SSH连接已断开"
assert_not_contains "faults: no engine texts" "$log" "End Of File"
has faults INFO "${ips[2]}的主机名未能读取"
has faults ERROR "有节点的主机名未能读取，无法比较，详情查看~/inspector_logs/detailed_info文件！"
assert_not_contains "faults: no duplicate host name" "$log" "有节点的主机名不唯一"
assert_match "faults: node3's block reported" "$log" "ERROR    - \[${ips[2]}\] 删除远程环境变量失败！错误为：.*Connection refused"
for i in 0 1; do
    assert_not_contains "faults: ${nodes[$i]} without error" "$(grep -F ' - ERROR    - ' <<<"$log")" "[${ips[$i]}]"
done
assert_contains "faults: summary printed" "$out" "测试总结："
table="$(in_node1 "cat \$(ls -t $logs/FailedItems-*.csv | head -n1)")"
assert_contains "faults: node3 in the failed-items table" "$table" "[${ips[2]}]"
assert_contains "faults: node4 in the failed-items table" "$table" "[${ips[3]}]"
assert_eq "faults: the block stays on node3 alone" 1 "$(blocks_on node3)"
ends_in_order faults "$out" node3
# node3 back to health for what follows.
lab_set node3:tool_fault= node4:tool_fault=
lab_sh node3 "/usr/sbin/sshd -E /var/log/auth.log"
lab_sh node3 --user "$user" "sed -i '/# add for vrn test/,/# END_# add for vrn test/d' ~/.bashrc"

# --- Ctrl-C in each phase ---------------------------------------------------------------------
# ctrl_c NAME BANNER PIPE ARGS...: Ctrl-C once BANNER is on the console; the terminal's echo is
# read after the tool has ended. With PIPE "tee" the output goes through `tee`, which the same
# Ctrl-C ends, so the tool's last messages find no reader (and must not end it early).
ctrl_c() {
    local name="$1" banner="$2" pipe="$3" line
    shift 3
    line="$QK_BIN -R -f $conf $* </dev/tty; echo tool-status=\$?"
    [ "$pipe" = tee ] && line="$QK_BIN -R -f $conf $* </dev/tty | tee /dev/null; echo tool-status=\${PIPESTATUS[0]}"
    out="$(lab_exec node1 --user "$user" -- python3 "$DRIVE" --timeout 200 --step "$banner" '^C' -- \
        bash -c "$line; stty -a" </dev/null 2>&1)"
    if [ "$pipe" != tee ]; then
        assert_contains "$name: announced" "$out" "收到CTRL C, 程序准备退出..."
        assert_contains "$name: blocks being removed" "$out" "正在删除节点上的环境变量（再次按CTRL C跳过）..."
        assert_contains "$name: ended" "$out" "程序退出"
    fi
    assert_contains "$name: status 0" "$out" "tool-status=0"
    assert_match "$name: echo on" "$out" "(^|[ ;])echo( |;|$)"
    assert_not_contains "$name: no summary" "$out" "测试总结："
    ends_in_order "$name" "$out"
}
ctrl_c "Ctrl-C in the ping test" "ping测试开始" - -p -r ping
ctrl_c "Ctrl-C in the preset" "初始化脚本运行环境开始" -
ctrl_c "Ctrl-C in the pre-check, output through tee" "基础环境检查开始" tee

# --- SIGTERM ----------------------------------------------------------------------------------
# sigterm NAME CONFIG WAIT: runs the tool in a terminal in the background, sends SIGTERM once the
# shell condition WAIT holds in node1, and reads what the terminal showed.
sigterm() {
    local name="$1" config="$2" wait="$3" pid
    in_node1 "rm -f /tmp/term.out; (python3 $DRIVE --timeout 200 -- bash -c \
        '$QK_BIN -R -f $config </dev/tty; echo tool-status=\$?; stty -a' >/tmp/term.out 2>&1 &)"
    # The waits loop inside the node: one login for the whole wait, not one per look.
    in_node1 "for _ in \$(seq 600); do ( $wait ) >/dev/null 2>&1 && break; sleep 0.2; done"
    pid="$(in_node1 "pgrep -u $user -f '^$QK_BIN -R -f $config\$'")"
    assert_ne "$name: the tool runs" "" "$pid"
    in_node1 "kill -TERM $pid"
    in_node1 "for _ in \$(seq 300); do grep -q '^\[exit' /tmp/term.out && break; sleep 0.2; done"
    out="$(in_node1 "cat /tmp/term.out")"
    assert_contains "$name: announced" "$out" "收到SIGTERM信号, 程序准备退出..."
    assert_contains "$name: ended" "$out" "程序退出"
    assert_contains "$name: status 143" "$out" "tool-status=143"
    assert_match "$name: echo on" "$out" "(^|[ ;])echo( |;|$)"
    log="$(detailed)"
    has "$name" DEBUG "收到SIGTERM信号，程序退出"
    ends_in_order "$name" "$out"
}
sigterm "SIGTERM in the pre-check" "$conf" "grep -q 基础环境检查开始 $logs/detailed_info"
# At the password prompt, echo off: the configuration without the password.
in_node1 "mkdir -p -m 700 $conf-nopw && cp $conf/*.ini $conf-nopw/ && sed -i 's/^user_passwd = .*/user_passwd =/' $conf-nopw/config.ini"
sigterm "SIGTERM at the password prompt" "$conf-nopw" \
    "for t in /dev/pts/[0-9]*; do stty -F \$t -a 2>/dev/null | grep -q -- ' -echo ' && exit 0; done; exit 1"

lab_finish
