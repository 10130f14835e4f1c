"""mpirun of the GPU stack's Open MPI and the collective performance programs (all_reduce_perf...).

mpirun reaches every host of -host over SSH without a password, as Open MPI does (a host that
refuses key login fails the launch), asks each for its collective state and starts the program
with the job's combined state. Per host: vcoll_bw (bus bandwidth of the 1 GiB row in GB/s, "auto"
from its compute NICs), vcoll_fault (none, timeout, dataerror, fail) and vcoll_fault_peers (node
names: the fault applies only when one of them is in the same launch). The job takes the lowest
bandwidth and the worst fault of its hosts.
"""
import json
import os
import socket
import subprocess
import sys
import time

from . import cluster, state

ONE_ARG = {"-np", "-n", "-c", "-H", "-host", "--host", "-x", "-hostfile", "--hostfile", "-machinefile",
           "--bind-to", "--map-by", "--rank-by", "-N", "--npernode", "--prefix", "-wdir", "--wdir",
           "--output-filename", "-output-filename", "--timeout"}
TWO_ARGS = {"-mca", "--mca", "-gmca", "--gmca"}
FAULT_ORDER = ["none", "dataerror", "fail", "timeout"]
ORTE_RULE = "-" * 74


def _parse(argv):
    hosts, ssh_args, env, args = [], [], {}, list(argv)
    while args and args[0].startswith("-"):
        a = args.pop(0)
        if a in TWO_ARGS and len(args) >= 2:
            key, value = args.pop(0), args.pop(0)
            if key == "plm_rsh_args":
                ssh_args = value.strip('"').split()
        elif a in ONE_ARG and args:
            value = args.pop(0)
            if a in ("-H", "-host", "--host"):
                hosts += [h.split(":")[0] for h in value.split(",") if h]
            elif a == "-x":
                name, _, val = value.partition("=")
                env[name] = val.strip('"') if val else os.environ.get(name, "")
    return hosts or ["localhost"], ssh_args, env, args


def _job(results, names):
    fault = "none"
    for r in results:
        f = r["fault"] if r["fault"] in FAULT_ORDER else "fail"
        if r["peers"] and not set(r["peers"]) & (set(names) - {r["node"]}):
            f = "none"
        fault = max(fault, f, key=FAULT_ORDER.index)
    key = "bw" if len(results) > 1 else "bw_single"
    return {"hosts": names, "fault": fault, "bw": min(float(r[key]) for r in results),
            "ranks": [(r["node"], i, addr, r["gpu_name"]) for r in results for i, addr in enumerate(r["gpu_addrs"][:8])]}


def mpirun(argv):
    hosts, ssh_args, env, rest = _parse(argv)
    if not rest:
        print("mpirun: no executable was specified", file=sys.stderr)
        return 1
    prog = rest[0]
    if not (os.path.isfile(prog) and os.access(prog, os.X_OK)):
        print("%s\nmpirun was unable to find the specified executable file, and therefore\n"
              "did not launch the job.\n\nExecutable: %s\nNode: %s\n%s" % (ORTE_RULE, prog, socket.gethostname(), ORTE_RULE))
        return 1
    results = cluster.probe_hosts(hosts, ssh_args)
    failed = [h for h, r in zip(hosts, results) if r is None]
    if failed:
        print("%s\nORTE was unable to reliably start one or more daemons.\nThis usually is caused by:\n\n"
              "* not finding the required libraries and/or binaries on\n  one or more nodes.\n\n"
              "* lack of authority to execute on one or more specified nodes.\n  Please verify your allocation and"
              " authorities.\n\nUnreachable: %s\n%s" % (ORTE_RULE, ",".join(failed), ORTE_RULE))
        return 1
    job = _job(results, [r["node"] for r in results])
    child_env = dict(os.environ, QKFAKE_MPI_JOB=json.dumps(job), **env)
    proc = subprocess.run(rest, env=child_env)
    if proc.returncode != 0 and proc.returncode != 124:
        print("%s\nPrimary job  terminated normally, but 1 process returned\na non-zero exit code. Per user-direction,"
              " the job has been aborted.\n%s" % (ORTE_RULE, ORTE_RULE))
    return proc.returncode


def _sizes(argv):
    def num(text):
        mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:].upper(), 1)
        return int(float(text[:-1] if mult > 1 else text) * mult)
    lo, hi, factor, args = 8, 1 << 30, 2, list(argv)
    while args:
        a = args.pop(0)
        if a in ("-b", "--minbytes") and args:
            lo = num(args.pop(0))
        elif a in ("-e", "--maxbytes") and args:
            hi = num(args.pop(0))
        elif a in ("-f", "--stepfactor") and args:
            factor = max(2, int(args.pop(0)))
    sizes, s = [], max(1, lo)
    while s <= hi:
        sizes.append(s)
        s *= factor
    return sizes


def collective(argv):
    job = json.loads(os.environ.get("QKFAKE_MPI_JOB") or "null")
    if job is None:  # started without mpirun: this host alone
        r = cluster.local_record()
        job = _job([r], [r["node"]])
    ranks = len(job["ranks"]) or 1
    print("# nThread 1 nGpus 1 minBytes %d maxBytes %s step: 2(factor) warmup iters: 5 iters: 20 agg iters: 1"
          " validation: 1 graph: 0\n#\n# Using devices" % (_sizes(argv)[0] if _sizes(argv) else 8, "1G"))
    for rank, (name, dev, addr, gpu_name) in enumerate(job["ranks"]):
        print("#  Rank %2d Group  0 Pid %6d on %10s device %2d [0x%s] %s" % (rank, 40000 + rank, name, dev, addr[5:7], gpu_name))
    print("#\n#%63s%35s\n#%11s%14s%10s%8s%8s%9s%8s%8s%7s%9s%8s%8s%7s\n#%11s%14s%33s%8s%8s%16s%8s%8s" % (
        "out-of-place", "in-place", "size", "count", "type", "redop", "root", "time", "algbw", "busbw", "#wrong",
        "time", "algbw", "busbw", "#wrong", "(B)", "(elements)", "(us)", "(GB/s)", "(GB/s)", "(us)", "(GB/s)", "(GB/s)"))
    sys.stdout.flush()
    factor = 2.0 * (ranks - 1) / ranks if ranks > 1 else 1.0
    errors = 0
    # A real collective over 28 message sizes takes its time; the benchmarks give it some.
    time.sleep(max(0.0, state.get_float("vcoll_seconds", 0.0)))
    for size in _sizes(argv):
        if job["fault"] == "timeout" and size >= (1 << 26):
            time.sleep(max(1.0, state.get_float("vcoll_hang_seconds", 900.0)))
            return 1
        if job["fault"] == "fail" and size >= (1 << 24):
            print("%s: Test VCOLL failure all_reduce.c:88 'remote process exited or there was a network error'"
                  % job["hosts"][-1], flush=True)
            return 1
        # Latency-bound below a few MiB; the 1 GiB row shows the job's bandwidth exactly.
        bus = job["bw"] * (size / (size + (4 << 20))) / ((1 << 30) / ((1 << 30) + (4 << 20)))
        alg = bus / factor
        t = size / (alg * 1e3) if alg > 0 else 0.0
        wrong = 1024 if job["fault"] == "dataerror" and size >= (1 << 20) else 0
        errors += wrong
        cells = [str(size), str(size // 4), "float", "sum", "-1", "%.2f" % t, "%.2f" % alg, "%.2f" % bus, str(wrong),
                 "%.2f" % (t * 0.998), "%.2f" % (alg * 1.002), "%.2f" % (bus * 1.002), str(wrong)]
        print(" ".join(cells), flush=True)  # single blanks: the inspector's data check splits at them
    print("# Out of bounds values : %d %s\n# Avg bus bandwidth    : %.4f\n#" % (errors, "FAILED" if errors else "OK",
                                                                          job["bw"] * 0.61))
    return 1 if errors else 0
