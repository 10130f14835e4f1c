// The table of check ids: every template of a message that the tool logs at WARNING or worse and
// that reaches the failed-items table. A template that another one would also match comes first.
// scripts/check_ids_table.py prints this table for the README; a unit test checks that every such
// template in the sources has its row here.
#include "report/check_ids.h"

#include <memory>
#include <vector>

#include "base/pcre_regex.h"

namespace {

// clang-format off
constexpr Check_Id kTable[] = {
    // Run driver and start-up checks
    {"run.sudo_not_root", "使用sudo权限，需要额外配置root账户的免密和环境变量，不然会导致运行失败"},
    {"run.duplicate_instance", "当前环境有多个该工具实例正在运行，请确保同一时刻只有一个实例运行！"},
    {"run.command_missing", "命令 {} 未找到, 请在所有节点安装后重试!"},
    {"run.container_without_sshd", "未配置网络服务，请先执行{} --config_docker"},
    {"run.auto_test_stopped", "自动诊断停止，请先处理之前测试中发现问题！"},
    {"run.operation_error", "执行检查时发生未知错误: {}"},
    {"run.fatal_error", "程序异常结束，错误为：{}"},
    {"run.stamp_taken", "无法取得本次运行的时间戳：{}，请稍后重试"},
    {"run.known_hosts_unwritable", "无法创建SSH主机密钥文件{}：{}"},
    {"run.host_key_forget_failed", "[{}] 忘记SSH主机密钥失败：{}"},
    // Configuration files
    {"config.file_missing", "配置文件{}不存在，请指定，详情查看help"},
    {"config.file_unreadable", "配置文件{}无法读取：{}，请检查文件权限或用-f指定，详情查看help"},
    {"config.line_invalid", "配置文件{}第{}行有误：{}"},
    {"config.file_invalid", "配置文件{}有误：{}"},
    {"config.max_workers_invalid", "配置项global->max_workers的值{}不是整数，按所有节点同时处理"},
    {"config.unreachable_invalid", "配置项global->unreachable的值{}无效（可选stop或skip），按stop处理"},
    {"config.max_skip_share_invalid", "配置项global->max_skip_share的值{}不是0到1之间的数，按{}处理"},
    {"config.min_compute_rate_invalid", "配置项global->min_compute_rate的值{}不是正整数，按{}处理"},
    {"config.outlier_drop_invalid", "配置项global->outlier_drop的值{}不是0到1之间的数，按{}处理"},
    // Against the baseline report (before the tests' own rows: these name a figure twice)
    {"run.baseline_unreadable", "基线报告{}无法读取：{}"},
    {"inventory.host_gone", "[{}] 在基线 {} 中，本次运行没有该节点"},
    {"inventory.host_added", "[{}] 不在基线 {} 中"},
    {"inventory.changed_hostname", "[{}] 主机名 {} → {}（基线 {}）"},
    {"inventory.changed_topo_type", "[{}] 拓扑结构 {} → {}（基线 {}）"},
    {"inventory.changed_gpu_count", "[{}] GPU数量 {} → {}（基线 {}）"},
    {"inventory.changed_gpu_model", "[{}] GPU型号 {} → {}（基线 {}）"},
    {"inventory.changed_vbios", "[{}] GPU VBIOS版本 {} → {}（基线 {}）"},
    {"inventory.changed_qora_version", "[{}] QORA版本 {} → {}（基线 {}）"},
    {"inventory.changed_nic_count", "[{}] RDMA网卡数量 {} → {}（基线 {}）"},
    {"inventory.changed_nic_rate", "[{}] RDMA网卡速率 {} → {}（基线 {}）"},
    {"inventory.changed_nic_firmware", "[{}] 网卡固件版本 {} → {}（基线 {}）"},
    {"inventory.changed_nic_driver", "[{}] 网卡驱动版本 {} → {}（基线 {}）"},
    {"inventory.changed_mtu", "[{}] 网卡MTU {} → {}（基线 {}）"},
    {"inventory.changed_locked_memory", "[{}] 锁页内存 {} → {}（基线 {}）"},
    {"inventory.changed_cpu_mode", "[{}] CPU模式 {} → {}（基线 {}）"},
    {"perf.regressed_ib_write", "[{}] ib_write {} 带宽 {} MB/s → {} MB/s，下降{}%（基线 {}）"},
    {"perf.regressed_gdr_send_bw", "[{}] gdr_send_bw {} 带宽 {} MB/s → {} MB/s，下降{}%（基线 {}）"},
    {"perf.regressed_vcoll_perf", "[{}] vcoll_perf 测试组{} 总线带宽 {} GB/s → {} GB/s，下降{}%（基线 {}）"},
    {"perf.regressed_p2p", "[{}] {} {} 带宽 {} GB/s → {} GB/s，下降{}%（基线 {}）"},
    // Slurm drain and undrain
    {"config.max_drain_share_invalid", "配置项slurm->max_drain_share的值{}不是0到1之间的数，按{}处理"},
    {"slurm.nodes_unreadable", "无法读取Slurm节点信息：{}"},
    {"slurm.node_unknown", "[{}] Slurm中没有对应的节点，未排空"},
    {"slurm.node_not_configured", "Slurm节点{}不在配置的节点中，未复查"},
    {"slurm.too_many_drains", "排空计划涉及{}个节点（共{}个），超过slurm->max_drain_share={}允许的比例，未排空任何节点"},
    {"slurm.drain_refused", "[{}] Slurm拒绝排空节点{}：{}"},
    {"slurm.resume_refused", "[{}] Slurm拒绝恢复节点{}：{}"},
    // Account and host list
    {"account.stdin_closed", "标准输入已关闭，无法读取账户信息"},
    {"account.user_unknown", "无法获取当前用户名: {}"},
    {"account.user_from_login", "配置获取用户账号失败，采用当前账号: {}"},
    {"account.user_invalid", "用户名{}不合法：须以小写字母或下划线开头，只含小写字母、数字、下划线和连字符，最长{}个字符"},
    {"account.user_empty", "用户名不能为空，请重新输入！"},
    {"account.password_missing", "从配置文件获取用户密码失败！"},
    {"account.password_empty", "密码不能为空，请重新输入！"},
    {"account.config_password_wrong", "配置文件中账户密码错误，请重新输入"},
    {"account.input_password_wrong", "输入账户密码错误，请重新输入"},
    {"account.password_attempts_used", "三次尝试密码均错误"},
    {"account.host_invalid", "IPv4地址不合法: {}"},
    {"account.host_pattern_invalid", "主机写法\"{}\"第{}个字符处有误：{}"},
    {"account.host_name_invalid", "主机名不合法: {}"},
    {"account.host_unresolved", "无法解析的主机名：{}"},
    {"account.hosts_share_address", "主机 {} 与 {} 解析为同一地址 {}"},
    {"account.login_failed", "ssh连接失败，失败原因：{}"},
    // Reachability and the environment block
    {"reach.failed", "{} 连接超时或失败！错误为：{}"},
    {"reach.account_host_unreachable", "[{}] 无法登录，改用下一个节点验证账户：{}"},
    {"reach.hosts_skipped", "节点{} {}，本次运行跳过，记为未检查；其余{}个节点继续"},
    {"reach.too_many_skipped", "{}个节点未能检查（共{}个），超过global->max_skip_share={}允许跳过的{}个节点，停止运行"},
    {"reach.host_key_changed", "[{}] SSH主机密钥与已记录的不同（节点重装或被冒充），拒绝连接。确认节点可信后运行 qk-vorn --forget_host_keys {} 忘记旧密钥"},
    {"env.qora_path_invalid", "QORA_PATH:{}, 不是有效的绝对路径（只允许字母、数字和 / . _ + -），请正确设置QORA_PATH"},
    {"env.qora_missing", "[{}] QORA_PATH:{}, 未找到QORA，请正确设置QORA_PATH"},
    {"env.set_failed", "[{}] 设置远程环境变量失败！错误为：{}"},
    {"env.set_slow", "[{}] 设置远程环境变量耗时较长[{}秒]，请检查原因！"},
    {"env.clear_failed", "[{}] 删除远程环境变量失败！错误为：{}"},
    {"env.set_no_answer", "[{}] 节点无响应，远程环境变量可能未设置！"},
    {"env.clear_slow", "[{}] 删除远程环境变量超时[{}秒]，请检查该节点~/.bashrc中的环境变量是否已删除！"},
    {"home.check_failed", "[{}] 检查家目录是否与其他节点共享失败！错误为：{}"},
    // Node preset
    {"preset.tool_missing", "[{}] 基础环境{}未安装！"},
    {"preset.sudo_not_set", "[{}] 配置免密sudo权限失败！"},
    {"preset.failed", "[{}] preset 配置环境失败！错误为：{}"},
    {"preset.sudo_failed", "[{}] pre_set 配置sudo权限失败！错误为：{}==========="},
    {"preset.name_invalid", "[{}] {} {} 不合法，不能用于远程命令！"},
    {"preset.sudo_unavailable", "节点{} 无法设置免密sudo,建议退出设置后重试。否则部分测试无法执行。"},
    // Compute-NIC discovery and inventory
    {"discovery.no_active_nic", "[{}] 当前环境无状态为Active的IB网卡"},
    {"discovery.nic_rate_high", "[{}] {} 网卡Rate超过{}，位置可能插错，请检查！"},
    {"discovery.nic_rate_low", "[{}] {} 网卡Rate为{}，低于{}，链路可能降速，未加入测试，请检查！"},
    {"discovery.port_not_active", "[{}] {} 端口状态 {}（物理状态 {}），未加入测试：请检查子网管理器"},
    {"discovery.failed", "[{}] _get_calc_ib_and_cluster执行失败！错误为：{}"},
    {"inventory.failed", "[{}] 生成拓扑失败！错误为：{}"},
    {"inventory.topo_type_unknown", "[{}] 获取节点拓扑类型失败"},
    // Pre-check: system items
    {"precheck.failed", "[{}] pre check 基础环境检查失败！错误为：{}"},
    {"precheck.tool_missing", "[{}] {}未安装，请检查环境！"},
    {"precheck.ib_info_unavailable", "[{}] 无法获取IB网卡信息，请在宿主机上重新运行，检查网络配置！"},
    {"precheck.tools_check_failed", "[{}] 安装软件检查失败"},
    {"precheck.sudo_not_passwordless", "[{}] 检测到未配置免密sudo，部分检查将跳过"},
    {"precheck.sudo_missing", "[{}] 检测到无sudo权限，部分检查将跳过"},
    {"precheck.video_group", "[{}] group检查异常： 用户<{}> 未加入 video group"},
    {"precheck.ssh_between_nodes", "[{}] --> [{}] 用户[{}]节点间免密ssh 检查失败!"},
    {"precheck.smmu_on", "[{}] 服务器配置异常： SMMU 未关闭"},
    {"precheck.iommu_on", "[{}] 服务器配置异常： IOMMU 未关闭"},
    {"precheck.pcie_acs_on", "[{}] 服务器配置异常： PCIe ACS 未关闭"},
    {"precheck.docker_vantor_conf", "[{}] docker内请查阅《参考集群部署指南》，检查是否需要映射/etc/vantor.conf！"},
    {"precheck.docker_pci_switch_link", "[{}] docker内请查阅《参考集群部署指南》，检查是否需要映射/opt/pci_switch_link！"},
    {"precheck.locked_memory_mismatch", "[{}] 当前系统配置锁页内存是 {}，需要设置为{}"},
    {"precheck.locked_memory_low", "[{}] 当前系统配置锁页内存是 {}，需要至少为{}"},
    {"cpu.not_performance", "[{}] CPU {} 模式不是性能模式"},
    {"cpu.check_failed", "[{}] CPU模式检查失败，失败原因：{}"},
    // Pre-check: GPU items
    {"gpu.check_failed", "[{}] GPU检查失败，失败原因：{}"},
    {"gpu.pcie_speed", "[{}] [{}] GPU PCIE速度异常，期望{}，实际{}GT/s"},
    {"gpu.pcie_width", "[{}] [{}] GPU PCIE宽度不匹配，期望{}，实际x{}"},
    {"gpu.vanlink_speed", "[{}] [{}] [{}] VANLK速度异常，期望{}，实际{}"},
    {"gpu.vanlink_port_count", "[{}] [{}] 使能的VANLINK端口数量不匹配，期望{}个，实际{}个"},
    {"gpu.vanlink_port_enabled", "[{}] [{}] [{}] VANLK port state异常，期望不使能，实际使能，"
                                 "可根据实际情况修改advanced_config.ini中vanlk_port_width字段"},
    {"gpu.vanlink_width", "[{}] [{}] [{}] VANLK宽度异常，期望{}，实际{}"},
    {"gpu.acs_on", "[{}] [{}] GPU ACS 未关闭"},
    {"gpu.acs_unreadable", "[{}] [{}] GPU ACS 状态无法读取，请以root权限执行lspci -vvv检查ACSCtl"},
    {"gpu.vbios_mismatch", "[{}] [{}] GPU VBIOS版本不一致，请检查topo下的GPU信息文件"},
    // Pre-check: NIC items
    {"nic.config_mismatch", "[{}] [{}] 网卡{}配置不一致，配置项为：{}，实际状态为：{}"},
    {"nic.driver_mismatch", "[{}] [{}] 网卡驱动版本不一致，请检查topo下的NIC信息文件"},
    {"nic.firmware_mismatch", "[{}] [{}] 网卡固件版本不一致，请检查topo下的NIC信息文件"},
    {"nic.link_down", "[{}] [{}] 网卡链接状态异常，请检查topo下的NIC信息文件"},
    {"nic.mrrs", "[{}] [{}] 网卡mrrs异常，[{}] mrrs is:{}, 请设置为256"},
    {"nic.max_payload", "[{}] [{}] 网卡MaxPayload异常，请检查topo下的NIC信息文件"},
    {"nic.driver_without_gda", "[{}] [{}] mlx驱动版本低于 24.07，当前不支持GDA 功能"},
    {"nic.inbox_driver_without_gda",
     "[{}] [{}] mlx驱动版本低于 24.07，当前不支持GDA 功能（驱动版本{}不是十进制版本号，按系统自带驱动计，视为低于 24.07）"},
    {"nic.driver_version_unknown", "[{}] [{}] mlx驱动版本{}不是十进制版本号，也不是系统内核版本{}，无法判断是否支持GDA 功能"},
    {"nic.broadcom_driver_too_new", "[{}] [{}] 有博通网卡，mlx驱动版本高于 24.07"},
    {"nic.mtu_low", "ifname:{}, mtu当前值为{}，小于9000，请设置为9000"},
    {"nic.bnxt_pfc", "Fail: 网卡 {} PFC({})配置检查 fail"},
    {"nic.bnxt_cnp", "Fail: 网卡 {} CNP({}) DSCP({}) 配置检查 Fail"},
    {"nic.bnxt_roce", "Fail: 网卡 {} RoCE({}) DSCP({}) 配置检查 fail"},
    // Cross-node comparisons
    {"compare.topo", "有节点的拓扑结构不相同，详情查看~/inspector_logs/detailed_info文件！"},
    {"compare.hostname", "有节点的主机名不唯一，详情查看~/inspector_logs/detailed_info文件！"},
    {"compare.qora_version", "有节点的QORA版本不相同，详情查看~/inspector_logs/detailed_info文件！"},
    {"compare.nic_driver", "有节点的网卡驱动版本不相同，详情查看~/inspector_logs/detailed_info文件！"},
    {"compare.nic_firmware", "有节点的网卡固件版本不相同，详情查看~/inspector_logs/detailed_info文件！"},
    {"compare.unread", "有节点的{}未能读取，无法比较，详情查看~/inspector_logs/detailed_info文件！"},
    {"compare.nic_topo_unreadable", "[{}] 网卡topo文件{}不存在或无法读取，无法判断网卡topo一致性"},
    {"compare.nic_topo", "{}和{}{}不一致，详情查看~/inspector_logs/{{ip}}/topo/TOPO_NIC文件！"},
    // Inventory facts whose value differs between hosts, a majority or a tie in one template; before
    // the comparisons' odd-one-out rows, whose wider templates would take them too
    {"inventory.odd_gpu_count", "GPU数量 {}：{}（{}）"},
    {"inventory.odd_gpu_model", "GPU型号 {}：{}（{}）"},
    {"inventory.odd_vbios", "GPU VBIOS版本 {}：{}（{}）"},
    {"inventory.odd_nic_count", "RDMA网卡数量 {}：{}（{}）"},
    {"inventory.odd_nic_rate", "RDMA网卡速率 {}：{}（{}）"},
    {"inventory.odd_mtu", "网卡MTU {}：{}（{}）"},
    {"inventory.odd_locked_memory", "锁页内存 {}：{}（{}）"},
    {"inventory.odd_cpu_mode", "CPU模式 {}：{}（{}）"},
    {"compare.odd_value", "{} {}：{}（多数{}个节点为 {}）"},
    {"compare.tied_value", "{} {}：{}（无多数，各值节点数相同）"},
    {"compare.shared_value", "{} {} 重复：{}"},
    // Kernel log watch
    {"dmesg.prepare_failed", "[{}] _prepare_collect_dmesg执行失败！错误为：{}"},
    {"dmesg.collect_failed", "[{}] _collect_dmesg执行失败！错误为：{}"},
    {"dmesg.file_missing", "[{}] dmesg文件不存在"},
    {"dmesg.link_flap", "[{}] {}连接异常，请检查"},
    // Performance tests: the frame and what every test shares
    {"test.unsupported", "{}是不支持的测试！请重试"},
    {"test.create_failed", "创建测试实例[{}]时出错!{}\n传入参数为：()\n传入关键字参数为：{}"},
    {"test.config_missing", "配置项{}->{}未设置，测试无法进行"},
    {"test.config_not_integer", "配置项{}->{}的值{}不是整数，测试无法进行"},
    {"test.config_not_number", "配置项{}->{}的值{}不是数字，测试无法进行"},
    {"test.config_not_positive", "配置项{}->{}的值{}不是正整数，测试无法进行"},
    {"test.config_too_large", "配置项{}->{}的值{}过大，测试无法进行"},
    {"test.config_not_d2d_list", "配置项{}->{}的值{}不是7个以逗号分隔的整数，测试无法进行"},
    {"test.config_bad_time_limit", "配置项{}->to_limit的值{}不是有效的数字，测试无法进行"},
    {"test.rdma_device_missing", "未找到 {} 的RDMA Active device！请检查{}/detailed_info日志文件！"
                                 "并确认是否进行了基础测试中的[网卡检查]项。"},
    {"test.write_failed", "写入{}失败"},
    {"test.session_timeout", "节点在{}秒内没有应答{}"},
    {"test.session_ended", "与节点的SSH连接已断开{}"},
    // Automatic diagnosis (before the tests it runs: a group's error text may hold their wording)
    {"auto_test.group_error", "{} 测试出错：{}"},
    {"auto_test.faulty_host", "[{}] 自动诊断判定该节点故障：它与正常节点同组的vcoll_perf测试失败"},
    {"auto_test.faulty_link", "{} 间链路故障：两节点各自与正常节点同组测试通过，两者同组测试失败"},
    {"auto_test.host_or_link_unknown", "{} 同组vcoll_perf测试失败，没有已知正常的节点，无法区分节点故障与链路故障"},
    {"auto_test.nothing_cleared", "自动诊断未能排除任何节点：没有一组vcoll_perf测试通过，{}个互不重叠的两节点组均失败，"
                                  "故障不在单个节点或单条链路上"},
    {"auto_test.fault_not_located", "自动诊断未能定位故障：少于{}个节点的组测试均通过，故障需要至少{}个节点同组才出现，"
                                    "失败的最小组为{}"},
    {"auto_test.group_network_error", "{} 间网络异常"},
    {"auto_test.group_ib_write_error", "{} 间IB测试异常"},
    {"auto_test.no_fault_found", "未检查出集群之间的错误，请检查交换机配置"},
    {"auto_test.p2p_s_failed", "p2p多节点测试失败"},
    {"auto_test.p2p_s_inconclusive", "p2p多节点测试没有得出结论"},
    {"auto_test.cable_check_failed", "节点连接检查失败"},
    {"auto_test.cable_unexpected", "{}, 状态和预期不一致, 预期为{}"},
    {"auto_test.p2p_not_started", "[{}] 测试没有正常启动，详情请查看日志: {}"},
    {"auto_test.p2p_failed", "请检查测试日志"},
    // Ping test
    {"ping.rdma_ip_missing", "未找到 {} 的RoCE IP！请检查{}/detailed_info日志文件！并确认是否进行了基础测试中的[网卡检查]项。"},
    {"ping.pair_failed", "{}到{}的ping测试失败，请检查防火墙或网络链路！"},
    // RDMA write bandwidth test
    {"ib_write.threshold_unknown", "未找到 {} 的RDMA bandwidth记录，无法得出带宽阈值，阈值按0处理"},
    {"p2p.tool_missing", "[{}] 未找到可执行文件 {}！"},  // the P2P wording first: the next row matches it too
    {"ib_write.tool_missing", "[{}] 未找到可执行文件{}"},
    {"ib_write.command_failed", "[{}] 执行 {}, 结果是 {}"},
    {"ib_write.pair_failed", "{} Failed: {}\n可查看日志文件检查原因：\n{}"},
    {"ib_write.pair_error", "通信异常:{} 报错{}"},
    {"ib_write.pair_without_result", "通信异常:{}请手动检查环境!"},
    {"ib_write.pair_slow", "带宽异常:{} MB (小于{} MB)"},
    {"ib_write.analysis_failed", "有节点检查ib_write测试结果失败，请检查日志"},
    // GPU-direct send bandwidth test
    {"gdr_send_bw.without_sudo", "没有sudo权限，未能找到激活的ib网卡，测试跳过"},
    {"gdr_send_bw.single_host", "检测到仅 {} 个节点，无需执行本测试!"},
    {"gdr_send_bw.tool_missing", "{} 或 {} 上未找到 {}"},
    {"gdr_send_bw.rate_not_integer", "RDMA bandwidth记录的值{}不是整数，测试无法进行"},
    {"gdr_send_bw.abnormal", "{} 测试异常:{}"},
    {"gdr_send_bw.slow", "{} 带宽异常:{} \t bandwidth: {} MB"},
    // Collective-library performance test
    {"vcoll.mpirun_missing", "{}上未找到mpirun"},
    {"vcoll.launcher_refused", "{}上的mpirun拒绝了启动命令，没有进程启动：{}"},
    {"vcoll.tool_missing", "{}上未找到{}"},
    {"vcoll.net_mask_invalid", "IP/net_mask配置错误，请检查配置文件！{}"},
    {"vcoll.group_failed", "{}上测试组{}失败，请检查{}"},
    {"vcoll.timeout", "[{}]vcoll_perf执行失败， 原因：任务超时 {} sec"},
    {"vcoll.data_invalid", "[{}]vcoll_perf执行失败， 数据校验错误"},
    {"vcoll.failed", "[{}] vcoll_perf执行失败，请检查日志：{}！"},
    {"vcoll.no_bandwidth", "在{}的测试中未能获取到有效带宽，请检查日志：{}！"},
    {"vcoll.bandwidth_low", "vcoll_perf带宽值({}GB/s)小于设定下限({}GB/s)！更多信息请查看{} [FAIL]"},
    // Intra-node P2P test
    {"p2p.not_run", "[{}] p2p测试失败，没有正常执行！"},
    {"p2p.log_unreadable", "[{}] 分析p2p测试结果失败！日志文件{}不存在或无法读取"},
    {"p2p.analysis_failed", "[{}] 分析p2p测试结果失败！{}"},
    {"p2p.bandwidth_low", "[{}] 有设备带宽不满足配置文件要求，请检查日志！"},
    {"p2p.d2h_low", "[{}] D2H带宽测试失败，GPU{} -> CPU{} 带宽 {} < {}"},
    {"p2p.d2d_low", "[{}] D2D带宽测试失败，GPU{} -> GPU{} [distance:{}]带宽 {} < {}"},
    // Super-node P2P test
    {"p2p_s.failed", "p2p_s测试失败：{}"},
    {"p2p_s.too_few_hosts", "测试节点数量需要至少为2"},
    {"p2p_s.ip_gaps", "发现IP地址不连续:"},
    {"p2p_s.ip_not_contiguous", "发现IP地址不连续"},
    {"p2p_s.ip_missing", "在 {} 和 {} 之间缺失IP: {}"},
    {"p2p_s.ip_range_missing", "在 {} 和 {} 之间缺失 {} 个IP，从 {} 到 {}"},
    {"p2p_s.not_started", "测试没有正常启动，详情请查看日志: {}"},
    {"p2p_s.data_error", "{} 数据校验错误"},
    {"p2p_s.bandwidth_low", "{} 带宽过低，阈值：{} 实际：{}"},
    // Figures far below the fleet's median
    {"perf.outlier_ib_write", "[{}] ib_write {} 带宽 {} MB/s，低于集群中位数 {} MB/s 的 {}%（离群，涉及{}个主机对）"},
    {"perf.outlier_gdr_send_bw", "[{}] gdr_send_bw 带宽 {} MB/s，低于集群中位数 {} MB/s 的 {}%（离群）"},
    {"perf.outlier_vcoll_perf", "[{}] vcoll_perf 测试组{} 总线带宽 {} GB/s，低于各组中位数 {} GB/s 的 {}%（离群）"},
    {"perf.outlier_p2p", "[{}] {} {} 带宽 {} GB/s，低于集群中位数 {} GB/s 的 {}%（离群）"},
};
// clang-format on

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const std::vector<std::unique_ptr<PcreRegex>> &compiled_table() {
    static const auto compiled = [] {
        std::vector<std::unique_ptr<PcreRegex>> out;
        for (const auto &row : kTable)
            out.push_back(std::make_unique<PcreRegex>(template_pattern(row.message_template)));
        return out;
    }();
    return compiled;
}

}  // namespace

std::span<const Check_Id> check_id_table() {
    return kTable;
}

std::string template_pattern(std::string_view message_template) {
    std::string pattern = "(?s)\\A";
    for (std::size_t i = 0; i < message_template.size(); ++i) {
        const char c = message_template[i];
        if ((c == '{' || c == '}') && i + 1 < message_template.size() && message_template[i + 1] == c) {
            pattern += '\\';
            pattern += c;
            ++i;
        } else if (c == '{' && message_template.find('}', i) != std::string_view::npos) {
            pattern += ".*?";
            i = message_template.find('}', i);
        } else {
            // A backslash before any ASCII character that is not a letter or digit makes it literal;
            // letters, digits and the bytes of other characters match themselves.
            if (static_cast<unsigned char>(c) < 0x80 && !is_ascii_alnum(c)) pattern += '\\';
            pattern += c;
        }
    }
    return pattern + "\\z";
}

std::string_view check_id(std::string_view message) {
    const auto &compiled = compiled_table();
    for (std::size_t i = 0; i < compiled.size(); ++i)
        if (compiled[i]->contains_match(message)) return kTable[i].id;
    return OTHER_CHECK_ID;
}
