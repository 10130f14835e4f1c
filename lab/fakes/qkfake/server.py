"""Resident server of a node's quick fake tools (qkfake-server, started by node-init.sh).

Starting an interpreter for every `lspci`, `ibstat` or `qk-smi` call cost more than the tools'
own work, and the inspector calls them hundreds of times a run. The node's links of these tools
point at a small compiled client (client.c) that passes its name, arguments, working directory
and standard input, output and error to this server over a Unix socket; the server forks, the
child takes the caller's descriptors and user, sends its process id (the client passes Ctrl-C
and hang-ups on to it), runs the tool and sends its exit status back.
Module imports happen once, in the server; the state is read afresh by every child.

A tool with a fault set (tool_fault) is handed back to the client, which runs it as its own
process, since its faults act on the process itself (hanging in the caller's session, killing
the caller's SSH server).
"""
import array
import gc
import os
import signal
import socket
import struct
import sys
import traceback

from . import main as entry
from . import state

SOCKET = "/run/qkfake.sock"
QUICK = ("qk-smi", "topo_check", "lspci", "dmidecode", "ibstat", "ibv_devices", "ibdev2netdev", "mst",
         "mlnx_qos", "ethtool", "modinfo", "bnxtlist", "niccli", "dmesg", "ib_write_bw", "ib_send_bw", "ifconfig")
# The first reply, negated, tells the client to run the tool itself.
RUN_YOURSELF = 256
_HEADER = struct.Struct("=I")
_STATUS = struct.Struct("=i")
_CREDS = struct.Struct("=3i")


def _recv_exact(conn, size, fds):
    """SIZE bytes from conn, collecting passed descriptors into fds."""
    data = b""
    while len(data) < size:
        chunk, anc, _, _ = conn.recvmsg(size - len(data), socket.CMSG_SPACE(3 * 4))
        for level, kind, payload in anc:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                got = array.array("i")
                got.frombytes(payload[:len(payload) - len(payload) % got.itemsize])
                fds.extend(got)
        if not chunk:
            raise EOFError("client went away")
        data += chunk
    return data


def _faulty(name):
    return any(word.partition(":")[0] == name for word in state.words("tool_fault"))


def _serve_one(conn):
    """In the forked child: one call, start to end. Never returns."""
    status = -RUN_YOURSELF  # until the tool starts here, any failure hands the call back
    try:
        fds = []
        size = _HEADER.unpack(_recv_exact(conn, _HEADER.size, fds))[0]
        parts = _recv_exact(conn, size, fds).split(b"\0")[:-1] if size else []
        _, uid, gid = _CREDS.unpack(conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, _CREDS.size))
        if len(parts) < 2 or len(fds) != 3:
            raise ValueError("malformed call")
        cwd, argv = os.fsdecode(parts[0]), [os.fsdecode(p) for p in parts[1:]]
        name = os.path.basename(argv[0])
        if name not in QUICK or _faulty(name):
            return
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
            os.close(fd)
        os.setgroups([])
        os.setresgid(gid, gid, gid)
        os.setresuid(uid, uid, uid)
        # As a tool started from a shell: Ctrl-C interrupts, the other signals end it (the server
        # itself was started in the background, with SIGINT ignored).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(sig, signal.SIG_DFL)
        conn.sendall(_STATUS.pack(os.getpid()))  # the client passes its signals on to this process
        status = 1
        try:
            os.chdir(cwd)
        except OSError:
            pass
        sys.argv = argv
        try:
            status = entry.run(name, argv[1:])
        except SystemExit as e:
            status = e.code if isinstance(e.code, int) else 1
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        except OSError:
            pass
    except BaseException:  # the caller sees what went wrong on its own standard error
        try:
            traceback.print_exc()
            sys.stderr.flush()
        except OSError:
            pass
    finally:
        try:
            conn.sendall(_STATUS.pack(int(status)))
        except OSError:
            pass
        os._exit(0)


def serve(argv):
    path = argv[0] if argv else SOCKET
    # What the node's start-up left open (the lab's lock among them) must not stay held.
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    for name in QUICK:
        entry.resolve(name)  # import every quick tool's module once, here
    gc.freeze()  # the children share the imported objects instead of copying them as they collect
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # children are reaped by the kernel
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.chmod(path, 0o666)
    server.listen(128)
    while True:
        try:
            conn, _ = server.accept()
        except InterruptedError:
            continue
        pid = os.fork()
        if pid == 0:
            server.close()
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            _serve_one(conn)
        conn.close()
