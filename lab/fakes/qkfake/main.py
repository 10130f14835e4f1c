"""Entry of every fake tool: the program name chooses the tool."""
import os
import sys


# Tool name -> (module, function). Only the running tool's module is imported: every call of a
# fake starts an interpreter, and importing all of them cost more than most tools' own work.
TOOLS = {
    "qk-smi": ("gpu_tools", "qk_smi"), "topo_check": ("gpu_tools", "topo_check"),
    "lspci": ("pci_tools", "lspci"), "dmidecode": ("pci_tools", "dmidecode"),
    "ibstat": ("nic_tools", "ibstat"), "ibv_devices": ("nic_tools", "ibv_devices"),
    "ibdev2netdev": ("nic_tools", "ibdev2netdev"), "mst": ("nic_tools", "mst"),
    "mlnx_qos": ("nic_tools", "mlnx_qos"), "ethtool": ("nic_tools", "ethtool"),
    "modinfo": ("nic_tools", "modinfo"), "bnxtlist": ("bnxt_tools", "bnxtlist"),
    "niccli": ("bnxt_tools", "niccli"), "dmesg": ("kmsg", "dmesg"),
    "kmsg-append": ("kmsg", "kmsg_append_cmd"), "qkfake-render": ("render", "main"),
    "ib_write_bw": ("perftest", "ib_write_bw"), "ib_send_bw": ("perftest", "ib_send_bw"),
    "mpirun": ("mpi", "mpirun"), "qkfake-mpi-probe": ("cluster", "probe"),
    "qkbench": ("p2p", "qkbench"), "p2p_test.sh": ("p2p", "p2p_script"),
    "supernode_p2p.sh": ("p2p", "supernode_script"), "qkfake-server": ("server", "serve"),
    "ifconfig": ("net_tools", "ifconfig"),
}
COLLECTIVES = ("all_reduce_perf", "all_gather_perf", "reduce_scatter_perf", "alltoall_perf", "broadcast_perf")


def resolve(name):
    """The function of tool NAME, or None for an unknown tool."""
    where = TOOLS.get(name) or (("mpi", "collective") if name in COLLECTIVES else None)
    if where is None:
        return None
    module, func = where
    return getattr(__import__("qkfake." + module, fromlist=[func]), func)


def replayed(name):
    """The capture that `qklab replay` put in place of tool NAME's output, or None."""
    from . import state
    try:
        with open(os.path.join(state.run_dir(), "replay", name), "rb") as f:
            return f.read()
    except OSError:
        return None


def run(name, argv):
    """Runs tool NAME with its arguments after acting out its fault; returns the exit status. A
    replayed tool prints its capture as it is, whatever the arguments and the state."""
    tool = resolve(name)
    if tool is None:
        print("qkfake: unknown tool '%s'" % name, file=sys.stderr)
        return 127
    capture = replayed(name)
    if capture is not None:
        try:
            sys.stdout.flush()
            sys.stdout.buffer.write(capture)
            sys.stdout.buffer.flush()
        except BrokenPipeError:
            pass
        return 0
    from . import faults
    faults.apply(name)
    try:
        return tool(argv) or 0
    except BrokenPipeError:
        return 0
    except KeyboardInterrupt:
        return 130


def main():
    name = os.path.basename(sys.argv[0])
    argv = sys.argv[1:]
    if name == "qkfake" and argv:  # qkfake TOOL ARGS...
        name, argv = argv[0], argv[1:]
    return run(name, argv)
