#!/bin/bash
# The run report end to end: a two-node run with a pre-check fault on node2 writes
# report-{stamp}.json beside FailedItems-{stamp}.csv, private, valid JSON, its items the table's
# rows in order with their hosts and check ids, the phases' verdicts, and no password. A run whose
# configuration directory is missing ends with status 1 and still leaves its report.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
USER_NAME=qkuser
CFG=/home/qkuser/cfg
LOGS=/home/qkuser/inspector_logs
WORK="$(mktemp -d)"

# References that the lab's healthy nodes match (lab/STATE_KEYS.md), so the fault is the only finding.
ADV="$WORK/advanced_config.ini"
sed -e 's/^vanlk_port_width = .*/vanlk_port_width = "x16,x16,x16,x16,x16,x16,x16"/' \
    -e 's/^lock_in_memory = .*/lock_in_memory = unlimited/' \
    "$QK_ROOT/config/advanced_config.ini" >"$ADV"

lab_up 2 --set node2:iommu=1
IP1="$(lab_ip node1)"
IP2="$(lab_ip node2)"
lab_tool_config node1 "$CFG" "$IP1 $IP2" "$ADV"

node_sh() { lab_sh node1 --user "$USER_NAME" "$1"; }

# run_and_fetch NAME ARGS...: runs the tool in node1, then copies the newest table and the report
# of the same stamp to $WORK/NAME.csv and $WORK/NAME.json; RC is the tool's status.
run_and_fetch() {
    local name="$1" csv stamp
    shift
    lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" "$@" </dev/null >"$WORK/$name.out" 2>&1
    RC=$?
    csv="$(node_sh "ls -t $LOGS/FailedItems-*.csv | head -n1")"
    stamp="${csv##*/FailedItems-}"
    stamp="${stamp%.csv}"
    REPORT="$LOGS/report-$stamp.json"
    node_sh "cat '$csv'" >"$WORK/$name.csv"
    node_sh "cat '$REPORT'" >"$WORK/$name.json"
    MODE="$(node_sh "stat -c %a '$REPORT'")"
}

# check_report NAME: prints one line per finding of the report against its table (nothing when
# they agree): valid JSON, items equal to the rows (level, message, order), no id "other".
check_report() {
    python3 - "$WORK/$1.json" "$WORK/$1.csv" <<'EOF'
import csv, json, sys
try:
    report = json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError as e:
    sys.exit(f"not JSON: {e}")
rows = list(csv.reader(open(sys.argv[2], encoding="utf-8-sig", newline="")))[1:]
items = [[i["level"], i["message"]] for i in report["items"]]
if items != rows:
    print(f"items differ from the table rows:\n  items {items}\n  rows  {rows}")
for i in report["items"]:
    if i["check_id"] == "other":
        print(f"no check id: {i['message']}")
EOF
}

# jq-like reading of one value of a fetched report.
value() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(json.dumps(eval(sys.argv[2], {"r": r}), ensure_ascii=False))' "$WORK/$1.json" "$2"; }

# --- A run to its end with one failed pre-check item ----------------------------------------------
run_and_fetch full -R -f "$CFG"
assert_eq "full: the run ends normally" 0 "$RC"
assert_eq "full: the report is private" 600 "$MODE"
assert_eq "full: the report agrees with the table" "" "$(check_report full 2>&1)"
assert_eq "full: each item with its host and id" \
    "[[\"precheck.iommu_on\", \"$IP2\", \"ERROR\"], [\"precheck.failed\", \"$IP2\", \"ERROR\"]]" \
    "$(value full '[[i["check_id"], i["host"], i["level"]] for i in r["items"]]')"
assert_eq "full: hosts" "[\"$IP1\", \"$IP2\"]" "$(value full 'r["hosts"]')"
assert_eq "full: options as parsed" \
    "[\"$CFG\", [], true, false, false, false, false]" \
    "$(value full '[r["options"][k] for k in ("config_file_path", "test_list", "remote", "debug", "skip_pre_check", "no_qora", "auto_test")]')"
assert_eq "full: cluster type and version" "[\"roce\", \"$("$QK_BIN" -v | tail -n1 | awk '{print $2}')\", 0]" \
    "$(value full '[r["cluster_type"], r["version"], r["exit_status"]]')"
assert_contains "full: the discovery's verdict" "$(value full '[[v["name"], v["verdict"]] for v in r["verdicts"]]')" \
    '["识别IB网络类型和可用计算网卡所有节点成功", "PASS"], ["基础环境检查有节点失败", "FAIL"]'
assert_match "full: start and end times with their offsets" "$(value full '[r["start_time"], r["end_time"]]')" \
    '^\["[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}", "[0-9-]{10}T[0-9:]{8}[+-][0-9:]{5}"\]$'
PASSWORD="$(grep -m1 '^password=' "$QK_ROOT/lab/lab.conf")"
PASSWORD="${PASSWORD#password=}"
assert_eq "full: no password in the report" absent \
    "$(grep -qF -- "$PASSWORD" "$WORK/full.json" && echo present || echo absent)"
assert_eq "full: no temporary file left" "" "$(node_sh "ls $LOGS | grep -F .tmp")"

# --- A fatal end: the configuration directory does not exist ---------------------------------------
run_and_fetch fatal -R -f /home/qkuser/no-such-dir
assert_eq "fatal: status 1" 1 "$RC"
assert_eq "fatal: the report agrees with the table" "" "$(check_report fatal 2>&1)"
assert_eq "fatal: its item" '[["config.file_missing", null]]' \
    "$(value fatal '[[i["check_id"], i["host"]] for i in r["items"]]')"
assert_eq "fatal: status and hosts" '[1, []]' "$(value fatal '[r["exit_status"], r["hosts"]]')"

rm -rf "$WORK"
lab_finish
