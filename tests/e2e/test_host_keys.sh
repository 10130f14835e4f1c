#!/bin/bash
# SSH host keys end to end: the tool pins the nodes' keys in a known-hosts file of its own
# (~/inspector_logs/known_hosts), never reads or writes the operator's ~/.ssh/known_hosts for
# them, refuses a node whose key changed with one ERROR naming it, and lets the run through again
# after --forget_host_keys. Also: runs started at the same moment get stamps of their own.
# The operator works on node1, which is not in the host list, so that the node preset's key logins
# between the nodes (which record keys in the nodes' own files) leave node1's files alone.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-keys"
logs="$home/inspector_logs"
pinned="$logs/known_hosts"
refusal="SSH主机密钥与已记录的不同（节点重装或被冒充），拒绝连接。确认节点可信后运行 qk-vorn --forget_host_keys"

# --- A named host must be an address: an option error, on this machine ------------------------
assert_status "--forget_host_keys with a name: status 2" 2 "$QK_BIN" --forget_host_keys node2
out="$("$QK_BIN" --forget_host_keys 198.18.0.2 x.y 2>&1)"
assert_contains "--forget_host_keys with a name: message" "$out" \
    "error: argument --forget_host_keys: IPv4地址不合法: x.y"

lab_up 3 --set all:sudo_mode=nopasswd
ip2="$(lab_ip node2)" ip3="$(lab_ip node3)"
lab_tool_config node1 "$conf" "$ip2 $ip3" || { echo "no tool configuration"; exit 1; }

# The operator's own file: an unrelated host and a stale key for node2, both untouched by every
# run; a stale system-wide entry for node3, which must not block it either.
stale="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHVx1eFQ9nGcm0W2wZl1F1mS1qQ0YpVb9o0jA2vJ3n8K"
lab_sh node1 --user "$user" "umask 077; mkdir -p ~/.ssh; printf '%s\n' 'git.example.org $stale' '$ip2 $stale' \
    '# kept as it is' >~/.ssh/known_hosts"
lab_sh node1 "echo '$ip3 $stale' >>/etc/ssh/ssh_known_hosts"
operator_file() { lab_sh node1 --user "$user" 'sha256sum ~/.ssh/known_hosts; ls ~/.ssh'; }
operator_before="$(operator_file)"

# run_tool LABEL WANT ARGS...: the tool in node1 as the operator; sets $out; checks the status,
# that the password is nowhere and that the operator's known_hosts is as it was.
run_tool() {
    local label="$1" want="$2" rc=0 files
    shift 2
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -p -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "$label: status $want" "$want" "$rc"
    [ "$rc" = "$want" ] || tail -n 30 <<<"$out" | sed 's/^/    | /'
    assert_not_contains "$label: password not on the console" "$out" "$pw"
    files="$(lab_sh node1 --user "$user" "grep -rlF -- '$pw' ~/inspector_logs ~/.ssh || true")"
    assert_eq "$label: password in no file" "" "$files"
    assert_eq "$label: the operator's known_hosts unchanged" "$operator_before" "$(operator_file)"
}
# The ERROR lines about hosts (a phase's own FAIL verdict names none).
errors() { grep -F ' - ERROR    - ' <<<"$out" | sed 's/^.* - ERROR    - //' | grep -v '有节点失败 \[FAIL\]$'; }
# recorded IP: the key the tool's file holds for the host.
recorded() { lab_sh node1 --user "$user" "ssh-keygen -F $1 -f $pinned | grep -v '^#' | cut -d' ' -f2-3"; }
served() { lab_sh "$1" 'cut -d" " -f1-2 /etc/ssh/ssh_host_ed25519_key.pub'; }

# --- First run: every node's key pinned in the tool's file ---------------------------------------
run_tool "first run" 0
assert_eq "first run: no error" "" "$(errors)"
assert_eq "the tool's file is private" "600" "$(lab_sh node1 --user "$user" "stat -c %a $pinned")"
assert_eq "node2's key pinned" "$(served node2)" "$(recorded "$ip2")"
assert_eq "node3's key pinned (the system-wide entry not read)" "$(served node3)" "$(recorded "$ip3")"

# --- A node with new host keys (not the first host: the phases over all hosts meet it) -----------
lab_set node3:host_key_generation=2
run_tool "node3 rekeyed" 1
assert_eq "node3 rekeyed: one ERROR, naming it" "[$ip3] $refusal $ip3 忘记旧密钥" "$(errors)"
table="$(lab_sh node1 --user "$user" "cat \$(ls -t $logs/FailedItems-*.csv | head -n1)")"
assert_contains "node3 rekeyed: the table's row" "$table" "ERROR,[$ip3] $refusal $ip3"
assert_ne "node3 rekeyed: its old key still pinned" "$(served node3)" "$(recorded "$ip3")"

# --- The first host with new keys: the account check meets it and ends the run ---------------
lab_set node2:host_key_generation=2
run_tool "node2 rekeyed" 1
assert_eq "node2 rekeyed: one ERROR, naming it" "[$ip2] $refusal $ip2 忘记旧密钥" "$(errors)"

# --- Forgetting: a named host, then every host of the run -----------------------------------------
run_tool "node2 forgotten" 1 --forget_host_keys "$ip2"
assert_contains "node2 forgotten: said so" "$out" "[$ip2] 已忘记记录的SSH主机密钥，本次登录时记录节点现在的密钥"
assert_eq "node2 forgotten: only node3 still refused" "[$ip3] $refusal $ip3 忘记旧密钥" "$(errors)"
assert_eq "node2 forgotten: its new key pinned" "$(served node2)" "$(recorded "$ip2")"
run_tool "all forgotten" 0 --forget_host_keys
assert_not_contains "all forgotten: no refusal" "$out" "$refusal"
assert_contains "all forgotten: every node reached" "$out" "工具运行环境检查所有节点成功 [PASS]"
assert_eq "all forgotten: node3's new key pinned" "$(served node3)" "$(recorded "$ip3")"
assert_eq "all forgotten: the file still private, no copy of the old keys" "600" \
    "$(lab_sh node1 --user "$user" "stat -c %a $pinned; ls $pinned.old 2>/dev/null")"
run_tool "the run after" 0
assert_not_contains "the run after: no refusal" "$out" "$refusal"

# --- Runs started together: a table and a report each ------------------------------------------
# Three runs at once that end at their first step (no configuration there): each records its
# ERROR, so each keeps its table, and none writes over another's table or report.
lab_sh node1 --user "$user" "rm -f $logs/FailedItems-*.csv $logs/report-*"
lab_sh node1 --user "$user" "for i in 1 2 3; do '$QK_BIN' -f /nonexistent </dev/null >/dev/null 2>&1 & done; wait"
assert_eq "same-moment runs: three reports" 3 "$(lab_sh node1 --user "$user" "ls $logs/report-*.json | wc -l")"
assert_eq "same-moment runs: three tables, each with its own run's error" "1 1 1" \
    "$(lab_sh node1 --user "$user" "for f in $logs/FailedItems-*.csv; do grep -c /nonexistent/config.ini \"\$f\"; done |
        paste -sd' '")"

lab_finish
