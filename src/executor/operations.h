// The per-host operations of Multi_Executor, by the command name a phase passes to it.
// Each line declares the method in Multi_Executor and enters it in the lookup table of `run`;
// adding an operation is one line here plus the method's definition in its own file.
// Deliberately without include guard: multi_executor.h and multi_executor.cpp include it
// with their own definition of QK_OPERATION.
//
//           command name      method (bool method(const std::string &host))
QK_OPERATION("run_env_check", _run_env_check)
QK_OPERATION("pre_set", _try_preset_env)
QK_OPERATION("pre_check", _try_pre_check)
QK_OPERATION("dmesg_prepare", _prepare_collect_dmesg)
QK_OPERATION("dmesg_collect", _collect_dmesg)
QK_OPERATION("analyse_dmesg", _analyse_dmesg)
QK_OPERATION("get_cluster_ib_hca", _get_calc_ib_and_cluster)
