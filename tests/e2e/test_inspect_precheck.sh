#!/bin/bash
# The pre-check's system and GPU items end to end: qk-vorn runs inside node1 as the lab account
# over four nodes, one fault class per node and run; each scenario checks the exact message and
# its level in detailed_info, the failed-items table, and whether the node fails its pre-check.
# Then the local-mode question (no -R) answered y, n, with an invalid text and with no input.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
USER_NAME=qkuser
CFG=/home/qkuser/cfg
DRIVE="$QK_ROOT/tests/e2e/pty_drive.py"
LOGS=/home/qkuser/inspector_logs

# References that the lab's healthy nodes match (lab/STATE_KEYS.md), whatever the template holds.
ADV="$(mktemp)"
sed -e 's/^vanlk_port_width = .*/vanlk_port_width = "x16,x16,x16,x16,x16,x16,x16"/' \
    -e 's/^vanlk_port_width_oam = .*/vanlk_port_width_oam = "x16,x16,x16,x16,x16,x16,x16"/' \
    -e 's/^vanlk_port_width_kv71 = .*/vanlk_port_width_kv71 = "x16,x16,x16,x16"/' \
    -e 's/^vanlk_port_width_KV72 = .*/vanlk_port_width_KV72 = "x16,x16,x16"/' \
    -e 's/^vanlk_port_width_KV73 = .*/vanlk_port_width_KV73 = "x16,x16,x16,x16,0,0"/' \
    -e 's/^lock_in_memory = .*/lock_in_memory = unlimited/' \
    "$QK_ROOT/config/advanced_config.ini" >"$ADV"

lab_up 4
for n in 1 2 3 4; do eval "IP$n=$(lab_ip node$n)"; done
lab_tool_config node1 "$CFG" "$IP1 $IP2 $IP3 $IP4" "$ADV"
rm -f "$ADV"

run_tool() { lab_exec node1 --user "$USER_NAME" -- "$@" </dev/null 2>&1; }
node_file() { lab_sh node1 --user "$USER_NAME" "$1"; }
FAILED="有项目检查失败，请检查【ERROR】项！详情可查询日志。"

# scenario NAME: runs the tool over the four nodes; keeps its detailed log and failed-items table.
scenario() {
    SCENARIO="$1"
    OUT="$(run_tool "$QK_BIN" -R -f "$CFG")"
    RC=$?
    LOG="$(node_file "cat $LOGS/detailed_info")"
    CSV="$(node_file "cat \"\$(ls -t $LOGS/FailedItems-*.csv | head -n1)\"" 2>/dev/null)"
    assert_eq "$SCENARIO: the run ends normally" 0 "$RC"
}

# finding LEVEL MESSAGE: the message at its level in the log, and in the failed-items table.
finding() {
    local padded
    padded="$(printf '%-8s' "$1")"
    assert_contains "$SCENARIO: $1 $2" "$LOG" " - $padded - $2"
    [ "$1" = DEBUG ] || [ "$1" = INFO ] || assert_contains "$SCENARIO: in the table: $2" "$CSV" "$1,$2"
}

# node_fails IP yes|no
node_fails() {
    local line="[$1] pre check 基础环境检查失败！错误为：[$1] $FAILED"
    if [ "$2" = yes ]; then
        assert_contains "$SCENARIO: $1 fails" "$LOG" " - ERROR    - $line"
    else
        assert_not_contains "$SCENARIO: $1 passes" "$LOG" "[$1] pre check 基础环境检查失败"
    fi
}

# --- System items ------------------------------------------------------------------------------
lab_set node2:iommu=1 node3:system_acs_count=3 node4:memlock=1024
scenario "IOMMU, ACS, lock-in-memory"
node_fails "$IP1" no
finding ERROR "[$IP2] 服务器配置异常： IOMMU 未关闭"
node_fails "$IP2" yes
finding ERROR "[$IP3] 服务器配置异常： PCIe ACS 未关闭"
node_fails "$IP3" yes
finding ERROR "[$IP4] 当前系统配置锁页内存是 1024，需要设置为unlimited"
node_fails "$IP4" no
finding WARNING "锁页内存 1024：[$IP4]（多数3个节点为 unlimited）"
finding DEBUG "[$IP1] hostname is node1"
assert_match "$SCENARIO: stack version recorded" "$LOG" "\[$IP1\] QORA version: +2\.5\.1"

lab_set node2:iommu=0 node3:system_acs_count=2 node4:memlock=unlimited \
    node2:missing_tools=ibv_devices node3:topo_check=fail \
    "node4:manufacturer=IEIT Systems" node4:cpu_governor=powersave
scenario "software, topology type, CPU mode"
finding WARNING "[$IP2] ibv_devices未安装，请检查环境！"
node_fails "$IP2" yes
finding ERROR "[$IP3] 获取节点拓扑类型失败"
node_fails "$IP3" yes
finding WARNING "[$IP4] CPU 0 模式不是性能模式"
assert_contains "$SCENARIO: CPU question asked" "$OUT" "[INPUT] [$IP4]是否将所有CPU设置为性能模式("
finding DEBUG "用户输入: "
assert_not_contains "$SCENARIO: no input, no switch" "$LOG" "CPU模式已经临时设置为性能模式"
node_fails "$IP4" no
assert_not_contains "$SCENARIO: two ACS devices are tolerated" "$LOG" "PCIe ACS 未关闭"

# --- GPU items ---------------------------------------------------------------------------------
lab_set node2:missing_tools= node3:topo_check=ok node4:manufacturer=Halvard node4:cpu_governor=performance \
    node3:system_acs_count=0 node1:gpu_model=kv72 "node2:gpu_vbios=1.16.6 3:1.15.2" node3:gpu_count=7 \
    "node4:gpu_pcie_width=16 5:8" "node4:vanlk_width=x16 0.2:x8"
scenario "GPU count, VBIOS, PCIe width, VANLK width; KV72"
finding DEBUG "vanlk_port_width_name: vanlk_port_width_KV72"
node_fails "$IP1" no
finding ERROR "[$IP2] [GPU3] GPU VBIOS版本不一致，请检查topo下的GPU信息文件"
node_fails "$IP2" yes
finding ERROR "[$IP3] GPU检查失败，失败原因：[$IP3] GPU数量不匹配，期望8个，实际7个"
node_fails "$IP3" yes
finding ERROR "[$IP4] [GPU5] GPU PCIE宽度不匹配，期望x16，实际x8"
finding ERROR "[$IP4] [GPU0] [port2] VANLK宽度异常，期望x16，实际x8"
node_fails "$IP4" yes
# After the comparisons, the GPU facts that differ name their hosts (two hosts hold 8 GPUs).
finding WARNING "GPU数量 16：[$IP1]（多数2个节点为 8）"
finding WARNING "GPU数量 7：[$IP3]（多数2个节点为 8）"
finding WARNING "GPU型号 0x7c5e:0x0b20：[$IP1]（多数3个节点为 0x7c5e:0x0b08）"
vbios_odd="GPU VBIOS版本 1.16.6, 1.15.2：[$IP2]（多数3个节点为 1.16.6）"
assert_contains "$SCENARIO: WARNING $vbios_odd" "$LOG" " - WARNING  - $vbios_odd"
assert_contains "$SCENARIO: in the table (quoted): $vbios_odd" "$CSV" "WARNING,\"$vbios_odd\""

# --- The local-mode question ------------------------------------------------------------------
lab_set node1:gpu_model=plain node2:gpu_vbios=1.16.6 node3:gpu_count=auto node4:gpu_pcie_width=16 \
    node4:vanlk_width=x16
QUESTION='单机模式是否需要网卡相关检查【18项】\(60s后默认no\)\? \(n/y\): '
local_run() { # NAME TEXT (empty: no terminal, input at its end)
    SCENARIO="local mode, $1"
    if [ -n "$2" ]; then
        OUT="$(lab_exec node1 --user "$USER_NAME" -- python3 "$DRIVE" --timeout 240 \
            --step "$QUESTION" "$2" -- "$QK_BIN" -f "$CFG" </dev/null)"
    else
        OUT="$(run_tool "$QK_BIN" -f "$CFG")"
    fi
    RC=$?
    LOG="$(node_file "cat $LOGS/detailed_info")"
    assert_eq "$SCENARIO: the run ends normally" 0 "$RC"
    assert_contains "$SCENARIO: asked" "$OUT" "[INPUT] [127.0.0.1]单机模式是否需要网卡相关检查【18项】(60s后默认no)? (n/y): "
}
local_run "yes" 'y\n'
finding DEBUG "用户输入: y"
finding DEBUG "[127.0.0.1] 开始网卡检查"
local_run "no" 'n\n'
finding INFO "[127.0.0.1] 跳过网卡检查"
assert_not_contains "$SCENARIO: no NIC items" "$LOG" "[127.0.0.1] 开始网卡检查"
node_fails 127.0.0.1 no
local_run "invalid" 'maybe\n'
assert_contains "$SCENARIO: complaint" "$OUT" "输入无效，请输入 'y' 或者 'n'."
assert_not_contains "$SCENARIO: no NIC items" "$LOG" "[127.0.0.1] 开始网卡检查"
assert_not_contains "$SCENARIO: not skipped either" "$LOG" "跳过网卡检查"
local_run "no input" ''
finding DEBUG "用户输入: "
finding INFO "[127.0.0.1] 跳过网卡检查"

lab_finish
