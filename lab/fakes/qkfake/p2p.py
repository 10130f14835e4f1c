"""The GPU stack's peer-to-peer programs: qkbench (the P2P bandwidth table with its SRC+EXE header),
the per-host P2P script and the super-node script (JSON results).

Bandwidths (GB/s) follow the GPU pair's topology label and the GPUs' PCIe links; state keys:
p2p_d2d_bw / p2p_d2h_bw ("auto" and "S.D:VALUE" overrides, GPU S to GPU or CPU D), p2p_fault
(none or fail), p2p_data_errors ("S.D" pairs whose data check fails, per-host script), and for the
super-node script, on every host: p2p_s_bw, p2p_s_data_errors ("G" local GPUs), p2p_s_cable_faults.
"""
import json
import os
import sys

from . import cluster, model, state, topology

LABEL_BW = {"X": 912.44, "QK": 64.21, "PIX": 45.12, "PXB": 40.37, "PHB": 35.26, "NODE": 33.61, "SYS": 24.83}
SCRIPT_THRESHOLD = {"QK": 48.0}  # the scripts' own thresholds; 20 for PCIe paths


def _d2d(node, g, h):
    base, over = state.per_port("p2p_d2d_bw", "auto")
    if (g.index, h.index) in over:
        return float(over[(g.index, h.index)])
    if base != "auto":
        return float(base)
    label = topology.gpu_distance(node, g, h)
    bw = LABEL_BW.get(label, 20.0)
    if node.gpu_model == "kv71" and label != "X":
        bw = 128.47  # two dies per package on a wide link
    if label != "QK" and label != "X":
        bw = min(bw, _d2h_auto(g), _d2h_auto(h))
    return bw + (g.index * 7 + h.index) % 10 / 100.0


def _d2h_auto(gpu):
    return round(52.31 * gpu.pci.speed / 32.0 * gpu.pci.width / 16.0, 2)


def _d2h(gpu, cpu):
    base, over = state.per_port("p2p_d2h_bw", "auto")
    if (gpu.index, cpu) in over:
        return float(over[(gpu.index, cpu)])
    return float(base) if base != "auto" else _d2h_auto(gpu) - cpu * 0.33


def qkbench(argv):
    node = model.build()
    if not argv or argv[0] != "p2p":
        print("usage: qkbench p2p [SIZE]", file=sys.stderr)
        return 1
    size = argv[1] if len(argv) > 1 else "64M"
    mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(size[-1:].upper(), 1)
    nbytes = int(size[:-1]) * mult if mult > 1 else int(size)
    print("QkBench v1.4.2 (QORA %s)" % state.get("qora_version", "2.5.1").strip())
    print("=" * 64)
    print("[P2P Related]\nNUM_CPU_DEVICES     = %12d : Number of CPU NUMA nodes\n"
          "NUM_QK_DEVICES      = %12d : Number of accelerators\nP2P_MODE            = %12s : %s"
          % (node.numa_nodes, len(node.gpus), os.environ.get("P2P_MODE", "0"),
             "Unidirectional copies only" if os.environ.get("P2P_MODE") == "1" else "Uni and bidirectional"))
    if state.get("p2p_fault", "none").strip() == "fail":
        print("[ERROR] hipMemcpy failed on GPU 0: device unavailable", file=sys.stderr)
        return 1
    print("Bytes Per Direction %d" % nbytes)
    print("Unidirectional copy peak bandwidth GB/s [Local read / Remote write] (GPU-Executor: XCU)")
    cols = ["CPU %02d" % c for c in range(node.numa_nodes)] + ["GPU %02d" % g.index for g in node.gpus]
    print("    SRC+EXE\\DST" + "".join("%10s" % c for c in cols))
    for c in range(node.numa_nodes):
        print("     CPU %02d  ->" % c + "".join("%10.2f" % v for v in [48.5] * len(cols)))
    for g in node.gpus:
        row = [_d2h(g, c) for c in range(node.numa_nodes)] + [_d2d(node, g, h) for h in node.gpus]
        print("     GPU %02d  ->" % g.index + "".join("%10.2f" % v for v in row))
    return 0


def _transfer(src, dst, bw, threshold, data_error):
    return {"srcIndex": src, "dstIndex": dst, "bandwidth": "%.2f" % bw, "thresholdBandwidth": "%.1f" % threshold,
            "isDataError": "1" if data_error else "0", "isResultError": "1" if bw < threshold else "0"}


def _json_result(transfers):
    return {"transferCount": len(transfers),
            "resultErrorTransferCount": sum(t["isResultError"] != "0" for t in transfers),
            "dataErrorTransferCount": sum(t["isDataError"] != "0" for t in transfers),
            "transferInfo": transfers}


def _emit(obj, as_json, lines):
    if as_json:
        sys.stdout.write(json.dumps(obj, separators=(",", ":")))  # no final line break: "; echo $?" follows
    else:
        print("\n".join(lines))


def p2p_script(argv):
    """The per-host P2P script: every GPU to every other GPU of this host."""
    node = model.build()
    if state.get("p2p_fault", "none").strip() == "fail":
        print("p2p_test.sh: qkbench failed on GPU 0: device unavailable", file=sys.stderr)
        return 1
    bad = set(state.words("p2p_data_errors"))
    transfers = []
    for g in node.gpus:
        for h in node.gpus:
            if g.index != h.index:
                threshold = SCRIPT_THRESHOLD.get(topology.gpu_distance(node, g, h), 20.0)
                transfers.append(_transfer(g.index, h.index, _d2d(node, g, h), threshold,
                                           "%d.%d" % (g.index, h.index) in bad))
    print("p2p_test.sh: %d transfers, data check %s, result check %s" % (
        len(transfers), os.environ.get("DATA_CHECK", "0"), os.environ.get("RESULT_CHECK", "0")))
    _emit(_json_result(transfers), os.environ.get("OUTPUT_JSON") == "1",
          ["GPU%d -> GPU%d %s GB/s" % (t["srcIndex"], t["dstIndex"], t["bandwidth"]) for t in transfers])
    return 0


def supernode_script(argv):
    """The super-node script: GPU g of every host to GPU g of the next host in the list (a ring over
    the fabric); with TB_CHECK_TOPO=1 only the cable check."""
    if len(argv) != 1:
        print("usage: supernode_p2p.sh HOST[,HOST...]", file=sys.stderr)
        return 2
    hosts = [h for h in argv[0].split(",") if h]
    check = os.environ.get("TB_CHECK_TOPO") == "1"
    use = os.environ.get("USE_NODE")
    if not check and use is not None and use.count("1") != len(hosts):
        print("supernode_p2p.sh: USE_NODE=%s names %d nodes, %d hosts given" % (use, use.count("1"), len(hosts)),
              file=sys.stderr)
        return 2
    records = cluster.probe_hosts(hosts)
    if any(r is None for r in records):
        print("supernode_p2p.sh: cannot reach %s" % ",".join(h for h, r in zip(hosts, records) if r is None),
              file=sys.stderr)
        return 1
    per = min(r["gpus"] for r in records)
    transfers = []
    for i, r in enumerate(records):
        nxt = (i + 1) % len(records)
        for g in range(per):
            src, dst = i * per + g, nxt * per + g
            if check:
                fault = str(g) in r["p2p_s_cable_faults"]
                transfers.append({"srcIndex": src, "dstIndex": dst, "isDataError": "1" if fault else "0",
                                  "isExpect": "0" if fault else "1"})
            else:
                bw = float(r["p2p_s_bw"]) if r["p2p_s_bw"] != "auto" else 48.63 + g / 100.0
                transfers.append(_transfer(src, dst, bw, 40.0, str(g) in r["p2p_s_data_errors"]))
    if check:
        obj = {"transferCount": len(transfers), "unExpectCount": sum(t["isExpect"] != "1" for t in transfers),
               "transferInfo": transfers}
    else:
        obj = _json_result(transfers)
    print("supernode_p2p.sh: %d hosts, %d GPUs each%s" % (len(hosts), per, ", topology check" if check else ""))
    _emit(obj, os.environ.get("OUTPUT_JSON") == "1", [json.dumps(t) for t in transfers])
    return 0
