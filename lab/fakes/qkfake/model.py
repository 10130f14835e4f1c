"""One node's simulated hardware, computed from its state: GPUs, PCIe switches, RDMA NICs and
their PCI tree. Every fake tool and the fake /sys render from this one model, so all views agree.

PCI layout: switch k hangs below its own root complex pci0000:RB, root port RB:01.0, upstream
port (RB+1):00.0, downstream ports (RB+2):DD.0, and its endpoints on buses RB+3+DD. GPUs are
spread evenly over the switches (first half of the switches on NUMA node 0); compute NICs sit
behind switches too unless placed on a root port of their own ("cpu"); fast NICs outside the
switches and the management NIC follow on root ports of their own.
"""
import os

from . import state

VENDOR_GPU = "0x7c5e"
VENDOR_MLX = "0x15b3"
VENDOR_BNXT = "0x14e4"

# model -> (PCI device id, marketing name, default function count, GPU-link ports)
GPU_MODELS = {
    "plain": ("0x0b08", "VX-8 PCIe", 8, 7),
    "oam": ("0x0b10", "VX-8 OAM", 8, 7),
    "kv71": ("0x0b12", "KV71", 8, 4),
    "kv72": ("0x0b20", "KV72", 16, 3),
    "kv73": ("0x0b28", "KV73", 16, 4),
}
NIC_KINDS = {
    # vendor -> (vendor id, device id, lspci name, CA type)
    "mlx": (VENDOR_MLX, "0x1021", "Mellanox Technologies MT2910 Family [ConnectX-7]", "MT4129"),
    "bnxt": (VENDOR_BNXT, "0x1750", "Broadcom Inc. and subsidiaries BCM57508 NetXtreme-E 10Gb/25Gb/40Gb/50Gb/100Gb/200Gb Ethernet", "BCM57508"),
}
MGMT_KIND = (VENDOR_MLX, "0x101f", "Mellanox Technologies MT2894 Family [ConnectX-6 Lx]", "MT4127")
SWITCH_NAME = "PCI bridge: Broadcom / LSI PEX890xx PCIe Gen 5 Switch (rev b0)"
ROOT_NAME = "PCI bridge: Intel Corporation Device 352a (rev 04)"


class PciDev:
    def __init__(self, addr, parent, numa, kind):
        self.addr = addr
        self.chain = (parent.chain if parent else []) + [addr]
        self.root_bus = parent.root_bus if parent else "pci" + addr[:7]
        self.numa = numa
        self.kind = kind  # root, upstream, downstream, gpu, nic
        self.vendor = self.device = self.name = self.driver = ""
        self.slot = 0
        self.speed, self.width = 32, 16  # current link
        self.max_speed, self.max_width = 32, 16
        self.acs = None  # None: no ACS capability; else source validation on/off
        self.vpd = "none"  # Vital Product Data capability: none, ok, unreadable
        self.mrrs, self.payload = 512, 256

    @property
    def short(self):
        return self.addr[5:]

    def sysfs_path(self):
        """Path below /sys/devices."""
        return "/".join([self.root_bus] + self.chain)


class Gpu:
    def __init__(self, index, pci):
        self.index, self.pci = index, pci
        self.vbios = ""
        self.ports = []  # (port number, speed, width)


class Nic:
    def __init__(self, role, vendor, pci, netdev):
        self.role = role  # compute, extra, mgmt
        self.vendor = vendor  # mlx, bnxt
        self.pci, self.netdev = pci, netdev
        self.ibdev = ""
        self.rate = 200
        self.link_layer = "Ethernet"
        self.link = "auto"  # auto: the real interface's state
        self.port_state = "auto"  # auto: Active or Down with the link; else a fixed state (links.py)
        self.spare_port = "none"  # none, after or before: a second port without a cable
        self.ca_type = ""
        self.guid = ""
        self.drv_version = self.fw_version = ""
        self.pfc = "0,0,0,1,0,0,0,0"
        self.traffic_class = ""
        self.ecn_np = self.ecn_rp = "1"
        self.cnp_dscp = "48"


class Node:
    """The whole node; build() fills it from the state."""

    def __init__(self):
        self.ident = state.Identity()
        self.gpu_model = "plain"
        self.gpu_device, self.gpu_name = GPU_MODELS["plain"][:2]
        self.gpus, self.nics, self.switches, self.devices = [], [], [], []
        self.numa_nodes = 2

    def gpu_by_addr(self, addr):
        return next((g for g in self.gpus if g.pci.addr == addr), None)

    def device(self, addr):
        """A device by full or short address."""
        for d in self.devices:
            if addr in (d.addr, d.short):
                return d
        return None

    def nic_by_ibdev(self, name):
        return next((n for n in self.nics if n.ibdev == name), None)

    def nic_by_netdev(self, name):
        return next((n for n in self.nics if n.netdev == name), None)

    def nic_by_addr(self, addr):
        return next((n for n in self.nics if addr in (n.pci.addr, n.pci.short)), None)


def _bus(b, dev=0, fn=0):
    return "0000:%02x:%02x.%x" % (b, dev, fn)


def _root(node, bus, numa):
    """A root complex with one root port; returns the port."""
    port = PciDev(_bus(bus, 1), None, numa, "root")
    port.root_bus = "pci0000:%02x" % bus
    port.vendor, port.device, port.name = "0x8086", "0x352a", ROOT_NAME
    node.devices.append(port)
    return port


def _endpoint(node, bus, parent, numa, kind):
    dev = PciDev(_bus(bus), parent, numa, kind)
    node.devices.append(dev)
    return dev


def _gpu_count(model):
    value = state.get("gpu_count", "auto").strip()
    return min(64, int(value)) if value.isdigit() else GPU_MODELS[model][2]


def _placements(n, switches):
    words = state.per_index("nic_placement", n, "auto")
    out = []
    for k, word in enumerate(words):
        if word == "cpu" and out.count(None) < 6:  # six root ports for NICs outside the switches
            out.append(None)
        elif word.startswith("sw") and word[2:].isdigit() and int(word[2:]) < switches:
            out.append(int(word[2:]))
        else:  # auto: spread over the switches, one NUMA half after the other
            out.append((k * switches // n) % switches if n <= switches else k % switches)
    return out


def build():
    node = Node()
    model = state.get("gpu_model", "plain").strip().lower()
    node.gpu_model = model if model in GPU_MODELS else "plain"
    node.gpu_device, node.gpu_name, _, default_ports = GPU_MODELS[node.gpu_model]
    n_gpu = _gpu_count(node.gpu_model)
    n_sw = max(1, min(8, state.get_int("pcie_switches", 4)))
    node.numa_nodes = max(1, min(8, state.get_int("numa_nodes", 2)))
    ifs = state.compute_ifs()
    placement = _placements(len(ifs), n_sw)

    # Switches with their GPUs, then the compute NICs placed behind them.
    per_sw = [[] for _ in range(n_sw)]
    for g in range(n_gpu):
        per_sw[g * n_sw // max(n_gpu, 1)].append(g)
    gpu_pci = {}
    nic_pci = {}
    slot = 1
    for s in range(n_sw):
        numa = s * node.numa_nodes // n_sw
        rb = 0x10 + 0x18 * s
        root = _root(node, rb, numa)
        up = PciDev(_bus(rb + 1), root, numa, "upstream")
        up.vendor, up.device, up.name = "0x1000", "0xc030", SWITCH_NAME
        node.devices.append(up)
        node.switches.append(up)
        members = [("gpu", g) for g in per_sw[s]] + [("nic", k) for k, p in enumerate(placement) if p == s]
        for d, (kind, idx) in enumerate(members):
            down = PciDev(_bus(rb + 2, d), up, numa, "downstream")
            down.vendor, down.device, down.name = up.vendor, up.device, SWITCH_NAME
            node.devices.append(down)
            ep = _endpoint(node, rb + 3 + d, down, numa, kind)
            ep.slot = slot
            slot += 1
            (gpu_pci if kind == "gpu" else nic_pci)[idx] = ep

    # NICs on root ports of their own: compute NICs placed "cpu", extra fast NICs, management.
    bus = 0xc8
    outside = [k for k, p in enumerate(placement) if p is None]
    # Root ports 0xc8-0xdc hold the NICs outside the switches; 0xe0 is the management NIC's.
    n_extra = max(0, min(6 - len(outside), state.get_int("extra_fast_nics", 0)))
    for k in outside:
        root = _root(node, bus, (k % node.numa_nodes))
        nic_pci[k] = _endpoint(node, bus + 1, root, root.numa, "nic")
        nic_pci[k].slot, slot, bus = slot, slot + 1, bus + 4
    extra_pci = []
    for e in range(n_extra):
        root = _root(node, bus, e % node.numa_nodes)
        extra_pci.append(_endpoint(node, bus + 1, root, root.numa, "nic"))
        extra_pci[-1].slot, slot, bus = slot, slot + 1, bus + 4
    mgmt_pci = None
    if state.get("mgmt_nic", "mlx").strip() != "none":
        root = _root(node, 0xe0, node.numa_nodes - 1)
        mgmt_pci = _endpoint(node, 0xe1, root, root.numa, "nic")
        mgmt_pci.slot = slot

    _fill_gpus(node, gpu_pci, n_gpu, default_ports)
    _fill_nics(node, ifs, nic_pci, extra_pci, mgmt_pci)
    _fill_acs(node)
    node.devices.sort(key=lambda d: d.addr)
    return node


def _fill_gpus(node, gpu_pci, n_gpu, default_ports):
    vbios = state.per_index("gpu_vbios", n_gpu, "1.16.6")
    speed = state.per_index("gpu_pcie_speed", n_gpu, "32")
    width = state.per_index("gpu_pcie_width", n_gpu, "16")
    ports = state.get("vanlk_ports", "auto").strip()
    n_ports = int(ports) if ports.isdigit() else default_ports
    sp_base, sp_over = state.per_port("vanlk_speed", "32")
    wd_base, wd_over = state.per_port("vanlk_width", "x16")
    for g in range(n_gpu):
        pci = gpu_pci[g]
        pci.vendor, pci.device = VENDOR_GPU, node.gpu_device
        pci.name = "Processing accelerators: Vantor Technologies Device %s (rev 01)" % node.gpu_device[2:]
        pci.driver = "VANTOR"
        pci.speed, pci.width = _num(speed[g], 32), int(_num(width[g], 16))
        gpu = Gpu(g, pci)
        gpu.vbios = vbios[g]
        for p in range(1, n_ports + 1):
            gpu.ports.append((p, sp_over.get((g, p), sp_base), wd_over.get((g, p), wd_base)))
        node.gpus.append(gpu)


def _num(text, fallback):
    try:
        value = float(text)
        return int(value) if value.is_integer() else value
    except ValueError:
        return fallback


def _fill_nics(node, ifs, nic_pci, extra_pci, mgmt_pci):
    n = len(ifs)
    vendors = state.per_index("nic_vendor", n, "mlx")
    rates = state.per_index("nic_rate", n, "200")
    links = state.per_index("nic_link", n, "auto")
    port_states = state.per_index("nic_port_state", n, "auto")
    spares = state.per_index("nic_spare_port", n, "none")
    layer = "InfiniBand" if state.get("link_layer", "ethernet").strip().lower() == "infiniband" else "Ethernet"
    for k, netdev in enumerate(ifs):
        vendor = vendors[k] if vendors[k] in NIC_KINDS else "mlx"
        nic = Nic("compute", vendor, nic_pci[k], netdev)
        nic.rate = int(_num(rates[k], 200))
        nic.link = links[k] if links[k] in ("up", "down") else "auto"
        nic.port_state = port_states[k]
        nic.spare_port = spares[k] if spares[k] in ("after", "before") else "none"
        nic.link_layer = layer if vendor == "mlx" else "Ethernet"
        node.nics.append(nic)
    extra_rate = state.get_int("extra_nic_rate", 200)
    for e, pci in enumerate(extra_pci):
        nic = Nic("extra", "mlx", pci, "ens%df0" % (9 + e))
        nic.rate, nic.link = extra_rate, state.get("extra_nic_link", "up").strip()
        node.nics.append(nic)
    if mgmt_pci is not None:
        nic = Nic("mgmt", "mlx", mgmt_pci, "eth0")
        nic.rate = 25
        node.nics.append(nic)

    # Per-NIC settings are indexed in model order: compute NICs, extra NICs, management NIC.
    count = len(node.nics)
    drv = {v: state.per_index(v + "_driver_version", count, d) for v, d in
           (("mlx", "24.07-0.6.1.0"), ("bnxt", "1.10-232.0.155.5"))}
    fw = {v: state.per_index(v + "_fw_version", count, d) for v, d in
          (("mlx", "28.39.1002"), ("bnxt", "230.0.155.0"))}
    mrrs = state.per_index("nic_mrrs", count, "256")
    payload = state.per_index("nic_max_payload", count, "256")
    pfc = state.per_index("nic_pfc", count, "0,0,0,1,0,0,0,0")
    tclass = state.per_index("nic_traffic_class", count, "106")
    np_ = state.per_index("nic_ecn_np", count, "1")
    rp = state.per_index("nic_ecn_rp", count, "1")
    cnp = state.per_index("nic_cnp_dscp", count, "48")
    vpd = state.per_index("nic_vpd", count, "none")
    inbox = {v: state.get(v + "_driver_kind", "dkms").strip() == "inbox" for v in ("mlx", "bnxt")}
    # The kernel's own driver reports the release of the kernel the node runs (`uname -r`).
    inbox_release = state.get("inbox_kernel", "").strip() or os.uname().release
    # RDMA device names follow PCI order, as the drivers probe them.
    seq = {"mlx": 0, "bnxt": 0}
    for nic in sorted(node.nics, key=lambda x: x.pci.addr):
        prefix = "mlx5_" if nic.vendor == "mlx" else "bnxt_re"
        nic.ibdev = "%s%d" % (prefix, seq[nic.vendor])
        seq[nic.vendor] += 1
    for i, nic in enumerate(node.nics):
        vid, did, name, ca = MGMT_KIND if nic.role == "mgmt" else NIC_KINDS[nic.vendor]
        pci = nic.pci
        pci.vendor, pci.device, pci.name, nic.ca_type = vid, did, "Ethernet controller: " + name, ca
        pci.driver = "mlx5_core" if nic.vendor == "mlx" else "bnxt_en"
        if nic.role == "mgmt":
            pci.speed, pci.width = 8, 8
        pci.mrrs, pci.payload = int(_num(mrrs[i], 256)), int(_num(payload[i], 256))
        pci.vpd = vpd[i] if vpd[i] in ("none", "ok", "unreadable") else "none"
        nic.drv_version, nic.fw_version = drv[nic.vendor][i], fw[nic.vendor][i]
        if inbox[nic.vendor]:  # the kernel's own driver reports the kernel release as its version
            nic.drv_version = inbox_release
        nic.pfc, nic.traffic_class = pfc[i], ("" if tclass[i] == "none" else tclass[i])
        nic.ecn_np, nic.ecn_rp, nic.cnp_dscp = np_[i], rp[i], cnp[i]
        nic.guid = "0x%016x" % (0x946dae0300000000 + (node.ident.index << 16) + (i << 4))


def _fill_acs(node):
    gpu_acs = state.per_index("gpu_acs", len(node.gpus), "0")
    for gpu in node.gpus:
        gpu.pci.acs = gpu_acs[gpu.index] == "1"
    bridges = sorted((d for d in node.devices if d.kind in ("root", "downstream")), key=lambda d: d.addr)
    on = state.get_int("system_acs_count", 0)
    for i, dev in enumerate(bridges):
        dev.acs = i < on

