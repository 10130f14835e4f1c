#!/bin/bash
# The cross-node comparisons end to end: `qk-vorn -R` inside node1 as the lab account over four lab
# nodes that differ in one respect per comparison, checking the INFO lines that list the hosts,
# the ERROR lines, the failed-items table and the verdict of the baseline check. (A healthy
# cluster's INFO lines are checked by test_inspect_discovery.sh.)
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
. "$QK_ROOT/tests/e2e/inspect_lib.sh"

# NAME # SETTINGS # OPTIONS # CHECKS
run_table <<EOF
hosts differ in name, topology type, stack and NIC versions#node2:hostname=node1;node2:mlx_driver_version=24.10-1.1.4.0;node2:mlx_fw_version=28.40.1000;node3:topo_pcie_code=2;node3:qora_version=2.5.0;node4:topo_check=fail##INFO|@IP1@的主机名是node1\nINFO|@IP2@的主机名是node1\nINFO|@IP3@的主机名是node3\nINFO|@IP4@的主机名是node4\nERROR|有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！\nINFO|@IP1@的拓扑结构是['1', '0']\nINFO|@IP3@的拓扑结构是['2', '0']\nINFO|@IP4@的拓扑结构是未知\nERROR|有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！\nINFO~|@IP3@的QORA版本是\nERROR|有节点的QORA版本不相同，详情查看~/inspector_logs/detailed_info文件！\nINFO|@IP1@的网卡驱动版本是24.07-0.6.1.0\nINFO|@IP2@的网卡驱动版本是24.10-1.1.4.0\nINFO|@IP2@的网卡固件版本是28.40.1000\nERROR|有节点的网卡驱动版本不相同，详情查看~/inspector_logs/detailed_info文件！\nERROR|有节点的网卡固件版本不相同，详情查看~/inspector_logs/detailed_info文件！\nINFO|所有节点的网卡topo相同\n$CHECK_FAIL
NIC placement differs#node2:nic_placement=auto 0:sw1;node4:extra_fast_nics=1##ERROR|@IP1@和@IP2@网卡topo$TOPO_TAIL\nERROR|@IP2@和@IP3@网卡topo$TOPO_TAIL\nERROR|@IP1@和@IP4@网卡数量$TOPO_TAIL\nERROR|@IP2@和@IP4@网卡数量$TOPO_TAIL\n!|@IP1@和@IP3@网卡\nINFO|所有节点的主机名唯一\n$CHECK_FAIL
EOF

lab_finish
