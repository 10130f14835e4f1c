"""What the multi-host fakes (mpirun, the super-node script) learn about the hosts they drive:
each host's record of its simulated collective and P2P state, fetched over SSH without a password
as the real launchers do, so a host that refuses key login fails the launch."""
import json
import os
import shlex
import socket
import subprocess
from concurrent.futures import ThreadPoolExecutor

from . import links, model, state


def local_record():
    node = model.build()
    up = [n for n in node.nics if n.role == "compute" and links.link_up(n)]
    auto = round(sum(n.rate for n in up) * 0.1163, 2)
    bw = state.get("vcoll_bw", "auto").strip()
    return {"node": node.ident.name, "gpus": len(node.gpus), "gpu_name": node.gpu_name,
            "gpu_addrs": [g.pci.addr for g in node.gpus],
            "bw": bw if bw != "auto" else auto, "bw_single": bw if bw != "auto" else 185.42,
            "fault": state.get("vcoll_fault", "none").strip() or "none",
            "peers": state.words("vcoll_fault_peers"),
            "p2p_s_bw": state.get("p2p_s_bw", "auto").strip(),
            "p2p_s_data_errors": state.words("p2p_s_data_errors"),
            "p2p_s_cable_faults": state.words("p2p_s_cable_faults")}


def probe(argv):
    """qkfake-mpi-probe: this host's record, as one JSON line."""
    print(json.dumps(local_record()))
    return 0


def is_local(host):
    if host in ("localhost", "127.0.0.1", socket.gethostname()):
        return True
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((host, 0))
        return True
    except OSError:
        return False


def _probe_host(host, ssh_args):
    if is_local(host):
        return local_record()
    remote = " ".join(shlex.quote(c) for c in (os.path.join(state.FAKES_DIR, "bin", "qkfake"), "qkfake-mpi-probe"))
    # Key login only, and only to hosts whose key is already known (the inspector's node preset
    # records them), as the launchers' own SSH would.
    cmd = ["ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10"] + ssh_args + [host, remote]
    try:
        res = subprocess.run(cmd, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        return json.loads(res.stdout.strip().splitlines()[-1]) if res.returncode == 0 else None
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        return None


def probe_hosts(hosts, ssh_args=()):
    """Records of the hosts in order; None for a host that could not be reached."""
    with ThreadPoolExecutor(max_workers=max(1, min(32, len(hosts)))) as pool:
        return list(pool.map(lambda h: _probe_host(h, list(ssh_args)), hosts))
