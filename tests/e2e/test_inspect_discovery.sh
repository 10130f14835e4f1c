#!/bin/bash
# Compute-NIC discovery and the cross-node comparisons end to end: `qk-vorn -R` inside node1 as
# the lab account over four lab nodes, one scenario per row of the table below (a fault on one
# node, or a cluster of another kind), checking the exact log lines with their levels, the phase
# verdicts and the failed-items table.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
USER_NAME=qkuser
CFG=/home/qkuser/cfg

lab_up 4
IPS="$(for n in 1 2 3 4; do lab_ip node$n; done | paste -sd' ')"
read -r IP1 IP2 IP3 IP4 <<<"$IPS"
lab_tool_config node1 "$CFG" "$IPS"

# The healthy value of a state key.
default_of() { grep -m1 -h "^$1=" "$QK_ROOT/lab/core.env" "$QK_ROOT/lab/fakes/defaults.env" | cut -d= -f2-; }
# @IPn@ -> node n's address.
subst() { local t="$1"; t="${t//@IP1@/$IP1}"; t="${t//@IP2@/$IP2}"; t="${t//@IP3@/$IP3}"; printf '%s' "${t//@IP4@/$IP4}"; }

DISC_PASS='INFO|识别IB网络类型和可用计算网卡所有节点成功 [PASS]'
DISC_FAIL='ERROR|识别IB网络类型和可用计算网卡有节点失败 [FAIL]'
CHECK_FAIL='ERROR|基础环境检查有节点失败 [FAIL]'
TOPO_TAIL='不一致，详情查看~/inspector_logs/{ip}/topo/TOPO_NIC文件！'

# scenario NAME SETTINGS OPTIONS CHECKS
#   SETTINGS  NODE:KEY=VALUE settings separated by ";", applied before the run and set back to the
#             healthy value after it
#   OPTIONS   extra options of qk-vorn
#   CHECKS    one per line: "LEVEL|message" is a whole line of the detailed log at that level (and a
#             row of the failed-items table for WARNING and ERROR, phase summaries excepted);
#             "LEVEL~|text" a line at that level beginning with text; "!|text" appears on no line.
scenario() {
    local name="$1" sets="$2" opts="$3" checks="$4" out rc log table check kind text kv
    local -a settings=()
    IFS=';' read -r -a settings <<<"$sets"
    [ "${#settings[@]}" = 0 ] || lab_set "${settings[@]}" >/dev/null
    lab_sh node1 --user "$USER_NAME" 'rm -f ~/inspector_logs/FailedItems-*.csv'
    local failed_before="$_lab_failed"
    # shellcheck disable=SC2086 # options are words
    out="$(lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" -R -f "$CFG" $opts </dev/null 2>&1)"
    rc=$?
    assert_eq "$name: status 0" 0 "$rc"
    log="$(lab_sh node1 --user "$USER_NAME" 'cat ~/inspector_logs/detailed_info')"
    table="$(lab_sh node1 --user "$USER_NAME" 'cat ~/inspector_logs/FailedItems-*.csv 2>/dev/null')"
    while IFS= read -r check; do
        [ -n "$check" ] || continue
        check="$(subst "$check")"
        kind="${check%%|*}" text="${check#*|}"
        case "$kind" in
        '!') assert_not_contains "$name: no '$text'" "$log" "$text" ;;
        *'~') assert_contains "$name: ${kind%'~'} $text..." "$log" " - $(printf '%-8s' "${kind%'~'}") - $text" ;;
        *)
            assert_contains "$name: $kind $text" "$log" " - $(printf '%-8s' "$kind") - $text"$'\n'
            if [[ "$kind" =~ ^(WARNING|ERROR)$ && "$text" != *有节点失败* ]]; then
                assert_contains "$name: failed-items row $text" "$table" "$kind,$text"
            fi
            ;;
        esac
    done <<<"$checks"
    [ "$_lab_failed" = "$failed_before" ] || printf '%s\n' "$out" | tail -n 40 | sed 's/^/    | /'
    for kv in "${settings[@]}"; do
        kv="${kv%%=*}"
        lab_set "$kv=$(default_of "${kv#*:}")" >/dev/null
    done
}

# NAME # SETTINGS # OPTIONS # CHECKS (separated by \n). The faults of one row sit on different
# nodes and do not touch each other, so one run covers them all.
while IFS='#' read -r name sets opts checks; do
    [ -n "$name" ] || continue
    scenario "$name" "$sets" "$opts" "$(printf '%b' "$checks")"
done <<EOF
healthy RoCE cluster##-d#$DISC_PASS\nINFO|[@IP1@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nINFO|[@IP4@] 集群IB网络类型是 roce\nINFO|所有节点的拓扑结构相同\nINFO|所有节点的主机名唯一\nINFO|所有节点的QORA版本相同\nINFO|所有节点的网卡驱动版本相同\nINFO|所有节点的网卡固件版本相同\nINFO|所有节点的网卡topo相同\n!|位置可能插错\n!|当前环境无状态为Active的IB网卡\n!|_get_calc_ib_and_cluster执行失败
compute NICs down or slow: left out quietly#node2:nic_link=auto 0:down;node3:nic_rate=200 1:100##$DISC_PASS\nINFO|[@IP2@] 可用计算网卡搜索结果：['mlx5_1']\nINFO|[@IP3@] 可用计算网卡搜索结果：['mlx5_0']\n!|位置可能插错
fast NIC outside the GPU switches#node2:extra_fast_nics=1##$DISC_FAIL\nWARNING|[@IP2@] mlx5_2 网卡Rate超过200，位置可能插错，请检查！\nINFO|[@IP2@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nERROR|@IP1@和@IP2@网卡数量$TOPO_TAIL\nERROR|@IP2@和@IP4@网卡数量$TOPO_TAIL\n!|@IP1@和@IP3@网卡数量\n$CHECK_FAIL
no GPU driver; Broadcom NICs without bnxtlist#node2:gpu_driver=0;node3:nic_vendor=bnxt;node3:missing_tools=bnxtlist##$DISC_FAIL\nINFO|[@IP2@] 可用计算网卡搜索结果：[]\nWARNING|[@IP2@] 当前环境无状态为Active的IB网卡\nWARNING|[@IP2@] mlx5_0 网卡Rate超过200，位置可能插错，请检查！\nWARNING|[@IP2@] mlx5_1 网卡Rate超过200，位置可能插错，请检查！\nERROR~|[@IP3@] _get_calc_ib_and_cluster执行失败！错误为：bnxtlist: too few fields in
InfiniBand cluster#all:link_layer=infiniband##$DISC_PASS\nINFO|[@IP1@] 集群IB网络类型是 ib\nINFO|[@IP3@] 集群IB网络类型是 ib\nINFO|所有节点的网卡topo相同
Broadcom cluster#all:nic_vendor=bnxt##$DISC_PASS\nINFO|[@IP2@] 可用计算网卡搜索结果：['bnxt_re0', 'bnxt_re1']\nINFO|[@IP2@] 集群IB网络类型是 roce\n!|位置可能插错
no GPU stack with --no_qora#all:qora_installed=0;node2:extra_fast_nics=1;node3:nic_link=down#--no_qora#$DISC_FAIL\nINFO|[@IP1@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nINFO|[@IP2@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1', 'mlx5_2']\nERROR|[@IP3@] _get_calc_ib_and_cluster执行失败！错误为：[@IP3@] 当前环境无状态为Active的IB网卡\n!|位置可能插错
hosts differ in name, topology type, stack and NIC versions#node2:hostname=node1;node2:mlx_driver_version=24.10-1.1.4.0;node2:mlx_fw_version=28.40.1000;node3:topo_pcie_code=2;node3:qora_version=2.5.0;node4:topo_check=fail##INFO|@IP1@的主机名是node1\nINFO|@IP2@的主机名是node1\nINFO|@IP3@的主机名是node3\nERROR|有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！\nINFO|@IP1@的拓扑结构是['1', '0']\nINFO|@IP3@的拓扑结构是['2', '0']\nINFO|@IP4@的拓扑结构是未知\nERROR|有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！\nINFO~|@IP3@的QORA版本是\nERROR|有节点的QORA版本不相同，详情查看~/inspector_logs/detailed_info文件！\nINFO|@IP2@的网卡驱动版本是24.10-1.1.4.0\nINFO|@IP2@的网卡固件版本是28.40.1000\nERROR|有节点的网卡驱动版本不相同，详情查看~/inspector_logs/detailed_info文件！\nERROR|有节点的网卡固件版本不相同，详情查看~/inspector_logs/detailed_info文件！\n$CHECK_FAIL
a compute NIC moved to another switch#node2:nic_placement=auto 0:sw1##$DISC_PASS\nERROR|@IP1@和@IP2@网卡topo$TOPO_TAIL\nERROR|@IP2@和@IP3@网卡topo$TOPO_TAIL\n!|@IP1@和@IP3@网卡topo\n$CHECK_FAIL
EOF

lab_finish
