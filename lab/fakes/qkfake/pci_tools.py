"""lspci and dmidecode over the node model."""
import os
import sys

from . import model, state

VENDOR_NAMES = {model.VENDOR_GPU: "Vantor Technologies", model.VENDOR_MLX: "Mellanox Technologies",
                model.VENDOR_BNXT: "Broadcom Inc. and subsidiaries", "0x8086": "Intel Corporation",
                "0x1000": "Broadcom / LSI"}
PORT_TYPES = {"root": "Root Port (Slot+)", "upstream": "Upstream Port", "downstream": "Downstream Port (Slot+)",
              "gpu": "Endpoint", "nic": "Endpoint"}


def _lnk(speed, width, max_speed, max_width):
    def tag(ok):
        return "(ok)" if ok else "(downgraded)"
    return "Speed %sGT/s %s, Width x%d %s" % (speed, tag(speed >= max_speed), width, tag(width >= max_width))


def _pcie_cap(dev, verbose):
    out = ["\tCapabilities: [60] Express (v2) %s, MSI 00" % PORT_TYPES[dev.kind]]
    if verbose < 2:
        return out
    out += ["\t\tDevCap:\tMaxPayload 512 bytes, PhantFunc 0, Latency L0s unlimited, L1 unlimited",
            "\t\t\tExtTag+ AttnBtn- AttnInd- PwrInd- RBE+ FLReset+ SlotPowerLimit 75W",
            "\t\tDevCtl:\tCorrErr- NonFatalErr+ FatalErr+ UnsupReq-",
            "\t\t\tRlxdOrd+ ExtTag+ PhantFunc- AuxPwr- NoSnoop+ FLReset-",
            "\t\t\tMaxPayload %d bytes, MaxReadReq %d bytes" % (dev.payload, dev.mrrs),
            "\t\tDevSta:\tCorrErr+ NonFatalErr- FatalErr- UnsupReq+ AuxPwr- TransPend-",
            "\t\tLnkCap:\tPort #0, Speed %sGT/s, Width x%d, ASPM not supported" % (dev.max_speed, dev.max_width),
            "\t\t\tClockPM- Surprise- LLActRep- BwNot- ASPMOptComp+",
            "\t\tLnkCtl:\tASPM Disabled; RCB 64 bytes, Disabled- CommClk+",
            "\t\t\tExtSynch- ClockPM- AutWidDis- BWInt- AutBWInt-",
            "\t\tLnkSta:\t" + _lnk(dev.speed, dev.width, dev.max_speed, dev.max_width),
            "\t\t\tTrErr- Train- SlotClk+ DLActive- BWMgmt- ABWMgmt-",
            "\t\tLnkSta2: Current De-emphasis Level: -6dB, EqualizationComplete+ EqualizationPhase1+"]
    return out


def _acs(dev, verbose):
    # As lspci prints it: the capability's name from -v on, its registers (ACSCtl) only from -vv on.
    if dev.acs is None:
        return []
    if verbose < 2:
        return ["\tCapabilities: [1c0] Access Control Services"]
    sv = "SrcValid+" if dev.acs else "SrcValid-"
    return ["\tCapabilities: [1c0 v1] Access Control Services",
            "\t\tACSCap:\tSrcValid+ TransBlk+ ReqRedir+ CmpltRedir+ UpstreamFwd+ EgressCtrl- DirectTrans-",
            "\t\tACSCtl:\t%s TransBlk- ReqRedir- CmpltRedir- UpstreamFwd- EgressCtrl- DirectTrans-" % sv]


VPD_PRODUCTS = {
    "0x1021": ("ConnectX-7 HHHL adapter card, 200GbE / NDR200 IB, Dual-port QSFP112, PCIe 5.0 x16",
               "MCX755106AS-HEAT", "PCIeGen5 x16"),
    "0x101f": ("ConnectX-6 Lx EN adapter card, 25GbE, Dual-port SFP28, PCIe 4.0 x8", "MCX631102AN-ADAT",
               "PCIeGen4 x8"),
    "0x1750": ("Broadcom NetXtreme-E BCM57508 2x100G/1x200G QSFP56 PCIe 4.0 x16", "BCM957508-P2100G", "PCIeGen4 x16"),
}


def _vpd(dev, verbose):
    """The Vital Product Data capability of a NIC (nic_vpd). Reading it is what fails on some
    cards: pcilib then warns on standard error, at once, before the listing reaches a pipe."""
    if dev.vpd == "none":
        return []
    out = ["\tCapabilities: [48] Vital Product Data"]
    if verbose < 2:
        return out
    if dev.vpd == "unreadable":
        print("pcilib: sysfs_read_vpd: read failed: Input/output error", file=sys.stderr, flush=True)
        return out + ["\t\tNot readable"]
    name, part, bus = VPD_PRODUCTS.get(dev.device, VPD_PRODUCTS["0x1021"])
    serial = "MT%04dX%05d" % (2300 + int(dev.addr[5:7], 16) % 52, int(dev.addr[5:7], 16) * 7)
    return out + ["\t\tProduct Name: " + name, "\t\tRead-only fields:",
                  "\t\t\t[PN] Part number: " + part, "\t\t\t[EC] Engineering changes: A6",
                  "\t\t\t[V2] Vendor specific: " + part, "\t\t\t[SN] Serial number: " + serial,
                  "\t\t\t[V3] Vendor specific: 6c1d4ea3f1e0ee118000946dae2f5a10",
                  "\t\t\t[VA] Vendor specific: MLX:MN=MLNX:CSKU=V2:UUID=V3:PCI=V0",
                  "\t\t\t[V0] Vendor specific: " + bus,
                  "\t\t\t[RV] Reserved: checksum good, 1 byte(s) reserved", "\t\tEnd"]


def _device(dev, verbose, full_addr, show_driver):
    addr = dev.addr if full_addr else dev.short
    out = ["%s %s" % (addr, dev.name)]
    module = "vantor" if dev.driver == "VANTOR" else dev.driver
    if verbose == 0:
        if show_driver and dev.driver:
            out += ["\tKernel driver in use: %s" % dev.driver, "\tKernel modules: %s" % module]
        return out
    out.append("\tSubsystem: %s Device 0001" % VENDOR_NAMES.get(dev.vendor, "Device"))
    if dev.slot:
        out.append("\tPhysical Slot: %d" % dev.slot)
    if verbose == 1:
        out.append("\tFlags: bus master, fast devsel, latency 0, IRQ %d, NUMA node %d" % (16 + dev.slot, dev.numa))
    else:
        out += ["\tControl: I/O- Mem+ BusMaster+ SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- SERR- FastB2B- DisINTx+",
                "\tStatus: Cap+ 66MHz- UDF- FastB2B- ParErr- DEVSEL=fast >TAbort- <TAbort- <MAbort- >SERR- <PERR- INTx-",
                "\tLatency: 0, Cache Line Size: 64 bytes",
                "\tNUMA node: %d" % dev.numa]
    if dev.kind in ("gpu", "nic"):
        out.append("\tRegion 0: Memory at %x (64-bit, prefetchable) [size=32M]" % (0x20000000000 + (int(dev.addr[5:7], 16) << 28)))
    if os.geteuid() != 0:
        out.append("\tCapabilities: <access denied>")
    else:
        out.append("\tCapabilities: [40] Power Management version 3")
        out += _pcie_cap(dev, verbose)
        out += _vpd(dev, verbose)
        out += _acs(dev, verbose)
    if dev.driver:
        out.append("\tKernel driver in use: %s" % dev.driver)
        out.append("\tKernel modules: %s" % module)
    return out + [""]


def lspci(argv):
    verbose, full_addr, show_driver, select, ids = 0, False, False, None, None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a.startswith("-v") and set(a[1:]) == {"v"}:
            verbose = min(3, verbose + len(a) - 1)
        elif a == "-s" and args:
            select = args.pop(0)
        elif a == "-d" and args:
            ids = args.pop(0)
        elif a == "-D":
            full_addr = True
        elif a == "-k":
            show_driver = True
        elif a in ("-n", "-nn", "-q", "-qq"):
            pass
        else:
            print("lspci: invalid option -- '%s'" % a.lstrip("-")[:1], file=sys.stderr)
            return 2
    node = model.build()
    devices = node.devices
    if select:
        sel = select if select.count(":") == 2 else "0000:" + select
        devices = [d for d in devices if d.addr == sel]
    if ids:
        vendor, _, device = ids.partition(":")
        devices = [d for d in devices if d.vendor[2:] == vendor.lower() and (not device or d.device[2:] == device.lower())]
    out = []
    for dev in devices:
        out += _device(dev, verbose, full_addr, show_driver)
    if out:
        print("\n".join(out).rstrip("\n") + ("\n" if verbose else ""), end="" if verbose else "\n")
    return 0


DMI_TYPES = {"bios": [0], "system": [1, 12, 15, 23, 32], "baseboard": [2, 10, 41], "chassis": [3],
             "processor": [4], "memory": [5, 6, 16, 17], "cache": [7], "connector": [8], "slot": [9]}


def _dmi_blocks(node):
    maker = state.get("manufacturer", "Halvard Systems").strip()
    product = state.get("product_name", "HX-G8820").strip()
    blocks = [
        (0, 0x0000, ["BIOS Information", "\tVendor: Halvard Firmware", "\tVersion: 1.2.7",
                     "\tRelease Date: 03/14/2025", "\tROM Size: 64 MB", "\tBIOS Revision: 5.32"]),
        (1, 0x0001, ["System Information", "\tManufacturer: %s" % maker, "\tProduct Name: %s" % product,
                     "\tVersion: 1.0", "\tSerial Number: HX%08d" % (4711 + node.ident.index),
                     "\tUUID: 4c4c4544-0051-%04x-8031-b4c04f4e3432" % node.ident.index,
                     "\tWake-up Type: Power Switch", "\tSKU Number: Default", "\tFamily: GPU Server"]),
        (2, 0x0002, ["Base Board Information", "\tManufacturer: %s" % maker, "\tProduct Name: %s-MB" % product,
                     "\tVersion: 1.0", "\tSerial Number: MB%08d" % (9000 + node.ident.index)]),
        (3, 0x0003, ["Chassis Information", "\tManufacturer: %s" % maker, "\tType: Rack Mount Chassis",
                     "\tLock: Not Present"]),
    ]
    for socket in range(node.numa_nodes):
        blocks.append((4, 0x0040 + socket, ["Processor Information", "\tSocket Designation: CPU%d" % socket,
                                            "\tType: Central Processor", "\tFamily: Xeon",
                                            "\tVersion: Generic 64-core Processor", "\tMax Speed: 3800 MHz"]))
    slotted = sorted((d for d in node.devices if d.slot), key=lambda d: d.slot)
    for dev in slotted:
        blocks.append((9, 0x0900 + dev.slot, [
            "System Slot Information", "\tDesignation: SLOT%d" % dev.slot,
            "\tType: x%d PCI Express %d" % (dev.max_width, 5 if dev.max_speed >= 32 else 4),
            "\tCurrent Usage: In Use", "\tLength: Long", "\tID: %d" % dev.slot, "\tCharacteristics:",
            "\t\t3.3 V is provided", "\t\tPME signal is supported", "\tBus Address: %s" % dev.addr]))
    return blocks, maker, product


def dmidecode(argv):
    if os.geteuid() != 0:
        print("/sys/firmware/dmi/tables/smbios_entry_point: Permission denied\n"
              "Scanning /dev/mem for entry point.\n/dev/mem: Permission denied", file=sys.stderr)
        return 1
    node = model.build()
    blocks, maker, product = _dmi_blocks(node)
    types, args = [], list(argv)
    while args:
        a = args.pop(0)
        if a in ("-t", "--type") and args:
            word = args.pop(0)
            for part in word.split(","):
                if part.isdigit():
                    types.append(int(part))
                elif part in DMI_TYPES:
                    types += DMI_TYPES[part]
                else:
                    print("Invalid type keyword: %s" % part, file=sys.stderr)
                    return 2
        elif a in ("-s", "--string") and args:
            key = args.pop(0)
            values = {"system-manufacturer": maker, "system-product-name": product,
                      "baseboard-manufacturer": maker, "bios-version": "1.2.7", "bios-vendor": "Halvard Firmware",
                      "system-serial-number": "HX%08d" % (4711 + node.ident.index)}
            if key not in values:
                print("Invalid string keyword: %s" % key, file=sys.stderr)
                return 2
            print(values[key])
            return 0
        else:
            print("dmidecode: unrecognized option '%s'" % a, file=sys.stderr)
            return 2
    out = ["# dmidecode 3.4", "Getting SMBIOS data from sysfs.", "SMBIOS 3.3.0 present."]
    if not types:
        out.append("Table at 0x6E4D3000.")
    for dtype, handle, lines in blocks:
        if types and dtype not in types:
            continue
        out += ["", "Handle 0x%04X, DMI type %d, %d bytes" % (handle, dtype, 17 + len(lines))] + lines
    print("\n".join(out) + "\n")
    return 0
