"""RDMA and NIC tools of the Mellanox stack: ibstat, ibv_devices, ibdev2netdev, mst, mlnx_qos,
ethtool and modinfo."""
import os
import sys

from . import links, model, state


def _cas(node):
    return sorted(node.nics, key=lambda n: n.ibdev)


def _ca_block(node, nic):
    ib = nic.link_layer == "InfiniBand"
    guid = int(nic.guid, 16) ^ 0x0200000000000000
    ports = links.ports(nic)
    out = ["CA '%s'" % nic.ibdev,
           "\tCA type: %s" % nic.ca_type,
           "\tNumber of ports: %d" % len(ports),
           "\tFirmware version: %s" % nic.fw_version,
           "\tHardware version: 0",
           "\tNode GUID: %s" % nic.guid,
           "\tSystem image GUID: %s" % nic.guid]
    for number, state_, phys, rate, own in ports:
        lid = node.ident.index * 16 + node.nics.index(nic) if ib and own else 0
        out += ["\tPort %d:" % number,
                "\t\tState: %s" % state_,
                "\t\tPhysical state: %s" % phys,
                "\t\tRate: %d" % rate,
                "\t\tBase lid: %d" % lid,
                "\t\tLMC: 0",
                "\t\tSM lid: %d" % (1 if ib and own else 0),
                "\t\tCapability mask: %s" % (("0xa651e848" if own else "0xa651e84a") if ib else "0x00010000"),
                "\t\tPort GUID: 0x%016x" % (guid + number - 1),
                "\t\tLink layer: %s" % nic.link_layer]
    return out


def ibstat(argv):
    node = model.build()
    args = [a for a in argv if not a.startswith("-")]
    if "-l" in argv or "--list_of_cas" in argv:
        print("\n".join(n.ibdev for n in _cas(node)))
        return 0
    cas = _cas(node)
    if args:
        cas = [n for n in cas if n.ibdev == args[0]]
        if not cas:
            print("ibpanic: [%d] main: '%s' IB device can't be found: No such file or directory" % (os.getpid(), args[0]),
                  file=sys.stderr)
            return 255
    if not cas:
        print("ibpanic: [%d] main: stat of IB device 'mlx5_0' failed: No such file or directory" % os.getpid(),
              file=sys.stderr)
        return 255
    print("\n".join("\n".join(_ca_block(node, n)) for n in cas))
    return 0


def ibv_devices(argv):
    node = model.build()
    out = ["    %-16s\t   node GUID" % "device", "    %-16s\t----------------" % "------"]
    out += ["    %-16s\t%s" % (n.ibdev, n.guid[2:]) for n in _cas(node)]
    print("\n".join(out))
    return 0


def ibdev2netdev(argv):
    node = model.build()
    verbose = "-v" in argv
    for nic in _cas(node):
        state_ = "Up" if links.link_up(nic) else "Down"
        port = links.own_port(nic)
        if verbose:
            print("%s %s (%s - %s) fw %s port %d (%s) ==> %s (%s)" % (
                nic.pci.addr, nic.ibdev, nic.ca_type, "MCX755106AS-HEAT", nic.fw_version, port,
                links.SYSFS_STATE[links.port_state(nic)[0]].split()[1], nic.netdev, state_))
        else:
            print("%s port %d ==> %s (%s)" % (nic.ibdev, port, nic.netdev, state_))
    return 0


def mst(argv):
    if os.geteuid() != 0:
        print("-E- You must be root to use mst tool")
        return 1
    if not argv or argv[0] not in ("status", "start", "stop", "restart"):
        print("Usage:\n    mst {start|stop|status|restart|help}")
        return 1
    if argv[0] != "status":
        print("Starting MST (Mellanox Software Tools) driver set" if argv[0] != "stop" else "Stopping MST")
        return 0
    node = model.build()
    mlx = [n for n in sorted(node.nics, key=lambda n: n.pci.addr) if n.vendor == "mlx"]
    out = ["MST modules:", "------------", "    MST PCI module is not loaded", "    MST PCI configuration module loaded"]
    if "-v" not in argv[1:]:
        out += ["", "MST devices:", "------------"]
        out += ["/dev/mst/mt%s_pciconf%d\t\t- PCI configuration cycles access." % (n.ca_type[2:], i)
                for i, n in enumerate(mlx)]
        print("\n".join(out))
        return 0
    out += ["PCI devices:", "------------",
            "%-24s%-30s%-10s%-16s%-40s%-6s" % ("DEVICE_TYPE", "MST", "PCI", "RDMA", "NET", "NUMA")]
    for i, n in enumerate(mlx):
        dtype = "ConnectX6LX(rev:0)" if n.role == "mgmt" else "ConnectX7(rev:0)"
        out.append("%-24s%-30s%-10s%-16s%-40s%-6s" % (dtype, "/dev/mst/mt%s_pciconf%d" % (n.ca_type[2:], i),
                                                     n.pci.short, n.ibdev, "net-" + n.netdev, n.pci.numa))
    out += ["", "Cable devices:", "---------------"]
    print("\n".join(line.rstrip() for line in out))
    return 0


def mlnx_qos(argv):
    if len(argv) < 2 or argv[0] != "-i":
        print("Usage: mlnx_qos -i <interface> [options]", file=sys.stderr)
        return 1
    node = model.build()
    nic = node.nic_by_netdev(argv[1])
    if nic is None or nic.vendor != "mlx":
        print("Netlink error: Interface %s does not support DCB (Operation not supported)" % argv[1], file=sys.stderr)
        return 1
    flags = nic.pfc.split(",")
    out = ["DCBX mode: OS controlled", "Priority trust state: dscp", "dscp2prio mapping:"]
    for p in range(8):
        out.append("\tprio:%d dscp:%s," % (p, ",".join("%02d" % (p * 8 + 7 - i) for i in range(8))))
    out += ["default priority:", "Receive buffer size (bytes): 130944,130944,0,0,0,0,0,0,", "Cable len: 7",
            "PFC configuration:", "\tpriority    " + "   ".join(str(p) for p in range(8)),
            "\tenabled     " + "   ".join(flags) + "   ",
            "\tbuffer      " + "   ".join(flags) + "   "]
    for tc in range(8):
        out += ["tc: %d ratelimit: unlimited, tsa: vendor" % tc, "\t priority:  %d" % (1 if tc == 0 else 0 if tc == 1 else tc)]
    print("\n".join(out))
    return 0


def _ethtool_info(node, name):
    nic = node.nic_by_netdev(name)
    if nic is not None:
        driver = "mlx5_core" if nic.vendor == "mlx" else "bnxt_en"
        fw = nic.fw_version + (" (MT_0000000834)" if nic.vendor == "mlx" else "/pkg 23.28.16.20")
        return ["driver: %s" % driver, "version: %s" % nic.drv_version, "firmware-version: %s" % fw,
                "expansion-rom-version: ", "bus-info: %s" % nic.pci.addr, "supports-statistics: yes",
                "supports-test: yes", "supports-eeprom-access: no", "supports-register-dump: no",
                "supports-priv-flags: yes"]
    if name != "lo" and (links.real_netdev_dir(name) or os.path.isdir("/sys/class/net/" + name)):
        return ["driver: veth", "version: 1.0", "firmware-version: ", "expansion-rom-version: ", "bus-info: ",
                "supports-statistics: yes", "supports-test: no", "supports-eeprom-access: no",
                "supports-register-dump: no", "supports-priv-flags: no"]
    return None


def ethtool(argv):
    node = model.build()
    if len(argv) == 2 and argv[0] in ("-i", "--driver"):
        info = _ethtool_info(node, argv[1])
        if info is None:
            print("Cannot get driver information: No such device", file=sys.stderr)
            return 71
        print("\n".join(info))
        return 0
    if len(argv) == 1 and not argv[0].startswith("-"):
        nic = node.nic_by_netdev(argv[0])
        if nic is None and _ethtool_info(node, argv[0]) is None:
            print("netlink error: no device matches name (offset 24)\nnetlink error: No such device", file=sys.stderr)
            return 75
        up = links.link_up(nic) if nic else links.operstate(argv[0]) != "down"
        speed = "%dMb/s" % (nic.rate * 1000) if nic and up else "Unknown!"
        print("Settings for %s:\n\tSupported ports: [ FIBRE ]\n\tSpeed: %s\n\tDuplex: %s\n\tAuto-negotiation: on\n"
              "\tPort: Direct Attach Copper\n\tLink detected: %s" % (argv[0], speed, "Full" if up else "Unknown!",
                                                                    "yes" if up else "no"))
        return 0
    print("ethtool: bad command line argument(s)\nFor more information run ethtool -h", file=sys.stderr)
    return 1


def modinfo(argv):
    names = [a for a in argv if not a.startswith("-")]
    if len(names) != 1 or names[0] not in ("mlx5_core", "bnxt_en", "vantor"):
        os.execv("/usr/sbin/modinfo", ["modinfo"] + argv)
    name, kver = names[0], os.uname().release
    node = model.build()
    if name == "mlx5_core":
        version = next((n.drv_version for n in node.nics if n.vendor == "mlx"), state.get("mlx_driver_version", "24.07-0.6.1.0").split()[0])
        dkms = state.get("mlx_driver_kind", "dkms").strip() != "inbox"
        desc, tree = "Mellanox 5th generation network adapters (ConnectX series) core driver", "mellanox/mlx5/core"
    elif name == "bnxt_en":
        version = next((n.drv_version for n in node.nics if n.vendor == "bnxt"), "1.10-232.0.155.5")
        dkms = state.get("bnxt_driver_kind", "dkms").strip() != "inbox"
        desc, tree = "Broadcom NetXtreme-C/E network driver", "broadcom/bnxt"
    else:
        version, dkms, desc = state.get("kmd_version", "6.3.12").strip(), True, "Vantor GPU driver"
    if not dkms:  # the kernel's own module: no version line, built for the kernel it reports
        kver = state.get("inbox_kernel", "").strip() or os.uname().release
    path = ("/lib/modules/%s/updates/dkms/%s.ko" % (kver, name) if dkms else
            "/lib/modules/%s/kernel/drivers/net/ethernet/%s/%s.ko" % (kver, tree, name))
    out = ["%-16s%s" % ("filename:", path)]
    if dkms:
        out.append("%-16s%s" % ("version:", version))
    out += ["%-16s%s" % ("license:", "Dual BSD/GPL"), "%-16s%s" % ("description:", desc),
            "%-16s%s" % ("srcversion:", "9A3C5E1B27D4F80A6C1E2B3"), "%-16s%s" % ("depends:", "mlxfw,pci-hyperv-intf"),
            "%-16s%s" % ("retpoline:", "Y"), "%-16s%s" % ("name:", name),
            "%-16s%s SMP preempt mod_unload modversions" % ("vermagic:", kver)]
    print("\n".join(out))
    return 0
