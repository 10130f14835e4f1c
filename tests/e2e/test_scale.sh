#!/bin/bash
# Thirty-two nodes with the lab's default sshd settings (MaxStartups 10:30:100, MaxSessions 10):
# the baseline from fresh nodes ends with status 0 and no ERROR, every host's key login to every
# other host is checked, and the control sockets of the shared connections are gone after the
# run and after an interrupted run. A run in which every host logs errors at once leaves a
# failed-items table that a CSV reader takes whole and a detailed log whose lines were never
# interleaved.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
n=32

lab_up "$n"
ips=()
for ((i = 1; i <= n; i++)); do ips+=("$(lab_ip "node$i")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }

run_tool() {
    rc=0
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
}
# What the tool left in node1: its socket directories and master connections.
leftovers() {
    lab_sh node1 'ls -d /tmp/qk-vorn-* 2>/dev/null; pgrep -af "^ssh .*ControlMaster=yes" || true'
}

run_tool -R -d
assert_eq "32 nodes: status 0" 0 "$rc"
[ "$rc" = 0 ] || tail -n 30 <<<"$out" | sed 's/^/    | /'
assert_eq "32 nodes: no ERROR line" "" "$(grep -E ' - ERROR +- ' <<<"$out" | head -n 5)"
assert_contains "32 nodes: preset passed" "$out" "初始化脚本运行环境所有节点成功 [PASS]"
assert_contains "32 nodes: baseline check passed" "$out" "基础环境检查所有节点成功 [PASS]"
checked=0
for ip in "${ips[@]}"; do
    grep -qF "[$ip] 用户[$user]节点间免密ssh 检查成功!" <<<"$out" && checked=$((checked + 1))
done
assert_eq "32 nodes: every host's key logins to all others checked" "$n" "$checked"
assert_eq "32 nodes: every ordered pair of hosts logged in" $((n * (n - 1))) \
    "$(grep -E '\] ssh到\[' <<<"$out" | sed 's/^.* - //' | sort -u | wc -l)"
assert_eq "32 nodes: nothing left behind" "" "$(leftovers)"
assert_not_contains "32 nodes: password not on the console" "$out" "$pw"

# Interrupted while the preset works on every host at once.
lab_sh node1 --user "$user" "rm -f /tmp/qk-scale.out"
lab_sh node1 --user "$user" "setsid $QK_BIN -f $conf -R </dev/null >/tmp/qk-scale.out 2>&1 & echo \$! >/tmp/qk-scale.pid"
for _ in $(seq 600); do
    lab_sh node1 "grep -q 初始化脚本运行环境开始 /tmp/qk-scale.out" && break
    sleep 0.2
done
sleep 2
lab_sh node1 "kill -INT \$(cat /tmp/qk-scale.pid)"
for _ in $(seq 300); do
    lab_sh node1 "kill -0 \$(cat /tmp/qk-scale.pid) 2>/dev/null" || break
    sleep 0.2
done
assert_fails "interrupted: the tool ended" lab_sh node1 "kill -0 \$(cat /tmp/qk-scale.pid) 2>/dev/null"
assert_contains "interrupted: program exit" "$(lab_sh node1 'cat /tmp/qk-scale.out')" "程序退出"
sleep 1
assert_eq "interrupted: nothing left behind" "" "$(leftovers)"

# Every host fails the same preset step at once: 32 workers write the logs together, and the
# failed preset ends the run.
lab_sh node1 --user "$user" "sed -i 's/^groups = .*/groups = \"video qk-no-such-group\"/' $conf/advanced_config.ini"
lab_sh node1 --user "$user" "rm -f $logs/FailedItems-*.csv"
run_tool -R
assert_eq "all failing: status 1" 1 "$rc"
table="$(lab_sh node1 --user "$user" "ls $logs/FailedItems-*.csv")"
rows="$(lab_sh node1 --user "$user" "python3 -c '
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding=\"utf-8\", newline=\"\")))
assert all(len(r) == len(rows[0]) for r in rows), \"ragged row\"
print(len(rows) - 1)' $table" 2>&1)"
assert_match "all failing: the table reads whole, a row per failing host at least" "$rows" '^([3-9][0-9]|[1-9][0-9]{2,})$'
assert_eq "all failing: no interleaved line in the detailed log" "" \
    "$(lab_sh node1 --user "$user" "grep -nE '.[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} - (DEBUG|INFO|WARNING|ERROR|CRITICAL) ' $logs/detailed_info | head -n 3")"
assert_eq "all failing: no carriage return left" 0 \
    "$(lab_sh node1 --user "$user" "cat $logs/detailed_info | tr -cd '\r' | wc -c")"
assert_eq "all failing: nothing left behind" "" "$(leftovers)"

lab_finish
