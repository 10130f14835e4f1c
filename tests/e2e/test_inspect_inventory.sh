#!/bin/bash
# The per-node inventory end to end: qk-vorn -R runs inside node1 as the lab account over two
# nodes, and each scenario puts one fault (or one condition) on node2, then checks the inventory
# files below ~/inspector_logs/{ip}/topo, the exact log line with its level, whether node2 fails
# the pre-check and the failed-items table.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
DRIVE="$QK_ROOT/tests/e2e/pty_drive.py"
USER_NAME=qkuser
CFG=/home/qkuser/inv-cfg
LOGS=/home/qkuser/inspector_logs

lab_up 2
IP1="$(lab_ip node1)" IP2="$(lab_ip node2)"
lab_tool_config node1 "$CFG" "$IP1 $IP2"

run_tool() { lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" -R -f "$CFG" "$@" </dev/null 2>&1; }
in_node1() { lab_sh node1 --user "$USER_NAME" "$1"; }
topo() { in_node1 "cat $LOGS/$1/topo/$2 2>/dev/null || echo '<missing>'"; }
detailed() { in_node1 "cat $LOGS/detailed_info"; }
failed_items() { in_node1 "cat \"\$(ls -t $LOGS/FailedItems-*.csv 2>/dev/null | head -n 1)\" 2>/dev/null"; }
# logged LEVEL MESSAGE: the detailed log holds the message at exactly that level.
logged() { grep -qF -- "$(printf ' - %-8s - %s' "$1" "$2")" <<<"$LOG"; }
node_failed() { grep -qF "[$1] 有项目检查失败，请检查【ERROR】项！详情可查询日志。" <<<"$LOG"; }
run_and_read() { OUT="$(run_tool "$@")"; RC=$?; LOG="$(detailed)"; CSV="$(failed_items)"; }

# --- A healthy pair -------------------------------------------------------------------------
run_and_read
assert_eq "healthy: status 0" 0 "$RC"
for ip in "$IP1" "$IP2"; do
    files="$(in_node1 "ls $LOGS/$ip/topo | sort | paste -sd' '")"
    assert_eq "healthy $ip: inventory files" \
        "GPU0 GPU1 GPU2 GPU3 GPU4 GPU5 GPU6 GPU7 NIC0 NIC1 NIC2 TOPO_NIC topo_tree" "$files"
    logged DEBUG "[$ip] 生成拓扑成功！" && _pass "healthy $ip: generation logged" || _fail "healthy $ip: generation logged"
    if node_failed "$ip"; then _fail "healthy $ip: node passes"; else _pass "healthy $ip: node passes"; fi
done
gpu0="$(topo "$IP2" GPU0)"
assert_eq "healthy: GPU0 file" "$(printf '%s\n' '[GPU]' 'Index=0' 'ACS_en=0' 'Slot=SLOT1' \
    'PCIE_LnkSta=Speed 32GT/s (ok), Width x16 (ok)' 'VBIOS=1.16.6' 'VENDER=0x7c5e' 'DEVICE=0x0b08' '' '[VANLK_SPEED]' \
    'port1=32 GT/s' 'port2=32 GT/s' 'port3=32 GT/s' 'port4=32 GT/s' 'port5=32 GT/s' 'port6=32 GT/s' 'port7=32 GT/s' \
    '' '[VANLK_WIDTH]' 'port1=x16' 'port2=x16' 'port3=x16' 'port4=x16' 'port5=x16' 'port6=x16' 'port7=x16')" "$gpu0"
nic0="$(topo "$IP2" NIC0)"
assert_eq "healthy: NIC0 file" "$(printf '%s\n' '[NIC]' 'Index=0' 'BDF=0000:15:00.0' 'vendor=0x15b3' \
    'DRV_ver=24.07-0.6.1.0' 'IB_dev=mlx5_0' 'FW_ver=28.39.1002' 'NET_if=ens1f0' 'MRRS=256' 'IP_addr=198.19.1.2' \
    'PFC=0,0,0,1,0,0,0,0' 'TC=106' 'ECN_np=1' 'ECN_rp=1' 'CNP_dscp=48' 'PHY_link = connected')" "$nic0"
assert_contains "healthy: management NIC2" "$(topo "$IP2" NIC2)" "NET_if=eth0"
tree="$(topo "$IP2" topo_tree)"
assert_eq "healthy: tree has both NUMA nodes" "├── NUMA_NODE [0]|└── NUMA_NODE [1]" "$(grep NUMA <<<"$tree" | paste -sd'|')"
assert_eq "healthy: a shared switch is drawn once" "1" "$(grep -c '── 0000:11:00.0$' <<<"$tree")"
assert_eq "healthy: NIC0 behind the GPUs' switch" "0000:12:02.0 0000:15:00.0 NIC0" \
    "$(grep -A2 '── 0000:12:02.0$' <<<"$tree" | sed 's/.*── //' | paste -sd' ')"
assert_eq "healthy: tree leaves" "11" "$(grep -cE '── (GPU|NIC)[0-9]+$' <<<"$tree")"
assert_match "healthy: TOPO_NIC header" "$(topo "$IP2" TOPO_NIC)" "^ +GPU0 +GPU1"
assert_not_contains "healthy: no inventory error" "$LOG" "生成拓扑失败"
assert_not_contains "healthy: no probe error" "$LOG" "获取节点拓扑类型失败"
logged DEBUG "[$IP2] PcieTopo:1, ClusterType:0" && _pass "healthy: probe codes" || _fail "healthy: probe codes"
# Modification times to the nanosecond: a file written again by the next run differs.
before="$(in_node1 "stat -c '%n %.9Y' $LOGS/$IP2/topo/* | sort")"

# --- -p: the previous inventory stays as it is ---------------------------------------------------
run_and_read -p
assert_eq "-p: status 0" 0 "$RC"
assert_eq "-p: inventory untouched" "$before" "$(in_node1 "stat -c '%n %.9Y' $LOGS/$IP2/topo/* | sort")"

# --- Faults on node2, one per scenario ----------------------------------------------------------
# scenario NAME KEY=VALUE LEVEL MESSAGE NODE_FAILS
scenario() {
    local name="$1" state="$2" level="$3" message="$4" fails="$5"
    lab_set "node2:$state"
    run_and_read
    assert_eq "$name: status 0" 0 "$RC"
    logged "$level" "$message" && _pass "$name: $level line" || _fail "$name: $level line" "wanted: $message"
    assert_contains "$name: failed-items table" "$CSV" "$message"
    if node_failed "$IP2"; then result=yes; else result=no; fi
    assert_eq "$name: node2 fails" "$fails" "$result"
    if node_failed "$IP1"; then _fail "$name: node1 passes"; else _pass "$name: node1 passes"; fi
    lab_set "node2:${state%%=*}="
}
scenario "GPU driver missing" gpu_driver=0 ERROR "[$IP2] 生成拓扑失败！错误为：获取GPU设备列表失败" yes
assert_eq "GPU driver missing: no GPU file" "<missing>" "$(topo "$IP2" GPU0)"
assert_eq "GPU driver missing: no tree drawn" "<missing>" "$(topo "$IP2" topo_tree)"
scenario "probe fails" topo_check=fail ERROR "[$IP2] 获取节点拓扑类型失败" yes
scenario "probe prints no codes" topo_check=garbage ERROR "[$IP2] 获取节点拓扑类型失败" yes

# A NIC whose interface is administratively down is brought up for its carrier, then set down again.
lab_set node2:ifs_down=ens1f1
run_and_read
assert_eq "interface down: status 0" 0 "$RC"
assert_contains "interface down: carrier read while up" "$(topo "$IP2" NIC1)" "PHY_link = connected"
logged DEBUG "[$IP2] _gen_nic_info_file执行：['sudo ip link set dev ens1f1 up']" &&
    _pass "interface down: brought up" || _fail "interface down: brought up"
state="$(lab_exec node2 -- ip -o link show ens1f1)"
assert_not_contains "interface down: left down" "$(sed 's/>.*//' <<<"$state")" ",UP"
lab_set node2:ifs_down=

# A NIC that lost its link while its interface is up is not touched.
lab_set "node2:nic_link=auto 1:down"
run_and_read
assert_contains "link lost: disconnected" "$(topo "$IP2" NIC1)" "PHY_link = disconnected"
assert_not_contains "link lost: interface not touched" "$LOG" "ip link set dev ens1f1"
state="$(lab_exec node2 -- ip -o link show ens1f1)"
assert_contains "link lost: interface still up" "$(sed 's/>.*//' <<<"$state")" ",UP"
lab_set node2:nic_link=auto

# KV72: sixteen GPUs, each with its own file.
lab_set node2:gpu_model=kv72
run_and_read
assert_eq "KV72: GPU files" "16" "$(in_node1 "ls $LOGS/$IP2/topo | grep -c '^GPU'")"
assert_contains "KV72: device id" "$(topo "$IP2" GPU15)" "DEVICE=0x0b20"
for odd in "GPU数量 16：[$IP2]（无多数，各值节点数相同）" "GPU型号 0x7c5e:0x0b20：[$IP2]（无多数，各值节点数相同）"; do
    logged WARNING "$odd" && _pass "KV72: $odd" || _fail "KV72: $odd"
done
lab_set node2:gpu_model=plain

# Without the GPU stack: the folder is kept, NIC files are rewritten, the tree is drawn once.
run_and_read
in_node1 "echo stale >$LOGS/$IP2/topo/GPU9"
run_and_read --no_qora
assert_eq "--no_qora: folder kept" "stale" "$(topo "$IP2" GPU9)"
assert_eq "--no_qora: one tree" "2" "$(grep -c 'NUMA_NODE' <<<"$(topo "$IP2" topo_tree)")"
assert_contains "--no_qora: NIC file" "$(topo "$IP2" NIC0)" "IB_dev=mlx5_0"
assert_not_contains "--no_qora: no probe" "$LOG" "get topo success"

# Without sudo on node2 (the operator agrees to go on): GPU files lack the sudo keys, and with no
# network type no NIC file is written.
lab_set node2:sudo_mode=none
OUT="$(lab_exec node1 --user "$USER_NAME" -- python3 "$DRIVE" --timeout 300 \
    --step '是否继续降级执行' 'y\n' -- "$QK_BIN" -R -f "$CFG" </dev/null 2>&1)"
LOG="$(detailed)"
gpu0="$(topo "$IP2" GPU0)"
assert_contains "no sudo: GPU file" "$gpu0" "VENDER=0x7c5e"
for key in ACS_en Slot PCIE_LnkSta; do assert_not_contains "no sudo: no $key" "$gpu0" "$key="; done
assert_eq "no sudo: no NIC file" "<missing>" "$(topo "$IP2" NIC0)"
assert_not_contains "no sudo: no NIC enumeration" "$LOG" "NIC设备列表"
lab_set node2:sudo_mode=passwd

lab_finish
