"""Entry of every fake tool: the program name chooses the tool."""
import os
import sys


def _tools():
    from . import bnxt_tools, gpu_tools, kmsg, nic_tools, pci_tools, render
    table = {
        "qk-smi": gpu_tools.qk_smi, "topo_check": gpu_tools.topo_check,
        "lspci": pci_tools.lspci, "dmidecode": pci_tools.dmidecode,
        "ibstat": nic_tools.ibstat, "ibv_devices": nic_tools.ibv_devices, "ibdev2netdev": nic_tools.ibdev2netdev,
        "mst": nic_tools.mst, "mlnx_qos": nic_tools.mlnx_qos, "ethtool": nic_tools.ethtool,
        "modinfo": nic_tools.modinfo, "bnxtlist": bnxt_tools.bnxtlist, "niccli": bnxt_tools.niccli,
        "dmesg": kmsg.dmesg, "kmsg-append": kmsg.kmsg_append_cmd, "qkfake-render": render.main,
    }
    return table


def _late(module, func):
    """Tools whose modules are imported only when they run (they are larger)."""
    def run(argv):
        mod = __import__("qkfake." + module, fromlist=[func])
        return getattr(mod, func)(argv)
    return run


LATE = {
    "ib_write_bw": ("perftest", "ib_write_bw"), "ib_send_bw": ("perftest", "ib_send_bw"),
    "mpirun": ("mpi", "mpirun"), "qkfake-mpi-probe": ("cluster", "probe"),
    "qkbench": ("p2p", "qkbench"), "p2p_test.sh": ("p2p", "p2p_script"),
    "supernode_p2p.sh": ("p2p", "supernode_script"),
}
COLLECTIVES = ("all_reduce_perf", "all_gather_perf", "reduce_scatter_perf", "alltoall_perf", "broadcast_perf")


def main():
    name = os.path.basename(sys.argv[0])
    argv = sys.argv[1:]
    if name == "qkfake" and argv:  # qkfake TOOL ARGS...
        name, argv = argv[0], argv[1:]
    if name in LATE:
        tool = _late(*LATE[name])
    elif name in COLLECTIVES:
        tool = _late("mpi", "collective")
    else:
        tool = _tools().get(name)
    if tool is None:
        print("qkfake: unknown tool '%s'" % name, file=sys.stderr)
        return 127
    from . import faults
    faults.apply(name)
    try:
        return tool(argv) or 0
    except BrokenPipeError:
        return 0
    except KeyboardInterrupt:
        return 130
