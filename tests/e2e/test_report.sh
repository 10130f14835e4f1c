#!/bin/bash
# The run report end to end: a two-node run with a pre-check fault on node2 writes
# report-{stamp}.json beside FailedItems-{stamp}.csv, private, valid JSON, its items the table's
# rows in order with their hosts and check ids, the phases' verdicts, and no password. A run whose
# configuration directory is missing ends with status 1 and still leaves its report. A three-node
# run with a cut compute link and one host on older NIC firmware names that host on the console
# and in the JSON groups, and its report-{stamp}.html, opened in headless Chromium, shows the
# hosts, the failed pair's cells, the bandwidth of a passing RDMA write pair and the odd firmware
# beside its host, with no console error; the browser's screenshot is kept under the build
# directory's test-artefacts. Every run's report-{stamp}.xml passes the JUnit schema and agrees
# with the JSON report (a suite per phase, a failure per host and check id of each ERROR, every
# checked host in every suite, a skipped case per host left out, the exit status). --strict ends
# the three-node run (errors) with 3, a clean local run with 0, and a run that left a node out
# under the skip policy with 3.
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

lab_up 3 --set node2:iommu=1
IP1="$(lab_ip node1)"
IP2="$(lab_ip node2)"
lab_tool_config node1 "$CFG" "$IP1 $IP2" "$ADV"

node_sh() { lab_sh node1 --user "$USER_NAME" "$1"; }

# run_and_fetch NAME ARGS...: runs the tool in node1, then copies the newest report, the table of
# the same stamp and the JUnit report to $WORK/NAME.json, .csv and .xml; RC is the tool's status.
# A run's table and report are named after the second it started in, so two runs of one second
# would share them: each run starts in a second after the one the previous run ended in.
run_and_fetch() {
    local name="$1" csv stamp ended
    shift
    ended="$(date +%s)"
    while [ "$(date +%s)" = "$ended" ]; do sleep 0.1; done
    lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" "$@" </dev/null >"$WORK/$name.out" 2>&1
    RC=$?
    # The newest report, and the table of its stamp (none when the run recorded nothing).
    REPORT="$(node_sh "ls -t $LOGS/report-*.json | head -n1")"
    stamp="${REPORT##*/report-}"
    stamp="${stamp%.json}"
    csv="$LOGS/FailedItems-$stamp.csv"
    node_sh "cat '$csv' 2>/dev/null || true" >"$WORK/$name.csv"
    node_sh "cat '$REPORT'" >"$WORK/$name.json"
    node_sh "cat '${REPORT%.json}.xml'" >"$WORK/$name.xml"
    MODE="$(node_sh "stat -c %a '$REPORT' '${REPORT%.json}.xml' | sort -u")"
}

# check_junit NAME: prints one line per finding of the JUnit report against the JSON report
# (nothing when they agree): it passes the JUnit schema that CI servers read; one suite per phase,
# in order; a failure case for each host (or "run") and check id of an ERROR item in its phase's
# suite and no other failure; a case of every checked host in every per-host suite; the counts; a
# skipped case for each host left out; the exit status.
check_junit() {
    xmllint --noout --schema "$QK_ROOT/tests/data/junit.xsd" "$WORK/$1.xml" 2>&1 | grep -v ' validates$'
    python3 - "$WORK/$1.xml" "$WORK/$1.json" <<'EOF'
import json, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
r = json.load(open(sys.argv[2], encoding="utf-8"))
suites = root.findall("testsuite")
if [s.get("name") for s in suites] != [p["name"] for p in r["phases"]]:
    print("suites", [s.get("name") for s in suites], "phases", [p["name"] for p in r["phases"]])
def cases(s, kind): return [c for c in s.findall("testcase") if c.find(kind) is not None]
failed = {(s.get("name"), c.get("classname"), c.get("name")) for s in suites for c in cases(s, "failure")}
errors = {(i["phase"], i["host"] or "run", i["check_id"]) for i in r["items"] if i["level"] != "WARNING"}
if failed != errors:
    print("failures", sorted(failed), "errors", sorted(errors))
left = {n["host"] for n in r["not_checked"]}
skipped = {c.get("classname") for s in suites for c in cases(s, "skipped")}
if skipped != left:
    print("skipped", sorted(skipped), "not checked", sorted(left))
for s, p in zip(suites, r["phases"]):
    missing = set(r["hosts"]) - left - {c.get("classname") for c in s.findall("testcase")}
    if p["per_host"] and missing:
        print(f"{s.get('name')}: no case of {sorted(missing)}")
    if (s.get("tests"), s.get("failures")) != (str(len(s.findall("testcase"))), str(len(cases(s, "failure")))):
        print(f"{s.get('name')}: counts {s.get('tests')} {s.get('failures')}")
status = {p.get("name"): p.get("value") for p in suites[0].iter("property")}.get("exit_status")
if status != str(r["exit_status"]):
    print("exit status", status, r["exit_status"])
EOF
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
assert_eq "full: the reports are private" 600 "$MODE"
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
assert_eq "full: the JUnit report agrees with the JSON" "" "$(check_junit full)"
junit() { python3 -c 'import sys, xml.etree.ElementTree as ET; r=ET.parse(sys.argv[1]).getroot(); print(eval(sys.argv[2]))' "$WORK/$1.xml" "$2"; }
assert_eq "full: the JUnit failures name the host and check id in the pre-check's suite" \
    "[('基础环境检查', '$IP2', 'precheck.iommu_on'), ('基础环境检查', '$IP2', 'precheck.failed')]" \
    "$(junit full '[(s.get("name"), c.get("classname"), c.get("name")) for s in r for c in s if c.find("failure") is not None]')"
assert_eq "full: the healthy host passes the pre-check" "['基础环境检查']" \
    "$(junit full '[c.get("name") for s in r if s.get("name") == "基础环境检查" for c in s.findall("testcase") if c.get("classname") == "'"$IP1"'"]')"
assert_eq "full: no password in the JUnit report" absent \
    "$(grep -qF -- "$PASSWORD" "$WORK/full.xml" && echo present || echo absent)"

# --- A fatal end: the configuration directory does not exist ---------------------------------------
run_and_fetch fatal -R -f /home/qkuser/no-such-dir
assert_eq "fatal: status 1" 1 "$RC"
assert_eq "fatal: the report agrees with the table" "" "$(check_report fatal 2>&1)"
assert_eq "fatal: its item" '[["config.file_missing", null]]' \
    "$(value fatal '[[i["check_id"], i["host"]] for i in r["items"]]')"
assert_eq "fatal: status and hosts" '[1, []]' "$(value fatal '[r["exit_status"], r["hosts"]]')"
assert_eq "fatal: the JUnit report agrees with the JSON" "" "$(check_junit fatal)"

# --- --strict on a clean run: a local run without the pre-check records nothing --------------------
run_and_fetch clean -f "$CFG" -p --strict
assert_eq "clean: --strict without an ERROR ends with 0" 0 "$RC"
assert_eq "clean: nothing recorded" '[0, []]' "$(value clean '[r["exit_status"], r["items"]]')"
assert_eq "clean: the JUnit report agrees with the JSON" "" "$(check_junit clean)"
assert_eq "clean: no failure in the JUnit report" 0 "$(junit clean 'r.get("failures")')"

# --- Three nodes, node2's compute link to node3 cut, node3 on older firmware: the HTML report --------
lab_set node2:iommu=0 node2:cut_links=node3 node3:mlx_fw_version=28.36.1010
IP3="$(lab_ip node3)"
lab_tool_config node1 "$CFG" "$IP1 $IP2 $IP3" "$ADV"
run_and_fetch html -R -f "$CFG" -r ping,ib_write --strict
HTML="${REPORT%.json}.html"
assert_eq "html: --strict ends the run with errors with 3" 3 "$RC"
assert_eq "html: the JSON report has the status" 3 "$(value html 'r["exit_status"]')"
assert_eq "html: the JUnit report agrees with the JSON" "" "$(check_junit html)"
assert_eq "html: the HTML report is private" 600 "$(node_sh "stat -c %a '$HTML'")"
node_sh "cat '$HTML'" >"$WORK/report.html"
assert_contains "html: the console names the odd host beside its value" "$(cat "$WORK/html.out")" \
    "网卡固件版本 28.36.1010：[$IP3]（多数2个节点为 28.39.1002）"
assert_eq "html: the JSON report carries the firmware groups" \
    "[[\"28.39.1002\", [\"$IP1\", \"$IP2\"]], [\"28.36.1010\", [\"$IP3\"]]]" \
    "$(value html '[[g["value"], g["hosts"]] for o in r["odd_one_out"] if o["check_id"] == "compare.nic_firmware" for g in o["groups"]]')"
assert_eq "html: the JSON report agrees with the table" "" "$(check_report html 2>&1)"
assert_eq "html: the JSON report carries the cut pair's ping results" "[\"$IP2>$IP3\", \"$IP3>$IP2\"]" \
    "$(value html '[p["source"] + ">" + p["destination"] for p in r["pairs"] if p["test"] == "ping" and p["verdict"] == "FAIL"]')"

# The page as a browser renders it: one run for the DOM and the console, one for the screenshot.
ARTEFACTS="$(dirname "$QK_BIN")/test-artefacts"
mkdir -p "$ARTEFACTS"
CHROMIUM=(timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$WORK/chromium")
"${CHROMIUM[@]}" --enable-logging=stderr --v=0 --dump-dom "file://$WORK/report.html" \
    >"$WORK/dom.html" 2>"$WORK/chromium.log"
assert_eq "html: chromium renders the page" 0 "$?"
# Console messages (a script error, a blocked resource, a refused inline script) are logged as CONSOLE lines.
assert_eq "html: no console message" "" "$(grep -E 'CONSOLE|Refused to|Uncaught' "$WORK/chromium.log")"
"${CHROMIUM[@]}" --hide-scrollbars --window-size=1280,1900 --screenshot="$ARTEFACTS/report.png" \
    "file://$WORK/report.html" >/dev/null 2>&1
assert_eq "html: a screenshot is kept" yes "$([ -s "$ARTEFACTS/report.png" ] && echo yes || echo no)"
cp "$WORK/report.html" "$ARTEFACTS/report.html"
# dom_facts: the grid's rows (the hosts, and one for items naming an RDMA address or none); the ping cells that failed; the odd firmware rows (value, hosts, standing); whether a passing RDMA write cell shows its bandwidth.
dom_facts() {
    python3 - "$WORK/dom.html" <<'EOF2'
import sys
from html.parser import HTMLParser
class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.failed, self.odd, self.test, self.cells, self.in_odd = [], [], [], None, None, False
        self.write_cell, self.write_figures = None, []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "data-host" in a: self.rows.append(a["data-host"])
        if tag == "svg": self.test = a.get("data-test")
        if tag == "g" and a.get("data-state") == "fail" and self.test == "ping":
            self.failed.append(f'{a["data-source"]}>{a["data-destination"]}')
        if tag == "g" and a.get("data-state") == "pass" and self.test == "ib_write": self.write_cell = ""
        if tag == "table": self.in_odd = a.get("class") == "odd"
        if tag == "tr" and self.in_odd: self.cells = []
    def handle_data(self, data):
        if self.cells is not None: self.cells.append(data)
        if self.write_cell is not None and self.lasttag == "text": self.write_cell = data
    def handle_endtag(self, tag):
        if tag == "g" and self.write_cell is not None:
            self.write_figures.append(self.write_cell)
            self.write_cell = None
        if tag == "tr" and self.cells is not None:
            if self.cells and "28.3" in self.cells[0]: self.odd.append(" ".join(self.cells))
            self.cells = None
page = Page()
page.feed(open(sys.argv[1], encoding="utf-8").read())
print("rows", sorted(page.rows))
print("ping failed", sorted(page.failed))
print("odd", page.odd)
def figure(text):
    try: return float(text) > 0
    except ValueError: return False
print("RDMA write figure in a passing cell", any(figure(t) for t in page.write_figures))
EOF2
}
assert_eq "html: hosts, the cut pair's cells and the odd firmware beside its host" \
    "rows $(python3 -c 'import sys; print(sorted(sys.argv[1:]))' "$IP1" "$IP2" "$IP3" "（其他）")
ping failed ['$IP2>$IP3', '$IP3>$IP2']
odd ['28.39.1002 2 $IP1, $IP2 多数', '28.36.1010 1 $IP3 少数']
RDMA write figure in a passing cell True" "$(dom_facts)"

# --- The skip policy leaves node3 out: the run goes to its end, with --strict its ERROR gives 3 -----
lab_set node2:cut_links= node3:down=1
run_and_fetch skip -R -f "$CFG" -p --skip_unreachable --strict
assert_eq "skip: --strict ends a run that left a node out with 3" 3 "$RC"
assert_eq "skip: the JUnit report agrees with the JSON" "" "$(check_junit skip)"
assert_eq "skip: the left-out node is a skipped case" "[('$IP3', '连接超时或失败')]" \
    "$(junit skip '[(c.get("classname"), c.find("skipped").get("message")) for s in r for c in s if c.find("skipped") is not None]')"

rm -rf "$WORK"
lab_finish
