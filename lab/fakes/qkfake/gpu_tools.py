"""The GPU software stack's own tools: qk-smi (plain, topo -m, topo -n) and the topology probe."""
import sys

from . import model, state, topology

LEGEND = """Legend:

  X    = Self
  SYS  = Connection traversing PCIe as well as the SMP interconnect between NUMA nodes
  NODE = Connection traversing PCIe as well as the interconnect between PCIe Host Bridges within a NUMA node
  PHB  = Connection traversing PCIe as well as a PCIe Host Bridge (typically the CPU)
  PXB  = Connection traversing multiple PCIe bridges (without traversing the PCIe Host Bridge)
  PIX  = Connection traversing at most a single PCIe bridge
  QK   = Connection traversing a bonded set of VANLK links
"""


def _versions():
    return (state.get("smi_version", "2.4.1").strip(), state.get("kmd_version", "6.3.12").strip(),
            state.get("qora_version", "2.5.1").strip())


def _summary(node):
    smi, kmd, qora = _versions()
    rule = "=" * 78
    vbios = node.gpus[0].vbios if node.gpus else "N/A"
    out = ["=" * 31 + " QK-SMI %s " % smi + "=" * 32,
           "Kernel Mode Driver Version: %s" % kmd,
           "QORA Version: %s" % qora,
           "BIOS Version: %s" % vbios,
           rule,
           "%-4s %-12s %-14s %-6s %-7s %-19s %s" % ("GPU", "Name", "Bus-Id", "Temp", "Power", "Memory-Usage", "XCU%"),
           rule]
    for gpu in node.gpus:
        out.append("%-4d %-12s %-14s %-6s %-7s %-19s %s" % (
            gpu.index, node.gpu_name, gpu.pci.addr, "%dC" % (34 + gpu.index % 5), "%dW" % (88 + gpu.index % 7),
            "512MiB / 65536MiB", "0%"))
    if not node.gpus:
        out.append("No devices were found")
    out += [rule, "Processes:", "  No running processes found", rule]
    return "\n".join(out)


def _matrix(node, with_nics):
    gpus = node.gpus
    nics = sorted(node.nics, key=lambda n: n.pci.addr) if with_nics else []
    cols = ["GPU%d" % g.index for g in gpus] + ["NIC%d" % i for i in range(len(nics))]
    lines = ["%-8s" % "" + "".join(" %-7s" % c for c in cols) + "CPU Affinity    NUMA Affinity"]
    for g in gpus:
        cells = [topology.gpu_distance(node, g, h) for h in gpus] + [topology.pci_distance(g.pci, n.pci) for n in nics]
        lines.append("%-8s" % ("GPU%d" % g.index) + "".join(" %-7s" % c for c in cells)
                     + "%-16s%d" % (topology.cpu_affinity(node, g.pci.numa), g.pci.numa))
    for i, n in enumerate(nics):
        cells = [topology.pci_distance(n.pci, g.pci) for g in gpus] + [topology.pci_distance(n.pci, m.pci) for m in nics]
        lines.append("%-8s" % ("NIC%d" % i) + "".join(" %-7s" % c for c in cells))
    out = "\n".join(line.rstrip() for line in lines) + "\n\n" + LEGEND
    if nics:
        out += "\nNIC Legend:\n\n" + "\n".join("  NIC%d: %s" % (i, n.ibdev) for i, n in enumerate(nics)) + "\n"
    return out.rstrip("\n")


def qk_smi(argv):
    node = model.build()
    if not argv:
        print(_summary(node))
        return 0
    if argv[0] == "topo" and len(argv) == 2 and argv[1] in ("-m", "-n"):
        print(_matrix(node, argv[1] == "-n"))
        return 0
    if argv[0] in ("-h", "--help"):
        print("usage: qk-smi [topo -m | topo -n]")
        return 0
    print("qk-smi: unknown option: %s\nusage: qk-smi [topo -m | topo -n]" % " ".join(argv), file=sys.stderr)
    return 2


def topo_check(argv):
    mode = state.get("topo_check", "ok").strip()
    if mode == "fail":
        print("topo_check: cannot open /dev/vantor0: No such device", file=sys.stderr)
        return 1
    if mode == "garbage":
        print("topo_check: topology unknown")
        return 0
    node = model.build()
    print("Found %d GPU(s), %d switch(es)" % (len(node.gpus), len(node.switches)))
    print("PcieTopo:%s, ClusterType:%s" % (state.get("topo_pcie_code", "1").strip(),
                                         state.get("topo_cluster_code", "0").strip()))
    return 0
