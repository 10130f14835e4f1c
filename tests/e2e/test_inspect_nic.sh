#!/bin/bash
# The pre-check's NIC items, RDMA records and driver check, end to end on a lab of two nodes, the
# tool run in node1 as the lab account: a healthy RoCE pair, then each NIC fault class on node2
# alone (the exact message and its level, whether node2 fails, the failed-items table), an
# InfiniBand pair and a Broadcom pair.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
CFG=/home/qkuser/cfg
LOGS=/home/qkuser/inspector_logs

lab_up 2
IP1="$(lab_ip node1)" IP2="$(lab_ip node2)"
lab_tool_config node1 "$CFG" "$IP1 $IP2"

# The healthy value of a node state key.
default_of() { grep -hm1 "^$1=" "$QK_ROOT/lab/core.env" "$QK_ROOT/lab/fakes/defaults.env" | head -1 | cut -d= -f2-; }

# run: one remote run over both nodes; keeps its detailed log and failed-items table in $log, $csv.
log="" csv="" rc=0
run() {
    lab_exec node1 --user qkuser -- "$QK_BIN" -R -f "$CFG" </dev/null >/dev/null 2>&1
    rc=$?
    log="$(lab_sh node1 --user qkuser "cat $LOGS/detailed_info")"
    csv="$(lab_sh node1 --user qkuser "f=\$(ls -t $LOGS/FailedItems-*.csv 2>/dev/null | head -1); [ -z \"\$f\" ] || cat \"\$f\"")"
}

# The messages of the detailed log's lines at LEVEL (the text after " - LEVEL    - "). Greps after
# it read to the end (no -q): with pipefail, a writer cut short by SIGPIPE would fail the check.
at_level() { printf '%s\n' "$log" | sed -n "s/^.* - $(printf '%-8s' "$1") - //p"; }

# logged NAME LEVEL MESSAGE: a line with exactly this level and message.
logged() {
    if at_level "$2" | grep -xF -- "$3" >/dev/null; then _pass "$1"; else
        _fail "$1" "no $2 line: $3" "$(printf '%s\n' "$log" | grep -F -- "${3:0:40}" | head -3)"
    fi
}
not_logged() { # NAME TEXT (at any level)
    if grep -F -- "$2" <<<"$log" >/dev/null; then _fail "$1" "logged: $2"; else _pass "$1"; fi
}
host_failed() { # IP: 0 or 1
    at_level ERROR | grep -xF "[$1] pre check 基础环境检查失败！错误为：[$1] 有项目检查失败，请检查【ERROR】项！详情可查询日志。" >/dev/null &&
        echo 1 || echo 0
}
in_table() { # NAME LEVEL MESSAGE: a row of the failed-items table (fields may be quoted)
    if printf '%s\n' "$csv" | grep -F -- "${3//\"/\"\"}" | grep "^\"\\?$2\"\\?," >/dev/null; then _pass "$1"; else
        _fail "$1" "no $2 row: $3"
    fi
}

# --- A healthy RoCE pair ------------------------------------------------------------------------
run
assert_eq "healthy: status 0" 0 "$rc"
logged "healthy: pre-check passes" INFO "基础环境检查所有节点成功 [PASS]"
assert_eq "healthy: no warning or error" "" "$(at_level WARNING; at_level ERROR)"
for k in 1 2; do
    ip="$(lab_ip node$k)"
    logged "healthy node$k: RDMA IP" DEBUG "[$ip] RDMA IP: 198.19.1.$k, 198.19.2.$k"
    logged "healthy node$k: active devices" INFO "[$ip] RDMA Active device: mlx5_0, mlx5_1"
    logged "healthy node$k: raw info" DEBUG \
        "[$ip] RDMA RAW Info: ('mlx5_0', 'ens1f0', '198.19.1.$k'), ('mlx5_1', 'ens1f1', '198.19.2.$k')"
    logged "healthy node$k: bandwidth" DEBUG "[$ip] RDMA bandwidth:200"
    logged "healthy node$k: DKMS driver" DEBUG "[$ip] 网卡驱动状态正常"
    logged "healthy node$k: driver version" DEBUG "[$ip] 网卡驱动版本为：24.07-0.6.1.0"
    logged "healthy node$k: management NIC not tested" DEBUG "$ip 网卡mlx5_2根据规则[mlx5_0,mlx5_1]被过滤掉不检查"
done

# --- Fault classes on node2 -----------------------------------------------------------------------
# Faults that touch different items share a run: each row's line is checked on its own, and the
# verdict on node2 once per run.
# run | name | node2 keys (words; "~" stands for the blank between per-item words) | level | message
# ({ip} is node2; {dev} is mlx5_0 or mlx5_1, whichever the inventory lists second) | node2 fails
scenarios=(
    "items|firmware differs|mlx_fw_version=28.39.1002~1:28.40.1000|WARNING|[{ip}] [{dev}] 网卡固件版本不一致，请检查topo下的NIC信息文件|1"
    "items|MRRS 512|nic_mrrs=256~1:512|ERROR|[{ip}] [mlx5_1] 网卡mrrs异常，[mlx5_1] mrrs is:512, 请设置为256|1"
    "items|PFC differs|nic_pfc=0,0,0,1,0,0,0,0~0:0,0,0,0,0,0,0,0|ERROR|[{ip}] [mlx5_0] 网卡PFC配置不一致，配置项为：0,0,0,1,0,0,0,0，实际状态为：0,0,0,0,0,0,0,0|1"
    "items|ECN_np differs|nic_ecn_np=1~0:0|ERROR|[{ip}] [mlx5_0] 网卡ECN_np配置不一致，配置项为：1，实际状态为：0|1"
    "items|CNP_dscp differs|nic_cnp_dscp=48~1:46|ERROR|[{ip}] [mlx5_1] 网卡CNP_dscp配置不一致，配置项为：48，实际状态为：46|1"
    "driver|driver differs|mlx_driver_version=24.07-0.6.1.0~1:24.07-0.5.0.0|ERROR|[{ip}] [{dev}] 网卡驱动版本不一致，请检查topo下的NIC信息文件|1"
    "passing|driver below 24.07|mlx_driver_version=23.10-1.1.9|WARNING|[{ip}] [mlx5_0] mlx驱动版本低于 24.07，当前不支持GDA 功能|0"
    "passing|MTU below 9000|compute_mtu=9000~ens1f1:1500|ERROR|ifname:ens1f1, mtu当前值为1500，小于9000，请设置为9000|0"
    "passing|no IPv4 address|ifs_noip=ens1f1|DEBUG|[{ip}] RDMA IP: 198.19.1.2, |0"
    "inbox|in-box driver|mlx_driver_kind=inbox|DEBUG|[{ip}] 网卡驱动状态异常|1"
)
# check_row ROW: the row's line (and its failed-items row) in the last run's log.
check_row() {
    local group name keys level message fails msg found dev
    IFS='|' read -r group name keys level message fails <<<"$1"
    msg="${message//\{ip\}/$IP2}"
    if [[ "$msg" == *"{dev}"* ]]; then
        found=""
        for dev in mlx5_0 mlx5_1; do at_level "$level" | grep -xF -- "${msg//\{dev\}/$dev}" >/dev/null && found="$dev"; done
        assert_ne "$name: $level line" "" "$found"
        msg="${msg//\{dev\}/$found}"
    else
        logged "$name: $level line" "$level" "$msg"
    fi
    [ "$level" = DEBUG ] || in_table "$name: failed-items table" "$level" "$msg"
}
for group in items driver passing inbox; do
    sets=() resets=() fails=""
    for row in "${scenarios[@]}"; do
        IFS='|' read -r g _ keys _ _ f <<<"$row"
        [ "$g" = "$group" ] || continue
        fails="$f"
        for kv in $keys; do
            sets+=("node2:${kv//\~/ }")
            resets+=("node2:${kv%%=*}=$(default_of "${kv%%=*}")")
        done
    done
    lab_set "${sets[@]}"
    run
    for row in "${scenarios[@]}"; do [ "${row%%|*}" != "$group" ] || check_row "$row"; done
    assert_eq "$group: node2 fails" "$fails" "$(host_failed "$IP2")"
    assert_eq "$group: node1 passes" 0 "$(host_failed "$IP1")"
    if [ "$group" = inbox ]; then
        # The kernel's own driver reports the kernel release as its version: the pre-check reads it
        # as older than 24.07, says so for each NIC, and goes on to write the RDMA records.
        inbox="$(lab_sh node2 'uname -r')"
        for dev in mlx5_0 mlx5_1; do
            logged "in-box driver $dev: warning" WARNING \
                "[$IP2] [$dev] mlx驱动版本低于 24.07，当前不支持GDA 功能（驱动版本${inbox}不是十进制版本号，按系统自带驱动计，视为低于 24.07）"
        done
        # The cross-node comparison of driver versions names node2's value (two hosts: a tie).
        logged "in-box driver: the comparison names node2's version" ERROR \
            "网卡驱动版本 ${inbox}：[$IP2]（无多数，各值节点数相同）"
        assert_eq "in-box driver: no other warning or error names node2's NICs" "" \
            "$( (at_level WARNING; at_level ERROR) | grep -F "[$IP2]" | grep -vF "pre check 基础环境检查失败" |
                grep -vF "有项目检查失败" | grep -vF "不是十进制版本号" | grep -vF "网卡驱动版本 ${inbox}：")"
        logged "in-box driver: RDMA records written" DEBUG "[$IP2] RDMA bandwidth:200"
    fi
    if [ "$group" = passing ]; then
        # Node2's second interface has another MTU: its MTUs are named beside it (two hosts: a tie).
        logged "MTU below 9000: node2's MTUs named" WARNING "网卡MTU 9000, 1500：[$IP2]（无多数，各值节点数相同）"
        in_table "MTU below 9000: failed-items table" WARNING "网卡MTU 9000, 1500：[$IP2]（无多数，各值节点数相同）"
    fi
    lab_set "${resets[@]}"
done

# --- InfiniBand ---------------------------------------------------------------------------------
lab_set all:link_layer=infiniband
run
for k in 1 2; do
    ip="$(lab_ip node$k)"
    logged "ib node$k: active devices" INFO "[$ip] RDMA Active device: mlx5_0, mlx5_1"
    logged "ib node$k: bandwidth" DEBUG "[$ip] RDMA bandwidth:200"
    not_logged "ib node$k: no RDMA IP line" "[$ip] RDMA IP"
    not_logged "ib node$k: no RAW line" "[$ip] RDMA RAW Info"
done
not_logged "ib: no PFC comparison" "网卡PFC配置不一致"
# A port whose cable is in but that no subnet manager brought up: out of the tests, and said so.
lab_set node2:nic_port_state="auto 1:init-linkup"
run
logged "ib without subnet manager: named" WARNING "[$IP2] mlx5_1 端口状态 Initializing（物理状态 LinkUp），未加入测试：请检查子网管理器"
in_table "ib without subnet manager: failed-items table" WARNING "[$IP2] mlx5_1 端口状态 Initializing（物理状态 LinkUp），未加入测试：请检查子网管理器"
logged "ib without subnet manager: left out" INFO "[$IP2] RDMA Active device: mlx5_0"
not_logged "ib without subnet manager: node1 says nothing" "[$IP1] mlx5_1 端口状态"
lab_set node2:nic_port_state="$(default_of nic_port_state)"
lab_set all:link_layer="$(default_of link_layer)"

# --- Broadcom -----------------------------------------------------------------------------------
lab_set all:nic_vendor=bnxt node2:bnxt_pfc_prios="3 4" node2:mlx_driver_version=24.10-0.7.0
run
for k in 1 2; do
    ip="$(lab_ip node$k)"
    logged "bnxt node$k: active devices" INFO "[$ip] RDMA Active device: bnxt_re0, bnxt_re1"
    # A Broadcom inventory file has no PFC key, so the configured flags never match it.
    logged "bnxt node$k: PFC reference unmatched" ERROR \
        "[$ip] [bnxt_re0] 网卡PFC配置不一致，配置项为：0,0,0,1,0,0,0,0，实际状态为：None"
    assert_eq "bnxt node$k: fails" 1 "$(host_failed "$ip")"
done
logged "bnxt: CNP check passes" DEBUG "Pass: 网卡 bnxt_re0 CNP(7) DSCP(48) 配置检查 success"
logged "bnxt: RoCE check passes" DEBUG "Pass: 网卡 bnxt_re0 RoCE(3) DSCP(26) 配置检查 success"
for dev in bnxt_re0 bnxt_re1; do
    # Node1's dumps pass, node2's (PFC on two priorities) fail: one line each.
    assert_eq "bnxt $dev: PFC check passes once" 1 "$(at_level DEBUG | grep -cxF "Pass: 网卡 $dev PFC(3)配置检查 success")"
    assert_eq "bnxt $dev: PFC check fails once" 1 "$(at_level ERROR | grep -cxF "Fail: 网卡 $dev PFC(3)配置检查 fail")"
done
# (The management NIC, driven by mlx5_core, comes first in the inventory: the Broadcom dumps are
# the later NIC files.)
assert_match "bnxt: the failing line names node2's dump" "$log" \
    "cmd:\\[\\[ \\\$\\(cat $LOGS/$IP2/topo/PFC_DSCP_NIC[0-9]+ \\| grep \"PFC enabled\" \\| grep -oE \"\\[0-9\\]\\+\"\\) == 3 \\]\\]\$"
logged "bnxt: newer Mellanox driver with Broadcom" ERROR "[$IP2] [mlx5_0] 有博通网卡，mlx驱动版本高于 24.07"
not_logged "bnxt: no GDA warning with Broadcom" "当前不支持GDA 功能"

lab_finish
