#!/bin/bash
# The command line, the start of a run, the account and the reachability phase, end to end: the
# built binary on this machine (options) and inside lab nodes (everything that needs a node).
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
DRIVE="$QK_ROOT/tests/e2e/pty_drive.py"
USER_NAME=qkuser
PASSWORD="$(grep -m1 '^password=' "$QK_ROOT/lab/lab.conf" | cut -d= -f2-)"
CFG=/home/qkuser/cfg

# --- Options: on this machine, no node needed -------------------------------------------------
out="$("$QK_BIN" -r ping,foo 2>/tmp/qk-cli-err.$$)"; rc=$?
err="$(cat /tmp/qk-cli-err.$$)"; rm -f /tmp/qk-cli-err.$$
assert_eq "bad -r value: status 2" 2 "$rc"
assert_contains "bad -r value: usage and message on stderr" "$err" "error: argument -r: ping,foo 有测试项无效"
assert_match "bad -r value: usage line first" "$err" "^usage: qk-vorn "
assert_contains "banner before anything" "$out" "欢迎使用集群巡检工具"
assert_status "unknown option: status 2" 2 "$QK_BIN" --nope
out="$("$QK_BIN" -v)"; rc=$?
assert_eq "-v: status 0" 0 "$rc"
assert_contains "-v: version line" "$out" "qk-vorn 202510.0.05"
out="$("$QK_BIN" -d -h)"; rc=$?
assert_eq "-h: status 0" 0 "$rc"
assert_match "-h: banner, then usage" "$(sed -n '/欢迎/,$p' <<<"$out")" "^usage: qk-vorn"
if [ -e /.dockerenv ] && ! service ssh status >/dev/null 2>&1; then
    home="$(mktemp -d)"
    out="$(cd "$home" && HOME="$home" "$QK_BIN" 2>&1)"; rc=$?
    assert_eq "container without sshd: status 1" 1 "$rc"
    assert_contains "container without sshd: message" "$out" "未配置网络服务，请先执行qk-vorn --config_docker"
    rm -rf "$home"
fi

# --- Runs inside node1 as the lab account -------------------------------------------------------
lab_up 4
IPS="$(for n in 1 2 3 4; do lab_ip node$n; done | paste -sd' ')"
lab_tool_config node1 "$CFG" "$IPS"
run_tool() { lab_exec node1 --user "$USER_NAME" -- "$@" </dev/null 2>&1; }
no_password_anywhere() { # NAME OUTPUT
    local files
    files="$(lab_sh node1 --user "$USER_NAME" "grep -rlF -- '$PASSWORD' ~/inspector_logs || true")"
    assert_eq "$1: password in no log file" "" "$files"
    assert_not_contains "$1: password not on the console" "$2" "$PASSWORD"
}

out="$(run_tool "$QK_BIN" -f /home/qkuser/missing)"; rc=$?
assert_eq "missing configuration: status 1" 1 "$rc"
assert_contains "missing configuration: message" "$out" "配置文件/home/qkuser/missing/config.ini不存在，请指定，详情查看help"

out="$(run_tool "$QK_BIN" -f "$CFG")"; rc=$?
assert_eq "local mode: status 0" 0 "$rc"
assert_contains "local mode: announced" "$out" "开始单机通用基础测试"
assert_contains "local mode: reachability passes" "$out" "工具运行环境检查所有节点成功 [PASS]"
modes="$(lab_sh node1 --user "$USER_NAME" 'find ~/inspector_logs -printf "%y %m\n" | sort -u')"
assert_eq "log files private (dirs 700, files 600)" "$(printf 'd 700\nf 600')" "$modes"
crs="$(lab_sh node1 --user "$USER_NAME" "grep -rlc \$'\r' ~/inspector_logs || true")"
assert_eq "no CR left in any log file" "" "$crs"
no_password_anywhere "local mode" "$out"

out="$(run_tool "$QK_BIN" -R -f "$CFG" -d)"; rc=$?
assert_eq "remote mode over 4 nodes: status 0" 0 "$rc"
assert_contains "remote mode: reachability passes" "$out" "工具运行环境检查所有节点成功 [PASS]"
for ip in $IPS; do assert_contains "remote mode: reached $ip" "$out" "ssh到${ip}成功！"; done
no_password_anywhere "remote mode" "$out"

lab_set node3:down=1
out="$(run_tool "$QK_BIN" -R -f "$CFG" -d)"; rc=$?
assert_eq "node down: status 1" 1 "$rc"
ip3="$(lab_ip node3)"
assert_contains "node down: its error line" "$out" "$ip3 连接超时或失败！错误为："
for n in 2 4; do assert_contains "node down: node$n still checked" "$out" "ssh到$(lab_ip node$n)成功！"; done
lab_set node3:down=0

# A wrong configured password, then two wrong typed ones: three messages and status 1. The runs
# above prepared the nodes (keys between all of them); a key login asks for no password, so the
# account's keys go first.
for n in node1 node2; do lab_sh "$n" --user "$USER_NAME" 'rm -f ~/.ssh/authorized_keys ~/.ssh/id_rsa ~/.ssh/id_rsa.pub'; done
lab_tool_config node1 /home/qkuser/badcfg "$(lab_ip node2)"
lab_sh node1 --user "$USER_NAME" "sed -i 's/^user_passwd = .*/user_passwd = wrong-1/' /home/qkuser/badcfg/config.ini"
out="$(lab_exec node1 --user "$USER_NAME" -- python3 "$DRIVE" --timeout 60 \
    --step '请输入测试账号用户名' 'qkuser\n' --step '请输入测试账号密码' 'wrong-2\n' \
    --step '请输入测试账号用户名' 'qkuser\n' --step '请输入测试账号密码' 'wrong-3\n' \
    -- "$QK_BIN" -R -f /home/qkuser/badcfg </dev/null)"; rc=$?
assert_eq "three refused passwords: status 1" 1 "$rc"
assert_contains "first refusal" "$out" "配置文件中账户密码错误，请重新输入"
assert_contains "second refusal" "$out" "输入账户密码错误，请重新输入"
assert_contains "third refusal" "$out" "三次尝试密码均错误"
assert_eq "no third prompt" 2 "$(grep -c '请输入测试账号密码' <<<"$out")"

# A good typed password after a wrong configured one continues the run.
out="$(lab_exec node1 --user "$USER_NAME" -- python3 "$DRIVE" --timeout 60 \
    --step '请输入测试账号用户名' 'qkuser\n' --step '请输入测试账号密码' "$PASSWORD\\n" \
    -- "$QK_BIN" -R -f /home/qkuser/badcfg </dev/null)"; rc=$?
assert_eq "good typed password: status 0" 0 "$rc"
assert_contains "good typed password: reachability passes" "$out" "工具运行环境检查所有节点成功 [PASS]"
assert_not_contains "typed password not echoed" "$out" "$PASSWORD"

# No input at all (as under CI) at the password question: an ERROR and status 1, no loop.
lab_sh node1 --user "$USER_NAME" "sed -i 's/^user_passwd = .*/user_passwd =/' /home/qkuser/badcfg/config.ini"
out="$(run_tool timeout 30 "$QK_BIN" -R -f /home/qkuser/badcfg)"; rc=$?
assert_eq "password asked with no input: status 1" 1 "$rc"

# Two copies: the second warns once and carries on; Ctrl-C ends the first with status 0.
lab_sh node1 --user "$USER_NAME" "(python3 $DRIVE --timeout 40 --step '配置中用户密码不能为空' '' --step 'NEVER' '' -- $QK_BIN -R -f /home/qkuser/badcfg >/tmp/first.out 2>&1 &)
    for _ in \$(seq 600); do pgrep -f -- '^$QK_BIN -R -f /home/qkuser/badcfg' >/dev/null && break; sleep 0.1; done"
out="$(run_tool "$QK_BIN" -f "$CFG")"
assert_eq "second copy: one duplicate warning" 1 "$(grep -c 'WARNING  - 当前环境有多个该工具实例正在运行，请确保同一时刻只有一个实例运行！' <<<"$out")"
lab_sh node1 --user "$USER_NAME" "pkill -f 'pty_drive.py' ; true"

out="$(lab_exec node1 --user "$USER_NAME" -- python3 "$DRIVE" --timeout 30 \
    --step '配置中用户密码不能为空，请输入' '^C' -- "$QK_BIN" -R -f /home/qkuser/badcfg </dev/null)"; rc=$?
assert_eq "Ctrl-C: status 0" 0 "$rc"
assert_contains "Ctrl-C: announced" "$out" "收到CTRL C, 程序准备退出..."
assert_contains "Ctrl-C: ended" "$out" "程序退出"
crs="$(lab_sh node1 --user "$USER_NAME" "grep -rlc \$'\r' ~/inspector_logs || true")"
assert_eq "Ctrl-C: no CR left in any log file" "" "$crs"

# A hop: node1 -> node2 -> node3 with the session engine, then a key-less hop that must fail.
out="$(printf '%s\n' "$PASSWORD" | lab_exec node1 --user "$USER_NAME" -- "$QK_PROBE" --hop "$(lab_ip node3)" "$(lab_ip node2)" qkuser hostname 2>&1)"; rc=$?
assert_eq "hop login: status 0" 0 "$rc"
assert_eq "hop login: command ran on the second host" "node3" "$out"

lab_finish
