#!/bin/bash
# What changed since the last run, end to end on four RoCE nodes: run 1 with -r ib_write; then
# node3's NIC firmware goes back and node2 writes 30 % slower. Run 2 with --baseline run 1's
# report names node3's firmware (old → new) and node2's written pairs, nothing else, in the log
# and the failed-items table; --compare of the two reports prints the same changes by host. An
# unreadable baseline stops before any login with status 1; --compare with -R is status 2.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4)

lab_up 4 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }
lab_sh node1 --user "$user" "sed -i '/^\[ib_write\]/,/^\[/ s|^bw_limit = .*|bw_limit = 10|' $conf/advanced_config.ini"
lab_sh node1 --user "$user" "mkdir -p $home/runs" >/dev/null

# run_tool NAME STATUS OPTIONS...: one run; $out its console, $log its baseline lines, $table the
# failed-items table; the report is kept in ~/runs/NAME/ under its own name, $report its path.
run_tool() {
    local rc=0 name="$1" want="$2"
    shift 2
    lab_sh node1 --user "$user" "rm -f $logs/FailedItems-*.csv $logs/report-*" >/dev/null
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "$name: status $want" "$want" "$rc"
    [ "$rc" = "$want" ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    log="$(lab_sh node1 --user "$user" "grep '（基线 ' $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
    report="$(lab_sh node1 --user "$user" "mkdir -p $home/runs/$name; cp $logs/report-*.json $home/runs/$name/ && ls $home/runs/$name/report-*.json" 2>/dev/null)"
}

run_tool first 0 -r ib_write
first="$report"
stamp="$(basename "$first" .json)"
stamp="${stamp#report-}"

lab_set node3:mlx_fw_version=28.36.1010 node2:perftest_bw=16384 >/dev/null
run_tool second 0 -r ib_write --baseline "$first"
fw="[${ips[2]}] 网卡固件版本 28.39.1002 → 28.36.1010（基线 $stamp）"
assert_contains "node3's firmware named old → new" "$log" " - WARNING  - $fw"
assert_contains "its failed-items row" "$table" "WARNING,$fw"
drop="\[${ips[1]}\] ib_write ${ips[1]} → ${ips[0]} mlx5_0 → mlx5_0 带宽 23[0-9]{3}\.[0-9] MB/s → 16384\.0 MB/s，下降30%（基线 $stamp）"
assert_match "node2's drop named with both figures" "$log" " - WARNING  - $drop"
assert_match "its failed-items row" "$table" "WARNING,$drop"
assert_eq "node2's written pairs, 3 hosts x 4 device pairs" 12 "$(grep -c "^.* - WARNING  - \[${ips[1]}\] ib_write .*下降30%" <<<"$log")"
assert_eq "nothing else against the baseline" 13 "$(grep -c ' - WARNING  - ' <<<"$log")"
assert_eq "check ids in the report" "inventory.changed_nic_firmware perf.regressed_ib_write" "$(lab_sh node1 --user "$user" "cat $report" | python3 -c '
import json, sys
print(" ".join(sorted({i["check_id"] for i in json.load(sys.stdin)["items"] if "（基线 " in i["message"]})))')"

rc=0
cmp="$(lab_exec node1 --user "$user" -- "$QK_BIN" --compare "$first" "$report" 2>&1)" || rc=$?
assert_eq "--compare: status 0" 0 "$rc"
assert_match "--compare: node2's pairs" "$cmp" "^  ib_write ${ips[1]} → ${ips[0]} mlx5_0 → mlx5_0 带宽 23[0-9]{3}\.[0-9] MB/s → 16384\.0 MB/s（下降30%）$"
assert_contains "--compare: under node2" "$cmp" "[${ips[1]}]"$'\n'"  ib_write ${ips[1]} → ${ips[0]} mlx5_0 → mlx5_0"
assert_contains "--compare: node3's firmware" "$cmp" "[${ips[2]}]"$'\n'"  网卡固件版本 28.39.1002 → 28.36.1010"
assert_eq "--compare: the same changes and the count" "[${ips[1]}] [${ips[2]}] 共13处变化" \
    "$(grep -E '^\[|^共' <<<"$cmp" | grep -v '整体' | tr '\n' ' ' | sed 's/ $//')"

lab_sh node1 --user "$user" "echo '{\"hosts\": [' > $home/runs/bad.json" >/dev/null
lab_sh node1 --user "$user" "rm -f $logs/detailed_info" >/dev/null
run_tool unreadable 1 -r ib_write --baseline "$home/runs/bad.json"
assert_contains "one clear ERROR" "$out" "基线报告$home/runs/bad.json无法读取：不是JSON文件"
assert_not_contains "no login" "$(lab_sh node1 --user "$user" "cat $logs/detailed_info")" "${ips[1]}"

rc=0
cmp="$(lab_exec node1 --user "$user" -- "$QK_BIN" --compare "$first" "$home/runs/missing.json" 2>&1)" || rc=$?
assert_eq "--compare of a missing report: status 1" 1 "$rc"
assert_contains "--compare names it" "$cmp" "报告$home/runs/missing.json无法读取：文件不存在"
rc=0
cmp="$(lab_exec node1 --user "$user" -- "$QK_BIN" --compare a.json b.json -R 2>&1)" || rc=$?
assert_eq "--compare with -R: status 2" 2 "$rc"

lab_finish
