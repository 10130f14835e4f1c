"""The fake /sys of a node, rendered from the model.

Fake: the PCI tree (bus/pci/devices, the VANTOR, mlx5_core and bnxt_en driver directories,
devices/pci*/... with the GPU driver's smi attributes and the NICs' net/ and infiniband/ folders),
class/net (with the Mellanox ecn/ attributes), class/infiniband, class/iommu (its units in
devices/virtual/iommu) and the CPU frequency governors. Everything else of the top levels is a
symbolic link into the real sysfs of the node (/var/lib/qklab/sysfs), and so are the attributes
of the real interfaces behind the fake NICs: their operstate and carrier follow the real links.
"""
import os

from . import links, state
from .tree import Tree

OWN = {
    "": {"bus", "class", "devices"},
    "bus": {"pci"},
    "class": {"net", "infiniband", "iommu"},
    "devices": {"system", "virtual"},
    "devices/system": {"cpu"},
    "devices/virtual": {"iommu"},
}


def _mirror(tree, real, rel, skip):
    """Links for every entry of the real rel folder that the fake does not provide itself."""
    try:
        names = os.listdir(os.path.join(real, rel))
    except OSError:
        return
    for name in names:
        if name in skip or (rel == "devices" and name.startswith("pci")):
            continue
        if rel == "devices/system/cpu" and (name == "cpufreq" or (name.startswith("cpu") and name[3:].isdigit())):
            continue
        tree.link(os.path.join(rel, name), os.path.join(real, rel, name))


def _rel_up(folder):
    """From a folder below /sys back to /sys."""
    return "../" * (folder.count("/") + 1)


def _pci_device(tree, dev):
    base = "devices/" + dev.sysfs_path()
    tree.dir(base)
    for name, value in (("vendor", dev.vendor), ("device", dev.device),
                        ("subsystem_vendor", dev.vendor), ("subsystem_device", "0x0001"),
                        ("numa_node", str(dev.numa)),
                        ("current_link_speed", "%s GT/s PCIe" % _speed(dev.speed)),
                        ("current_link_width", str(dev.width)),
                        ("max_link_speed", "%s GT/s PCIe" % _speed(dev.max_speed)),
                        ("max_link_width", str(dev.max_width))):
        tree.file(base + "/" + name, value + "\n")
    tree.file(base + "/class", {"gpu": "0x120000", "nic": "0x020000"}.get(dev.kind, "0x060400") + "\n")
    tree.link(base + "/subsystem", _rel_up(base) + "bus/pci")
    tree.link("bus/pci/devices/" + dev.addr, "../../../" + base)
    if dev.driver:
        tree.link(base + "/driver", _rel_up(base) + "bus/pci/drivers/" + dev.driver)
        tree.link("bus/pci/drivers/%s/%s" % (dev.driver, dev.addr), "../../../../" + base)
    return base


def _speed(value):
    return ("%.1f" % value) if isinstance(value, float) else str(value) + ".0"


def _gpu(tree, node, gpu, base):
    tree.file(base + "/smi/showvbios", "VBIOS version: %s\n" % gpu.vbios)
    # One line per port; the inspector turns every line of these files into a port entry, so a
    # title line (vanlk_header=1) shows up as a bogus port.
    header = state.get_flag("vanlk_header")
    speed = ["GPU%d VANLK link speed (%s)" % (gpu.index, gpu.pci.addr)] if header else []
    width = ["GPU%d VANLK link width (%s)" % (gpu.index, gpu.pci.addr)] if header else []
    for port, sp, wd in gpu.ports:
        speed.append("GPU%d port%d speed: %s GT/s" % (gpu.index, port, sp))
        width.append("GPU%d port%d width: %s" % (gpu.index, port, wd))
    tree.file(base + "/smi/showvanlkspeed", "\n".join(speed) + "\n")
    tree.file(base + "/smi/showvanlkwidth", "\n".join(width) + "\n")
    tree.file(base + "/showxcuse", "XCU use: 0%\n")


def _netdev(tree, nic, base, real):
    """net/IF of a NIC: the real interface's attributes plus the fake ecn/ folder."""
    netdir = "%s/net/%s" % (base, nic.netdev)
    real_dir = links.real_netdev_dir(nic.netdev) if real else None
    fixed = nic.link in ("up", "down")
    if real_dir:
        for name in os.listdir(real_dir):
            if fixed and name in ("operstate", "carrier"):
                continue
            tree.link(netdir + "/" + name, os.path.join(real_dir, name))
    if fixed or not real_dir:
        up = links.link_up(nic)
        tree.file(netdir + "/operstate", ("up" if up else "down") + "\n")
        tree.file(netdir + "/carrier", ("1" if up else "0") + "\n")
    if not real_dir:
        tree.file(netdir + "/mtu", "9000\n")
    tree.link(netdir + "/device", "../../../" + nic.pci.addr)
    if nic.vendor == "mlx":
        for q in range(8):
            tree.file("%s/ecn/roce_np/enable/%d" % (netdir, q), nic.ecn_np + "\n", 0o644)
            tree.file("%s/ecn/roce_rp/enable/%d" % (netdir, q), nic.ecn_rp + "\n", 0o644)
        tree.file(netdir + "/ecn/roce_np/cnp_dscp", nic.cnp_dscp + "\n", 0o644)
        tree.file(netdir + "/ecn/roce_np/cnp_802p_prio", "6\n", 0o644)
        tree.file(netdir + "/ecn/roce_rp/rpg_time_reset", "300\n", 0o644)
    tree.link("class/net/" + nic.netdev, "../../" + netdir)


def _infiniband(tree, nic, base):
    ibdir = "%s/infiniband/%s" % (base, nic.ibdev)
    tree.file(ibdir + "/fw_ver", nic.fw_version + "\n")
    tree.file(ibdir + "/hca_type", nic.ca_type + "\n")
    tree.file(ibdir + "/node_guid", _guid_sysfs(nic.guid) + "\n")
    tree.file(ibdir + "/node_type", "1: CA\n")
    for number, state_, phys, rate, _ in links.ports(nic):
        port = "%s/ports/%d/" % (ibdir, number)
        tree.file(port + "state", links.SYSFS_STATE[state_] + "\n")
        tree.file(port + "phys_state", links.SYSFS_PHYS[phys] + "\n")
        tree.file(port + "rate", "%d Gb/sec (%s)\n" % (rate, "4X SDR" if rate == 10 else "4X"))
        tree.file(port + "link_layer", nic.link_layer + "\n")
    if nic.vendor == "mlx":
        text = "Global tclass=%s\n" % nic.traffic_class if nic.traffic_class else ""
        tree.file(ibdir + "/tc/1/traffic_class", text, 0o644)
    tree.link("class/infiniband/" + nic.ibdev, "../../" + ibdir)


def _guid_sysfs(guid):
    h = guid[2:]
    return ":".join(h[i:i + 4] for i in range(0, 16, 4))


def _drivers(tree, node):
    names = {"VANTOR": "vantor"} if state.get("gpu_driver", "1").strip() != "0" else {}
    names.update({nic.pci.driver: nic.pci.driver for nic in node.nics})
    for drv, module in names.items():
        for attr in ("bind", "unbind", "new_id", "remove_id", "uevent"):
            tree.file("bus/pci/drivers/%s/%s" % (drv, attr), "", 0o200)
        tree.link("bus/pci/drivers/%s/module" % drv, "../../../../module/" + module)
    return names


def _cpus(tree):
    count = max(1, min(512, state.get_int("cpu_count", 16)))
    governors = state.per_index("cpu_governor", count, "performance")
    for i in range(count):
        d = "devices/system/cpu/cpu%d/cpufreq/" % i
        tree.file(d + "scaling_governor", governors[i] + "\n", 0o644, keys=["cpu_governor", "cpu_count"])
        tree.file(d + "scaling_available_governors", "performance powersave\n")
        tree.file(d + "scaling_driver", "intel_pstate\n")
        tree.file(d + "cpuinfo_max_freq", "3800000\n")
        tree.file(d + "cpuinfo_min_freq", "800000\n")


def render(node):
    """The fake /sys of the node as a Tree."""
    tree = Tree()
    real = links.real_sysfs()
    for d in ("bus/pci/devices", "bus/pci/drivers", "class/net", "class/infiniband", "class/iommu",
              "devices/system/cpu"):
        tree.dir(d)
    if real:
        for rel, skip in OWN.items():
            _mirror(tree, real, rel, skip)
        _mirror(tree, real, "devices/system/cpu", set())
        for name in os.listdir(os.path.join(real, "class", "net")):
            tree.link("class/net/" + name, os.path.join(real, "class", "net", name))
    drivers = _drivers(tree, node)
    for dev in node.devices:
        if dev.driver and dev.driver not in drivers:
            dev.driver = ""  # the driver is not loaded: nothing binds the device
        base = _pci_device(tree, dev)
        gpu = node.gpu_by_addr(dev.addr)
        if gpu:
            _gpu(tree, node, gpu, base)
        nic = node.nic_by_addr(dev.addr)
        if nic:
            _netdev(tree, nic, base, real)
            _infiniband(tree, nic, base)
    if state.get_flag("iommu"):
        # As in a real sysfs: the class folder holds links to the units, so `ls -l` of it says
        # "total 0" whether IOMMU is on or off; only the entries tell.
        for unit in range(2):
            name = "dmar%d" % unit
            tree.file("devices/virtual/iommu/%s/uevent" % name, "")
            tree.link("devices/virtual/iommu/%s/subsystem" % name, "../../../../class/iommu")
            tree.link("class/iommu/" + name, "../../devices/virtual/iommu/" + name)
    _cpus(tree)
    return tree
