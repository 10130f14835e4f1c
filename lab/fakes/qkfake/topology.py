"""Topology labels between GPUs and NICs, as the GPU management tool prints them."""
from . import state


def pci_distance(a, b):
    """Topology label between two PCI devices, as the GPU management tool prints it."""
    if a.addr == b.addr:
        return "X"
    if len(a.chain) > 1 and len(b.chain) > 1 and a.chain[1] == b.chain[1]:
        return "PIX"  # below one switch
    if a.root_bus == b.root_bus:
        return "PHB"
    return "NODE" if a.numa == b.numa else "SYS"


def gpu_distance(node, a, b):
    """Label between two GPUs: the GPU link joins them all unless it is switched off."""
    if a.index == b.index:
        return "X"
    return "QK" if state.get("gpu_link", "1").strip() != "0" else pci_distance(a.pci, b.pci)


def cpu_affinity(node, numa):
    """CPUs of a NUMA node, as a range ('0-7')."""
    count = max(1, state.get_int("cpu_count", 16))
    per = max(1, count // node.numa_nodes)
    return "%d-%d" % (numa * per, numa * per + per - 1)
