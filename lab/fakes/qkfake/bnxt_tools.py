"""Broadcom's NIC tools: bnxtlist and niccli (three command syntaxes, by version)."""
import os
import sys

from . import links, model, state

NICCLI_VERSIONS = {"231": "231.0.147.0", "233": "233.0.196.0", "234": "234.1.124.0"}
# version -> (PCI option, QoS query words)
NICCLI_SYNTAX = {"231": ("-pci", ["get_qos"]), "233": ("-pci", ["getqos"]), "234": ("--pci", ["qos", "--ets", "--show"])}


def _bnxt(node):
    return [n for n in sorted(node.nics, key=lambda n: n.pci.addr) if n.vendor == "bnxt"]


def bnxtlist(argv):
    node = model.build()
    rule = "-" * 100
    out = [rule, " %-3s | %-12s | %-8s | %-9s | %-17s | %-16s | %s" % (
        "Idx", "PCIe Address", "RoCE Dev", "Interface", "MAC Address", "PN", "Link"), rule]
    for i, nic in enumerate(_bnxt(node), 1):
        up = links.link_up(nic)
        out.append(" %-3d | %s | %s | %s | 00:0a:f7:%02x:%02x:%02x | %s | %s" % (
            i, nic.pci.addr, nic.ibdev, nic.netdev, node.ident.index, i, 0x10 + i, "BCM957508-P2100G",
            "Up %dG" % nic.rate if up else "Down"))
    print("\n".join(out))
    return 0


def _version():
    v = state.get("niccli_version", "231").strip()
    return v if v in NICCLI_VERSIONS else "231"


def _qos_dump(version, nic):
    roce_prio = state.get("bnxt_roce_prio", "3").strip()
    roce_dscp = state.get("bnxt_roce_dscp", "26").strip()
    cnp_prio = state.get("bnxt_cnp_prio", "7").strip()
    cnp_dscp = state.get("bnxt_cnp_dscp", "48").strip()
    pfc = " ".join(state.words("bnxt_pfc_prios", roce_prio))
    title = "QoS configuration of %s (%s)" % (nic.pci.addr, nic.ibdev) if version == "234" else None
    out = [title] if title else []
    out += ["IEEE 8021QAZ ETS Configuration TLV:",
            "\t PRIO_MAP: 0:0 1:0 2:0 3:1 4:0 5:0 6:0 7:2 ",
            "\t TC Bandwidth: 50% 50% 0% ",
            "\t TSA_MAP: 0:ets 1:ets 2:strict ",
            "IEEE 8021QAZ PFC TLV:",
            "\t PFC enabled: %s " % pfc,
            "IEEE 8021QAZ APP TLV:"]
    for i, (prio, dscp) in enumerate(((cnp_prio, cnp_dscp), (roce_prio, roce_dscp))):
        out += ["\t APP#%d:" % i, "\t  Priority: %s" % prio, "\t  Sel: 5", "\t  DSCP: %s" % dscp, ""]
    out.append("TC Rate Limit: 100% 100% 100% 0% 0% 0% 0% 0% ")
    return out


def niccli(argv):
    version = _version()
    full = NICCLI_VERSIONS[version]
    if not argv or argv[0] in ("help", "-h", "--help"):
        print("Broadcom NIC CLI v%s - Copyright (c) 2017-2025 Broadcom Inc.\n"
              "Usage: niccli %s <bdf> <command> [options]\n"
              "Commands: list, show, %s, ..." % (full, NICCLI_SYNTAX[version][0], " ".join(NICCLI_SYNTAX[version][1])))
        return 0
    if argv[0] in ("-v", "--version"):
        print("niccli v%s" % full)
        return 0
    if os.geteuid() != 0:
        print("niccli: this application must be run with root privileges", file=sys.stderr)
        return 1
    node = model.build()
    if argv[0] in ("--list", "-list", "list"):
        for i, nic in enumerate(_bnxt(node), 1):
            print("%d) BCM57508 NetXtreme-E (Adp#%d Port#1) [%s] (%s)" % (i, i, nic.pci.addr, nic.netdev))
        return 0
    opt, query = NICCLI_SYNTAX[version]
    if len(argv) < 3 or argv[0] != opt or argv[2:] != query:
        print("ERROR: Invalid command or option: %s" % " ".join(argv), file=sys.stderr)
        return 1
    nic = node.nic_by_addr(argv[1])
    if nic is None or nic.vendor != "bnxt":
        print("ERROR: No Broadcom device found at %s" % argv[1], file=sys.stderr)
        return 1
    print("\n".join(_qos_dump(version, nic)))
    return 0
