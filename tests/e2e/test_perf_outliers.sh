#!/bin/bash
# Outliers against the fleet end to end: qk-vorn -r ib_write inside node1 on six RoCE nodes with
# a threshold every pair passes. node5 writes at 16000 MB/s while the others spread naturally
# (22950 to 23600 MB/s): one outlier WARNING per device pair names node5, in the failed-items
# table, the JSON report's outliers and the HTML maps, and nobody else. With every node at the
# default nobody is flagged. A failed ping's items, which name compute addresses, belong to the
# hosts that own them.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4 node5 node6)

lab_up 6 --set all:sudo_mode=nopasswd
ips=()
for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
lab_tool_config node1 "$conf" "${ips[*]}" || { echo "no tool configuration"; exit 1; }
lab_sh node1 --user "$user" "sed -i '/^\[ib_write\]/,/^\[/ s|^bw_limit = .*|bw_limit = 10|' $conf/advanced_config.ini"

# run_tool NAME OPTIONS...: one run; $log holds its outlier lines, $table the failed-items
# table, $outliers the report's outliers as "host slot figure median" lines.
run_tool() {
    local rc=0 name="$1"
    shift
    lab_sh node1 --user "$user" "rm -f $logs/FailedItems-*.csv $logs/report-*" >/dev/null
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "$name: status 0" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    log="$(lab_sh node1 --user "$user" "grep '离群' $logs/detailed_info")"
    table="$(lab_sh node1 --user "$user" "cat $logs/FailedItems-*.csv 2>/dev/null")"
    report="$(lab_sh node1 --user "$user" "cat $logs/report-*.json")"
    outliers="$(python3 -c '
import json, sys
for o in json.load(sys.stdin)["outliers"]:
    print(o["test"], o["host"], o["slot"], round(o["figure"]), round(o["median"]))' <<<"$report")"
    html="$(lab_sh node1 --user "$user" "cat $logs/report-*.html")"
}

lab_set node2:perftest_bw=23100 node3:perftest_bw=22950 node4:perftest_bw=23600 node5:perftest_bw=16000 \
    node6:perftest_bw=23000 >/dev/null
run_tool "one slow writer" -r ib_write
assert_contains "the threshold passes everyone" "$out" "ib_write_bw 测试: 正常 [PASS]"
slots=("mlx5_0 → mlx5_0" "mlx5_0 → mlx5_1" "mlx5_1 → mlx5_0" "mlx5_1 → mlx5_1")
expected=""
for slot in "${slots[@]}"; do
    line="[${ips[4]}] ib_write $slot 带宽 16000 MB/s，低于集群中位数 23050 MB/s 的 69%（离群，涉及5个主机对）"
    assert_contains "WARNING for $slot" "$log" " - WARNING  - $line"
    assert_contains "failed-items row for $slot" "$table" "WARNING,$line"
    expected+="ib_write ${ips[4]} $slot 16000 23050"$'\n'
done
assert_eq "one outlier line per device pair, none for another host" 4 "$(grep -c '离群' <<<"$log")"
assert_eq "the report's outliers" "${expected%$'\n'}" "$outliers"
# node5's 5 written pairs in each of the 4 device-pair maps, and once more in the slowest-pair map.
assert_eq "outlying cells marked in the maps" 25 "$(grep -o 'class="cell outlier"' <<<"$html" | wc -l)"

lab_set all:perftest_bw=auto >/dev/null
run_tool "every node at the default" -r ib_write
assert_eq "nobody flagged" "" "$log"
assert_eq "no outliers in the report" "" "$outliers"

# A failed ping names compute addresses; its items belong to the hosts that own them.
lab_set node2:cut_links=node3 >/dev/null
run_tool "a cut link" -p -r ping
assert_eq "ping items filed under node2 and node3" "${ips[1]} ${ips[2]}" "$(python3 -c '
import json, sys
print(" ".join(sorted({i["host"] for i in json.load(sys.stdin)["items"] if "ping测试失败" in i["message"]})))' <<<"$report")"
assert_contains "the message keeps the compute address" "$table" "198.19."

lab_finish
