#!/bin/bash
# Hosts written by name and as bracket ranges, end to end: in a two-node lab whose /etc/hosts
# names every node, `hosts = node[1-2]` runs on the nodes' addresses in order and the report keeps
# each name beside its address; a name that does not resolve, a name and an address of one host,
# and a malformed range end the run with status 1 before any login. A malformed -t value is an
# option error (status 2).
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
USER_NAME=qkuser
CFG=/home/qkuser/cfg
LOGS=/home/qkuser/inspector_logs

out="$("$QK_BIN" -t node1 'gpu[5-3]' 2>&1)"; rc=$?
assert_eq "-t with a malformed range: status 2" 2 "$rc"
assert_contains "-t with a malformed range: where" "$out" 'error: argument -t: 主机写法"gpu[5-3]"第5个字符处有误：范围5-3由大到小'

lab_up 2
IP1="$(lab_ip node1)"
IP2="$(lab_ip node2)"
run_tool() { lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" "$@" </dev/null 2>&1; }

# refused NAME HOSTS MESSAGE: the run ends with 1 and the message, and logs into no node.
refused() {
    lab_tool_config node1 "$CFG" "$2"
    out="$(run_tool -R -f "$CFG" -d)"; rc=$?
    assert_eq "$1: status 1" 1 "$rc"
    assert_contains "$1: message" "$out" "ERROR    - $3"
    assert_not_contains "$1: no login" "$out" "ssh到"
}
refused "name without an address" "node1 node9 node[7-8]" "无法解析的主机名：node9, node7, node8"
refused "name and address of one host" "node1 node2 $IP1" "主机 node1 与 $IP1 解析为同一地址 $IP1"
refused "malformed range" "node[1-2" '主机写法"node[1-2"第5个字符处有误：方括号没有闭合'

lab_tool_config node1 "$CFG" "node[1-2]"
out="$(run_tool -R -p -f "$CFG" -d)"; rc=$?
assert_eq "hosts by range: status 0" 0 "$rc"
assert_contains "hosts by range: the addresses in order" "$out" "主机地址: ['$IP1', '$IP2']"
for ip in "$IP1" "$IP2"; do assert_contains "hosts by range: reached $ip" "$out" "ssh到${ip}成功！"; done
report="$(lab_sh node1 --user "$USER_NAME" "cat \"\$(ls -t $LOGS/report-*.json | head -n1)\"")"
hosts="$(python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(json.dumps([r["hosts"], r["host_names"]]))' "$report")"
assert_eq "report: hosts and their names" "[[\"$IP1\", \"$IP2\"], {\"$IP1\": \"node1\", \"$IP2\": \"node2\"}]" "$hosts"
html="$(lab_sh node1 --user "$USER_NAME" "cat \"\$(ls -t $LOGS/report-*.html | head -n1)\"")"
assert_contains "HTML report: name (address)" "$html" "node1 ($IP1), node2 ($IP2)（2个）"

lab_finish
