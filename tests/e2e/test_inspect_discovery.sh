#!/bin/bash
# Compute-NIC discovery end to end: `qk-vorn -R` inside node1 as the lab account over four lab
# nodes, one row of the table per run (faults on single nodes, or a cluster of another kind),
# checking exact log lines with their levels, the phase verdict and the failed-items table.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
. "$QK_ROOT/tests/e2e/inspect_lib.sh"

# NAME # SETTINGS # OPTIONS # CHECKS
run_table <<EOF
healthy RoCE cluster##-d#$DISC_PASS\nINFO|[@IP1@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nINFO|[@IP1@] 集群IB网络类型是 roce\nINFO|[@IP4@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nINFO|所有节点的拓扑结构相同\nINFO|所有节点的主机名唯一\nINFO|所有节点的QORA版本相同\nINFO|所有节点的网卡驱动版本相同\nINFO|所有节点的网卡固件版本相同\nINFO|所有节点的网卡topo相同\n!|位置可能插错\n!|当前环境无状态为Active的IB网卡\n!|_get_calc_ib_and_cluster执行失败\n!| - WARNING  - \n!| - ERROR    - 
InfiniBand cluster; a compute NIC down is left out quietly, one that came up at 100G with a warning#all:link_layer=infiniband;node2:nic_link=auto 0:down;node3:nic_rate=200 1:100##$DISC_PASS\nINFO|[@IP1@] 集群IB网络类型是 ib\nINFO|[@IP2@] 可用计算网卡搜索结果：['mlx5_1']\nINFO|[@IP2@] 集群IB网络类型是 ib\nINFO|[@IP3@] 可用计算网卡搜索结果：['mlx5_0']\nWARNING|[@IP3@] mlx5_1 网卡Rate为100，低于200，链路可能降速，未加入测试，请检查！\nSUMMARY|[@IP3@] mlx5_1 网卡Rate为100，低于200，链路可能降速，未加入测试，请检查！\n!|[@IP2@] mlx5_0 网卡Rate为\n!|[@IP3@] mlx5_2 网卡Rate为\nWARNING~|RDMA网卡数量 2：[@IP1@, @IP4@]（无多数，各值节点数相同）\nWARNING~|RDMA网卡数量 1：[@IP2@, @IP3@]（无多数，各值节点数相同）\n!|位置可能插错
fast NIC outside the GPU switches; no GPU driver; Broadcom NICs without bnxtlist#node2:extra_fast_nics=1;node3:gpu_driver=0;node4:nic_vendor=bnxt;node4:missing_tools=bnxtlist##$DISC_FAIL\nWARNING|[@IP2@] mlx5_2 网卡Rate超过200，位置可能插错，请检查！\nINFO|[@IP2@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nERROR|@IP1@和@IP2@网卡数量$TOPO_TAIL\n!|@IP1@和@IP3@网卡数量\nINFO|[@IP3@] 可用计算网卡搜索结果：[]\nWARNING|[@IP3@] 当前环境无状态为Active的IB网卡\nWARNING|[@IP3@] mlx5_0 网卡Rate超过200，位置可能插错，请检查！\nWARNING|[@IP3@] mlx5_1 网卡Rate超过200，位置可能插错，请检查！\nERROR~|[@IP4@] _get_calc_ib_and_cluster执行失败！错误为：bnxtlist not found: \nINFO|[@IP1@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\n$CHECK_FAIL
Broadcom cluster#all:nic_vendor=bnxt##$DISC_PASS\nINFO|[@IP2@] 可用计算网卡搜索结果：['bnxt_re0', 'bnxt_re1']\nINFO|[@IP2@] 集群IB网络类型是 roce\n!|位置可能插错\n!|_get_calc_ib_and_cluster执行失败
no GPU stack with --no_qora#all:qora_installed=0;node2:extra_fast_nics=1;node3:nic_link=down#--no_qora#$DISC_FAIL\nINFO|[@IP1@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\nINFO|[@IP2@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1', 'mlx5_2']\nERROR|[@IP3@] _get_calc_ib_and_cluster执行失败！错误为：[@IP3@] 当前环境无状态为Active的IB网卡\n!|位置可能插错
EOF

# The compute rate is a setting: at 100 Gb/s node3's card that came up at 100 is a compute NIC.
lab_sh node1 --user "$USER_NAME" "sed -i 's/^min_compute_rate = 200\$/min_compute_rate = 100/' $CFG/advanced_config.ini"
run_table <<EOF
compute rate of 100 Gb/s in the configuration#node3:nic_rate=200 1:100##$DISC_PASS\nINFO|[@IP3@] 可用计算网卡搜索结果：['mlx5_0', 'mlx5_1']\n!|网卡Rate为\n!|位置可能插错
EOF

lab_finish
