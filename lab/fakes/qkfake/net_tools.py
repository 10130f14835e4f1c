"""ifconfig in the old net-tools 1.60 form (key ifconfig_format=nettools): "inet addr:A",
"MTU:N" in capitals, as older distributions print it. It reads the node's real interfaces."""
import os
import sys

from . import links

SIOCGIFNETMASK = 0x891B
SIOCGIFBRDADDR = 0x8919
IFF_UP, IFF_BROADCAST, IFF_LOOPBACK, IFF_RUNNING, IFF_MULTICAST = 0x1, 0x2, 0x8, 0x40, 0x1000


def _read(folder, name, fallback="0"):
    try:
        with open(os.path.join(folder, name)) as f:
            return f.read().strip()
    except OSError:
        return fallback


def _size(n):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return "%d.0 B" % n


def _block(name, folder):
    flags = int(_read(folder, "flags", "0x0"), 16)
    if flags & IFF_LOOPBACK:
        out = ["%-9s Link encap:Local Loopback  " % name]
    else:
        out = ["%-9s Link encap:Ethernet  HWaddr %s  " % (name, _read(folder, "address"))]
    addr = links.ipv4(name)
    if addr:
        brd = links.if_addr(name, SIOCGIFBRDADDR) if flags & IFF_BROADCAST else None
        out.append("          inet addr:%s  %sMask:%s" % (addr, "Bcast:%s  " % brd if brd else "",
                                                          links.if_addr(name, SIOCGIFNETMASK)))
    if flags & IFF_UP and _read(folder, "carrier", "0") == "1":
        flags |= IFF_RUNNING  # the kernel's flags in sysfs leave it out
    words = [w for bit, w in ((IFF_UP, "UP"), (IFF_BROADCAST, "BROADCAST"), (IFF_LOOPBACK, "LOOPBACK"),
                              (IFF_RUNNING, "RUNNING"), (IFF_MULTICAST, "MULTICAST")) if flags & bit]
    stat = lambda key: int(_read(os.path.join(folder, "statistics"), key))  # noqa: E731
    out += ["          %s  MTU:%s  Metric:1" % (" ".join(words), _read(folder, "mtu")),
            "          RX packets:%d errors:%d dropped:%d overruns:0 frame:0" % (
                stat("rx_packets"), stat("rx_errors"), stat("rx_dropped")),
            "          TX packets:%d errors:%d dropped:%d overruns:0 carrier:0" % (
                stat("tx_packets"), stat("tx_errors"), stat("tx_dropped")),
            "          collisions:0 txqueuelen:%s " % _read(folder, "tx_queue_len", "1000"),
            "          RX bytes:%d (%s)  TX bytes:%d (%s)" % (stat("rx_bytes"), _size(stat("rx_bytes")),
                                                          stat("tx_bytes"), _size(stat("tx_bytes"))), ""]
    return out, bool(flags & IFF_UP)


def ifconfig(argv):
    show_all = "-a" in argv
    names = [a for a in argv if not a.startswith("-")]
    base = links.real_sysfs() or "/sys"
    if names:
        folder = os.path.join(base, "class", "net", names[0])
        if len(names) > 1 or not os.path.isdir(folder):
            print("%s: error fetching interface information: Device not found" % names[0], file=sys.stderr)
            return 1
        print("\n".join(_block(names[0], folder)[0]))
        return 0
    out = []
    for name in sorted(os.listdir(os.path.join(base, "class", "net"))):
        lines, up = _block(name, os.path.join(base, "class", "net", name))
        if up or show_all:
            out += lines
    print("\n".join(out))
    return 0
