"""ib_write_bw and ib_send_bw: perftest look-alikes whose server really waits for its client on a
TCP port of the node and whose client really connects to it, over the compute network when it is
given a compute address (RoCE) or over the management network (InfiniBand, GPU-direct send).
A cut link, a down interface or a missing server makes the client fail; `timeout` stops it.

Results (state of the client's node): perftest_bw (average MB/s, "auto" from the slower port's
rate) and perftest_bw_pairs ("CLIENTDEV>SERVERNODE:SERVERDEV=VALUE" words, "*" matches anything,
VALUE a number, "fail" or "hang"). The server's node: perftest_server (ok or fail).
"""
import fnmatch
import json
import os
import socket
import sys
import time
import zlib

from . import links, model, state

HEADER_RULE = "-" * 87
MB_PER_GBIT = 117.03  # average MB/s that perftest reaches per Gb/s of link rate
TABLE_HEADER = " #bytes     #iterations    BW peak[MB/sec]    BW average[MB/sec]   MsgRate[Mpps]"
# What real perftest prints among its results (perftest_warnings): the driver's note before the
# banner, the frequency check between the table's header and its row.
DRIVER_WARNING = "Device not recognized to implement inline feature. Disabling it"
CPUFREQ_WARNING = "Conflicting CPU frequency values detected: 1003.892000 != 1940.696000. CPU Frequency is not max."


class Args:
    def __init__(self, argv):
        self.dev, self.iters, self.size, self.port, self.gid, self.gpu, self.server = None, 5, 65536, 18515, None, None, None
        self.ib_port = 1
        args = list(argv)
        while args:
            a = args.pop(0)
            if a in ("-d", "--ib-dev") and args:
                self.dev = args.pop(0)
            elif a in ("-n", "--iters") and args:
                self.iters = int(args.pop(0))
            elif a in ("-s", "--size") and args:
                self.size = int(args.pop(0))
            elif a in ("-p", "--port") and args:
                self.port = int(args.pop(0))
            elif a.startswith("--port="):
                self.port = int(a.split("=", 1)[1])
            elif a in ("-i", "--ib-port") and args:
                self.ib_port = int(args.pop(0))
            elif a in ("-x", "--gid-index") and args:
                self.gid = args.pop(0)
            elif a.startswith("--use_qora="):
                self.gpu = a.split("=", 1)[1]
            elif a in ("-a", "-F", "--report_gbits", "-R", "-b", "--bidirectional"):
                pass
            elif a.startswith("-"):
                raise ValueError("invalid option -- '%s'" % a)
            else:
                self.server = a


def _title(test):
    return "RDMA_Write BW Test" if test == "write" else "Send BW Test"


def _banner(test, nic, args, gpu_note):
    out = [HEADER_RULE, "                    %s" % _title(test),
           " Dual-port       : OFF\t\tDevice         : %s" % nic.ibdev,
           " Number of qps   : 1\t\tTransport type : IB",
           " Connection type : RC\t\tUsing SRQ      : OFF",
           " PCIe relax order: ON", " ibv_wr* API     : ON", " TX depth        : 128",
           " CQ Moderation   : %d" % min(100, max(1, args.iters)), " Mtu             : 4096[B]",
           " Link type       : %s" % ("IB" if nic.link_layer == "InfiniBand" else "Ethernet"),
           " GID index       : %s" % (args.gid or "3"), " Max inline data : 0[B]", " rdma_cm QPs\t : OFF",
           " Data ex. method : Ethernet"]
    if gpu_note:
        out.insert(1, gpu_note)
    if "driver" in state.words("perftest_warnings"):
        out[:0] = [HEADER_RULE, DRIVER_WARNING]
    return out + [HEADER_RULE]


def _device(node, args):
    if args.dev is None:
        nics = sorted(node.nics, key=lambda n: n.ibdev)
        return nics[0] if nics else None
    return node.nic_by_ibdev(args.dev)


def _check_local(node, args):
    """Device, port and GPU checks of either side; an error text or None."""
    nic = _device(node, args)
    if nic is None:
        return None, " IB device %s not found\n Unable to find the Infiniband/RoCE device" % (args.dev or "")
    port = next((p for p in links.ports(nic) if p[0] == args.ib_port), None)
    if port is None:
        return nic, " Invalid IB port %d\n Couldn't set up the link of device %s" % (args.ib_port, nic.ibdev)
    if port[1] != "Active":
        state_ = {"Initializing": "Init"}.get(port[1], "Down")
        return nic, " Port number %d state is %s\n Couldn't set up the link of device %s" % (args.ib_port, state_, nic.ibdev)
    if args.gpu is not None:
        if not args.gpu.isdigit() or int(args.gpu) >= len(node.gpus):
            return nic, "Couldn't allocate GPU memory: no QORA device %s" % args.gpu
    return nic, None


def _gpu_note(node, args):
    if args.gpu is None:
        return ""
    gpu = node.gpus[int(args.gpu)]
    return "initializing QORA\nUsing QORA device %s (%s) for GPU memory" % (args.gpu, gpu.pci.addr)


def _send_json(sock, obj):
    sock.sendall((json.dumps(obj) + "\n").encode())


def _recv_json(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("peer closed the connection")
        data += chunk
    return json.loads(data.decode())


def _serve(test, argv):
    node = model.build()
    args = Args(argv)
    nic, err = _check_local(node, args)
    if err is None and state.get("perftest_server", "ok").strip() == "fail":
        err = " Couldn't listen to port %d" % args.port
    if err:
        print(err, file=sys.stderr)
        return 1
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        srv.bind(("0.0.0.0", args.port))
        srv.listen(1)
    except OSError as e:
        print(" Couldn't listen to port %d (%s)" % (args.port, e.strerror), file=sys.stderr)
        return 1
    print("\n************************************\n* Waiting for client to connect... *\n"
          "************************************", flush=True)
    srv.settimeout(max(1.0, state.get_float("perftest_server_wait", 600.0)))
    try:
        conn, _ = srv.accept()
    except socket.timeout:
        print(" No client connected within the wait; exiting", file=sys.stderr)
        return 1
    with conn:
        conn.settimeout(120)
        try:
            hello = _recv_json(conn)
            # As the real tool does, the server reports its side before its answer lets the
            # client measure; only the closing rule follows the client's end of test. So a
            # server sharing a terminal with its client never pushes the client's result line
            # away from the client's last lines.
            print("\n".join(_banner(test, nic, args, _gpu_note(node, args))))
            print(" local address: LID 0000 QPN 0x%04x PSN 0x%06x\n remote address: LID 0000 QPN 0x%04x PSN 0x%06x" % (
                0x100 + args.port % 256, zlib.crc32(nic.ibdev.encode()) & 0xffffff, 0x101 + args.port % 256,
                zlib.crc32(hello.get("dev", "").encode()) & 0xffffff), flush=True)
            _send_json(conn, {"node": node.ident.name, "dev": nic.ibdev, "rate": nic.rate})
            done = _recv_json(conn)  # the client's end of test
            # With perftest_server_table the server reports its own figures (a send server sees
            # no peak), before the client's: so a client sharing its shell has the last row.
            if state.get_flag("perftest_server_table") and done.get("avg") is not None:
                avg = float(done["avg"]) * (0.9967 if test == "send" else 1.0)
                peak = 0.0 if test == "send" else float(done["avg"]) * 1.0004
                print("\n".join(_table(args.size, args.iters, peak, avg)), flush=True)
            else:
                print(HEADER_RULE, flush=True)
            _send_json(conn, {"reported": True})
        except (OSError, ValueError, ConnectionError):
            print(" Failed to exchange data between server and clients", file=sys.stderr)
            return 1
    return 0


def _table(size, iters, peak, avg):
    """The result table: header, the frequency warning when set, the row and the closing rule."""
    out = [TABLE_HEADER]
    if "cpufreq" in state.words("perftest_warnings"):
        out.append(CPUFREQ_WARNING)
    out.append(" %-10d %-10d     %-18.2f %-20.2f %.6f" % (size, iters, peak, avg, avg * 1048576 / max(size, 1) / 1e6))
    return out + [HEADER_RULE]


def _pair_result(node, nic, peer, rate):
    """The average bandwidth of this pair (MB/s), or 'fail' / 'hang'."""
    target = "%s>%s:%s" % (nic.ibdev, peer.get("node", "?"), peer.get("dev", "?"))
    for word in state.words("perftest_bw_pairs"):
        pattern, sep, value = word.rpartition("=")
        if sep and fnmatch.fnmatchcase(target, pattern):
            return value
    value = state.get("perftest_bw", "auto").strip()
    if value != "auto":
        return value
    jitter = (zlib.crc32(target.encode()) % 200 - 100) / 10.0
    return "%.2f" % (min(nic.rate, rate) * MB_PER_GBIT + jitter)


def _client(test, argv):
    node = model.build()
    args = Args(argv)
    nic, err = _check_local(node, args)
    if err:
        print(err, file=sys.stderr)
        return 1
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    src = links.ipv4(nic.netdev)
    if src and src.rsplit(".", 1)[0] == args.server.rsplit(".", 1)[0]:
        sock.bind((src, 0))  # the RDMA port's own address: the data path is the compute link
    sock.settimeout(max(1.0, state.get_float("perftest_connect_timeout", 20.0)))
    try:
        sock.connect((args.server, args.port))
        _send_json(sock, {"node": node.ident.name, "dev": nic.ibdev})
        peer = _recv_json(sock)
    except (OSError, ValueError, ConnectionError):
        print("Couldn't connect to %s:%d\nUnable to open file descriptor for socket connection"
              " Unable to init the socket connection" % (args.server, args.port), file=sys.stderr)
        return 1
    result = _pair_result(node, nic, peer, int(peer.get("rate", nic.rate)))
    # A real run's set-up and transfers take their time; the benchmarks give it some.
    time.sleep(max(0.0, state.get_float("perftest_seconds", 0.0)))
    if result == "hang":
        while True:
            time.sleep(3600)
    print("\n".join(_banner(test, nic, args, _gpu_note(node, args))))
    print(" local address: LID 0000 QPN 0x%04x PSN 0x%06x\n remote address: LID 0000 QPN 0x%04x PSN 0x%06x" % (
        0x101 + args.port % 256, zlib.crc32(nic.ibdev.encode()) & 0xffffff, 0x100 + args.port % 256,
        zlib.crc32(peer.get("dev", "").encode()) & 0xffffff))
    print(HEADER_RULE, flush=True)
    try:
        avg = float(result)
    except ValueError:
        avg = None
    try:
        _send_json(sock, {"done": True, "avg": avg})
        sock.settimeout(10)
        _recv_json(sock)  # the server has reported its side
        sock.close()
    except (OSError, ValueError, ConnectionError):
        pass
    if avg is None:
        print(" Completion with error at client\n Failed status 12: wr_id 0 syndrom 0x81\n"
              "scnt=%d, ccnt=0" % args.iters, file=sys.stderr)
        return 1
    print("\n".join(_table(args.size, args.iters, avg * 1.0004, avg)))
    return 0


def _run(test, argv):
    try:
        Args(argv)
    except ValueError as e:
        print("%s: %s" % ("ib_write_bw" if test == "write" else "ib_send_bw", e), file=sys.stderr)
        return 1
    if Args(argv).server is None:
        return _serve(test, argv)
    return _client(test, argv)


def ib_write_bw(argv):
    return _run("write", argv)


def ib_send_bw(argv):
    return _run("send", argv)
