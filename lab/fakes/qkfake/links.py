"""The real network interfaces behind the fake NICs: link state and IPv4 address.

Inside a node the fake /sys hides the real sysfs; node-init mounts the real one (which shows this
network namespace's interfaces) at /var/lib/qklab/sysfs. Outside a lab there is none, and an
interface that does not exist counts as up, so the tools can be tried anywhere.
"""
import fcntl
import os
import socket
import struct

from . import state

SIOCGIFADDR = 0x8915


def real_sysfs():
    path = state.root_path("/var/lib/qklab/sysfs")
    return path if os.path.isdir(os.path.join(path, "class", "net")) else None


def real_netdev_dir(name):
    base = real_sysfs()
    if base is None:
        return None
    path = os.path.join(base, "class", "net", name)
    return path if os.path.isdir(path) else None


def operstate(name):
    """'up' or 'down' from the real interface; None when there is no real sysfs at all."""
    base = real_sysfs()
    if base is None:
        return None
    try:
        with open(os.path.join(base, "class", "net", name, "operstate")) as f:
            return "up" if f.read().strip() == "up" else "down"
    except OSError:
        return "down"


def link_up(nic):
    """Whether the NIC's port is up: its own setting when fixed, else its interface's state."""
    if nic.link in ("up", "down"):
        return nic.link == "up"
    real = operstate(nic.netdev)
    return True if real is None else real == "up"


def if_addr(name, request=SIOCGIFADDR):
    """An IPv4 address of an interface (its address, netmask or broadcast by request), or None."""
    if not name:
        return None
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            packed = fcntl.ioctl(s.fileno(), request, struct.pack("256s", name[:15].encode()))
        except OSError:
            return None
    return socket.inet_ntoa(packed[20:24])


def ipv4(name):
    """The first IPv4 address of an interface, or None."""
    return if_addr(name)


# nic_port_state values: a port that is not Active although its link may be up.
FIXED_PORT_STATES = {"down-linkup": ("Down", "LinkUp"), "down-polling": ("Down", "Polling"),
                     "init-linkup": ("Initializing", "LinkUp")}
# sysfs ports/N/state and phys_state of each ibstat word.
SYSFS_STATE = {"Active": "4: ACTIVE", "Down": "1: DOWN", "Initializing": "2: INIT"}
SYSFS_PHYS = {"LinkUp": "5: LinkUp", "Disabled": "3: Disabled", "Polling": "2: Polling"}


def port_state(nic):
    """(State, Physical state) of the NIC's own port as ibstat names them."""
    if nic.port_state in FIXED_PORT_STATES:
        return FIXED_PORT_STATES[nic.port_state]
    return ("Active", "LinkUp") if link_up(nic) else ("Down", "Disabled")


def ports(nic):
    """Every port of the NIC's card in order: (number, State, Physical state, rate, own). A spare
    port (nic_spare_port) has no cable: Down, Polling, at the lowest rate."""
    own = port_state(nic)
    spare = ("Down", "Polling", 10, False)
    if nic.spare_port == "before":
        return [(1,) + spare, (2,) + own + (nic.rate, True)]
    if nic.spare_port == "after":
        return [(1,) + own + (nic.rate, True), (2,) + spare]
    return [(1,) + own + (nic.rate, True)]


def own_port(nic):
    return next(p[0] for p in ports(nic) if p[4])
