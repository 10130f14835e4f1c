"""The node's kernel log: a node-local file of records that `dmesg` prints and that the lab appends
to (state keys kmsg_append and kmsg_flap, the kmsg-append command, real link changes).

Record file: one line per kernel message, "<seconds since the epoch> <text>"; the node's boot time
is the first record's time minus its uptime stamp, kept in a file of its own.
"""
import os
import sys
import time

from . import links, state


def _paths():
    base = state.run_dir()
    return os.path.join(base, "kmsg"), os.path.join(base, "boot_time")


def boot_time():
    _, boot = _paths()
    try:
        with open(boot) as f:
            return float(f.read().strip())
    except (OSError, ValueError):
        return time.time()


def append(lines, when=None):
    """Adds kernel messages (one record per line of text)."""
    log, _ = _paths()
    now = time.time() if when is None else when
    text = "".join("%.6f %s\n" % (now + i * 1e-6, line.replace("\r", "")) for i, line in enumerate(lines) if line)
    if not text:
        return
    os.makedirs(os.path.dirname(log), exist_ok=True)
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def link_lines(nic, up):
    """What the NIC's driver logs when its link goes up or down, in the driver's own wording:
    Broadcom "NIC Link is Down" / "NIC Link is Up, <speed> ..." (and its FEC line), Mellanox
    "Link down" / "Link up" of the interface followed by the RDMA port's "Port: 1 Link DOWN" /
    "ACTIVE"."""
    prefix = "%s %s %s" % (nic.pci.driver, nic.pci.addr, nic.netdev)
    if nic.vendor == "bnxt":
        if not up:
            return ["%s: NIC Link is Down" % prefix]
        return ["%s: NIC Link is Up, %d Mbps full duplex, Flow control: ON - receive & transmit" % (prefix, nic.rate * 1000),
                "%s: FEC autoneg off encoding: Clause 91 RS(544,514)" % prefix]
    port = "%s %s %s: Port: %d Link %s" % (nic.pci.driver, nic.pci.addr, nic.ibdev, links.own_port(nic),
                                            "ACTIVE" if up else "DOWN")
    return ["%s: Link %s" % (prefix, "up" if up else "down"), port]


def init_boot(node):
    """A plausible boot log, written once per node; true when it was written now."""
    log, boot = _paths()
    if os.path.exists(log):
        return False
    os.makedirs(os.path.dirname(log), exist_ok=True)
    start = time.time() - 180.0
    with open(boot, "w") as f:
        f.write("%.6f\n" % start)
    lines = [(0.0, "Linux version %s (debian-kernel@lists.debian.org) (gcc-12 (Debian 12.2.0-14) 12.2.0) #1 SMP PREEMPT_DYNAMIC Debian" % os.uname().release),
             (0.0, "Command line: BOOT_IMAGE=/boot/vmlinuz-%s root=/dev/sda2 ro quiet" % os.uname().release),
             (0.01, "DMI: %s %s, BIOS 1.2.7 03/14/2025" % (state.get("manufacturer", "Halvard Systems").strip(),
                                                          state.get("product_name", "HX-G8820").strip()))]
    t = 4.0
    for gpu in node.gpus:
        t += 0.05
        lines.append((t, "vantor %s: enabling device (0000 -> 0002)" % gpu.pci.addr))
    for nic in sorted(node.nics, key=lambda n: n.pci.addr):
        drv = nic.pci.driver
        t += 0.2
        lines.append((t, "%s %s: firmware version: %s" % (drv, nic.pci.addr, nic.fw_version)))
        lines.append((t + 0.01, "%s %s: %d.000 Gb/s available PCIe bandwidth (%d.0 GT/s PCIe x%d link)" % (
            drv, nic.pci.addr, nic.pci.speed * nic.pci.width * 128 // 130, nic.pci.speed, nic.pci.width)))
    for nic in node.nics:
        t += 3.0
        lines += [(t + i * 0.001, text) for i, text in enumerate(link_lines(nic, True))]
    with open(log, "w") as f:
        f.write("".join("%.6f %s\n" % (start + dt, text) for dt, text in lines))
    return True


def link_changes(node):
    """Logs the driver's link lines for every NIC interface whose real state changed since the
    last call."""
    path = os.path.join(state.run_dir(), "link_states")
    old = {}
    try:
        with open(path) as f:
            old = dict(line.split() for line in f if len(line.split()) == 2)
    except OSError:
        pass
    new, lines = {}, []
    for nic in node.nics:
        now = "up" if links.link_up(nic) else "down"
        new[nic.netdev] = now
        if nic.netdev in old and old[nic.netdev] != now:
            lines += link_lines(nic, now == "up")
    append(lines)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("".join("%s %s\n" % kv for kv in new.items()))


def flap_lines(node, spec):
    """'IF:N' words: N pairs of link down / link up lines of interface IF, in its driver's wording
    (an interface of no NIC: "IF: Link down" / "IF: Link up")."""
    lines = []
    for word in spec.split():
        name, _, count = word.partition(":")
        nic = node.nic_by_netdev(name)
        for _ in range(int(count) if count.isdigit() else 1):
            if nic:
                lines += link_lines(nic, False) + link_lines(nic, True)
            else:
                lines += ["%s: Link down" % name, "%s: Link up" % name]
    return lines


def dmesg(argv):
    human = False
    for a in argv:
        if a in ("-T", "--ctime", "-H", "--human", "-e", "--reltime"):
            human = True
        elif a in ("-c", "--read-clear", "-C", "--clear"):
            if os.geteuid() != 0:
                print("dmesg: klogctl failed: Operation not permitted", file=sys.stderr)
                return 1
        elif a in ("-k", "--kernel", "-x", "--decode", "-L", "--color=never", "--nopager", "-P"):
            pass
        else:
            print("dmesg: unrecognized option '%s'\nTry 'dmesg --help' for more information." % a, file=sys.stderr)
            return 1
    if os.geteuid() != 0 and state.get_flag("dmesg_restrict"):
        print("dmesg: read kernel buffer failed: Operation not permitted", file=sys.stderr)
        return 1
    log, _ = _paths()
    boot = boot_time()
    out = []
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                stamp, _, text = line.rstrip("\n").partition(" ")
                try:
                    when = float(stamp)
                except ValueError:
                    continue
                if human:
                    out.append("[%s] %s" % (time.strftime("%a %b %d %H:%M:%S %Y", time.localtime(when)), text))
                else:
                    out.append("[%12.6f] %s" % (max(0.0, when - boot), text))
    except OSError:
        pass
    if out:
        sys.stdout.write("\n".join(out) + "\n")
    if any(a in ("-c", "--read-clear", "-C", "--clear") for a in argv):
        open(log, "w").close()
    return 0


def kmsg_append_cmd(argv):
    """kmsg-append TEXT...: each argument becomes one kernel message."""
    if not argv:
        print("usage: kmsg-append TEXT...", file=sys.stderr)
        return 2
    try:
        append(argv)
    except OSError as e:
        print("kmsg-append: cannot write the kernel log: %s (run it as root)" % e.strerror, file=sys.stderr)
        return 1
    return 0

