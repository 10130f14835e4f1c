#!/bin/bash
# The lab's fake tools print what the inspector parses. Each check sends a command line as the
# inspector sends it, applies the inspector's regular expression (or its field rule) to the reply
# and compares the capture with the value a healthy node, or a node with one fault, must give.
#
# The first half runs without a lab: every path the fakes own (/sys, /opt/qora, /usr/local/bin,
# /var/lib/qklab, /etc/security) lives under a temporary root, the state in a temporary directory,
# and every fault is one scenario of keys. The second half brings up a lab of two nodes and runs the
# healthy table inside node1 as the lab account, then what only real nodes show: the fake /sys over
# the real interfaces, link changes, perftest and mpirun across nodes, a cut link, login limits,
# hidden tools. QKLAB_FAKES_NO_LAB=1 skips the second half.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FAKES="$QK_ROOT/lab/fakes"
PY=/usr/bin/python3
tmp="$(mktemp -d)"
cleanup() {
    local pids
    pids="$(jobs -p)"
    [ -z "$pids" ] || kill $pids 2>/dev/null
    rm -rf "$tmp"
}
trap 'rc=$?; cleanup; (exit $rc); _lab_exit' EXIT
MODE=fake W="$tmp"

# The inspector's parsing rules, applied to a reply on standard input.
cat >"$tmp/rule.py" <<'EOF'
import json, re, sys

rule, arg = sys.argv[1], sys.argv[2]
text = sys.stdin.read()
lines = text.strip("\n").split("\n")

def groups(m):
    return "|".join(g or "" for g in m.groups()) if m.groups() else m.group(0)

if rule == "search":          # first match, its groups
    m = re.search(arg, text)
    print(groups(m) if m else "<no match>")
elif rule == "findall":       # every match (. matches line ends), its groups
    print(";".join(groups(m) for m in re.finditer(arg, text, re.S)))
elif rule == "last":          # the last line of the reply
    print(lines[-1] if lines else "")
elif rule == "last_token":    # what follows the last blank of the whole reply
    print(text.strip().rsplit(" ", 1)[-1])
elif rule == "fields":        # fields (1-based, single blanks) of every line
    idx = [int(i) for i in arg.split(",")]
    print(";".join("=".join(l.split(" ")[i - 1] for i in idx) for l in lines))
elif rule == "pfc":           # the PFC flags of the mlnx_qos "enabled" line
    print(lines[-1].strip("\tenabld").strip().replace("   ", ","))
elif rule == "digits":        # every run of digits of the first line, first and last
    d = re.findall(r"\d+", lines[0])
    print("%s,%s" % (d[0], d[-1]))
elif rule == "mst":           # PCI -> RDMA of the mst device table
    body = re.search(r"DEVICE_TYPE(\s.*)*", re.sub(r"Cable devices[\s\S]*", "", text.strip())).group(0)
    print(";".join("%s=%s" % (f[2], f[3]) for f in (l.split() for l in body.split("\n")[1:]) if len(f) > 3))
elif rule == "bnxtlist":      # address and RDMA name of bnxtlist rows
    rows = [l.split(" | ") for l in lines if l and l[0] not in "-=" and "PN" not in l]
    print(";".join("%s=%s" % (r[1], r[2].strip()) for r in rows))
elif rule == "topo_n":        # GPU count, NIC count and the NIC placement columns (cross-node compare)
    head = next(l for l in lines if re.match(r"^\s+GPU[0-9]", l))
    g, n = head.count("GPU"), head.count("NIC")
    cols = []
    for l in lines:
        m = re.match(r"^GPU[0-9]+(.*)", l) or re.match(r"^NIC[0-9]+(.*)", l)
        if m:
            cols += re.split(r"\s+", m.group(1))[1:][g:g + n]
    print("%d,%d,%s" % (g, n, ",".join(cols[:6])))
elif rule == "p2p":           # SRC+EXE counts, distance and bandwidth lists of the P2P analysis
    head = next(l for l in lines if "SRC+EXE" in l)
    g, c = head.count("GPU"), head.count("CPU")
    dist, bw = [], []
    for l in lines:
        m = re.match(r"^GPU[0-9]+(.*)", l)
        if m:
            dist += re.split(r"\s+", m.group(1))[1:g + 1]
        m = re.match(r"^GPU\s+(.*)", l.strip())
        if m:
            bw += re.split(r"\s+", m.group(1))[2:]
    dev = g + c
    g3 = 3  # GPU 3: its D2H figures, its figure and label towards GPU 5
    print("%d,%d,%d,%s,%s,%s" % (g, c, len(bw), bw[g3 * dev], bw[g3 * dev + c + 5], dist[g3 * g + 5]))
elif rule == "perftest":      # average MB/s: 4th field of the result row (a line " <digit>...")
    rows = [l for l in lines if re.match(r"^ \d", l)]
    print(rows[0].split()[3] if rows else "<no result>")
elif rule == "sendbw":        # peak: 3rd field of the first line without letters or "-"
    rows = [l for l in lines if re.match(r"^[^a-zA-Z\-]+$", l)]
    print(rows[0].strip().split()[2] if rows else "<no result>")
elif rule == "vcoll":         # exit status, data check and bus bandwidth of the 1 GiB row
    bad = any(len(p) == 13 and p[8] != "0" for p in
              (l.strip("\r\n").split(" ") for l in lines if "wrong" not in l and "elements" not in l))
    row = [l for l in lines if "1073741824" in l]
    print("%s,%s,%s" % (lines[-1], "bad" if bad else "ok", row[-1].split()[7] if row else "none"))
elif rule == "json":          # the JSON object before the status digit of the last line
    obj = json.loads(lines[-1][:-1])
    keys = arg.split(",")
    print(",".join(str(obj[k]) for k in keys) + ",status=" + lines[-1][-1])
EOF

# run CMD: runs a command line as the inspector would send it: in node1 as the lab account, or
# with the fake root's paths.
run() {
    [ "$MODE" = lab ] && { lab_sh node1 --user qkuser "export QORA_PATH=/opt/qora; $1" 2>&1; return; }
    local cmd="$1"
    cmd="${cmd//sudo /}"
    cmd="${cmd//\/sys\//$QKLAB_FAKE_ROOT/sys/}"
    cmd="${cmd//\/opt\/qora/$QKLAB_FAKE_ROOT/opt/qora}"
    cmd="${cmd//\/usr\/local\/bin\//$QKLAB_FAKE_ROOT/usr/local/bin/}"
    cmd="${cmd//sh -lc/HOME=$tmp ENV=$QKLAB_FAKE_ROOT/etc/profile.d/qklab-limits.sh sh -ic}"
    QORA_PATH="$QKLAB_FAKE_ROOT/opt/qora" bash -c "$cmd" 2>&1
}

# check NAME CMD RULE ARG EXPECTED. With BATCH=1 the check waits in a queue until `flush`, which
# runs every queued command in one visit to the node (a visit costs about a second).
BATCH=0 queue=()
check() {
    if [ "$BATCH" = 1 ]; then
        queue+=("$@")
        return
    fi
    check_reply "$1" "$2" "$(run "$2")" "$3" "$4" "$5"
}

flush() {
    local i n=0 script=""
    [ "${#queue[@]}" -gt 0 ] || return 0
    for ((i = 0; i < ${#queue[@]}; i += 5)); do
        script+="printf '\\n@@check@@\\n'; ( ${queue[i + 1]} ) 2>&1"$'\n'
    done
    run "$script" | "$PY" -c '
import sys
for i, part in enumerate(sys.stdin.read().split("\n@@check@@\n")[1:]):
    open("%s/reply.%d" % (sys.argv[1], i), "w").write(part)' "$tmp"
    for ((i = 0; i < ${#queue[@]}; i += 5)); do
        check_reply "${queue[i]}" "${queue[i + 1]}" "$(cat "$tmp/reply.$n" 2>/dev/null)" "${queue[i + 2]}" "${queue[i + 3]}" "${queue[i + 4]}"
        n=$((n + 1))
    done
    queue=()
    rm -f "$tmp"/reply.*
}

# check_reply NAME CMD REPLY RULE ARG EXPECTED
check_reply() {
    local name="$1" cmd="$2" out="$3" rule="$4" arg="$5" want="$6" got
    got="$(printf '%s\n' "$out" | "$PY" "$tmp/rule.py" "$rule" "$arg" 2>&1)"
    if [ "$got" = "$want" ]; then
        _pass "$MODE: $name"
    else
        _fail "$MODE: $name" "command:  $cmd" "expected: $want" "got:      $got" \
            "reply: $(printf '%s\n' "$out" | head -n 12)"
    fi
}

# serve CMD: a test server started in the background as the inspector starts it; returns once it
# waits for its client (at most 10 s).
serve() {
    local i
    flush
    run "$1" >"$tmp/server.out" &
    for i in $(seq 50); do
        grep -q "Waiting for client" "$tmp/server.out" && return
        sleep 0.2
    done
}

# scenario KEY=VALUE...: a fresh node state with these keys, rendered as node-apply renders it.
scenario() {
    local kv keys=()
    rm -f "$QKLAB_STATE_DIR"/*
    for kv in "$@"; do
        printf '%s\n' "${kv#*=}" >"$QKLAB_STATE_DIR/${kv%%=*}"
        keys+=("${kv%%=*}")
    done
    qkfake qkfake-render apply cpu_governor "${keys[@]}" >/dev/null || _fail "render $*"
}

# Every key the fakes read has its healthy default in defaults.env (and so in STATE_KEYS.md).
undocumented="$(grep -ohE 'state\.(get|get_int|get_float|get_flag|per_index|per_port|words)\("[a-z0-9_]+"' "$FAKES"/qkfake/*.py |
    sed -E 's/.*\("//; s/"$//' | sort -u | while read -r k; do
        grep -q "^$k=" "$FAKES/defaults.env" "$QK_ROOT/lab/core.env" || echo "$k"
    done)"
assert_eq "every key read has a default" "" "$undocumented"

DRV='ls -l --color=never /sys/bus/pci/drivers/%s | grep "devices" | sed '"'"'s/.*pci[^/]*\\///'"'"
vantor="$(printf "$DRV" VANTOR)" mlx="$(printf "$DRV" mlx5_core)" bnxt="$(printf "$DRV" bnxt_en)"
GPU0=/sys/bus/pci/devices/0000:13:00.0 NIC0=/sys/bus/pci/devices/0000:15:00.0

# The healthy table: a node with the default state.
healthy_table() {
    check "qk-smi QK-SMI" "qk-smi" search 'QK-SMI ([\d\.]*)' "2.4.1"
    check "qk-smi KMD" "qk-smi" search 'Kernel Mode Driver Version: ([\d\.]*)' "6.3.12"
    check "qk-smi QORA" "qk-smi" search 'QORA Version: ([\d\.]*)' "2.5.1"
    check "qk-smi BIOS" "qk-smi" search 'BIOS Version: ([\d\.]*)' "1.16.6"
    check "stack version" "cat \$QORA_PATH/Version.txt | grep Version | awk -F ':' '{print \$NF}'" last "" " 2.5.1"
    check "stack dir" "ls /opt/qora/" search '(No such file or directory)' "<no match>"
    check "topo_check" "/opt/qora/tools/vcoll/inspector/topo_check" search 'PcieTopo:(\d), ClusterType:(\d)' "1|0"
    check "GPU chains" "$vantor | head -2" findall '(\S+)\n' \
        "0000:10:01.0/0000:11:00.0/0000:12:00.0/0000:13:00.0;0000:10:01.0/0000:11:00.0/0000:12:01.0/0000:14:00.0"
    check "GPU count" "$vantor | wc -l" last "" "8"
    check "NIC chains" "$mlx" findall '(\S+)\n' \
        "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0;0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0;0000:e0:01.0/0000:e1:00.0"
    check "no bnxt driver" "$bnxt" search '(No such file or directory)' "No such file or directory"
    check "GPU ids" "cat $GPU0/vendor $GPU0/device $GPU0/numa_node" findall '(\S+)\n' "0x7c5e;0x0b08;0"
    check "VBIOS" "cat $GPU0/smi/showvbios" last_token "" "1.16.6"
    check "VANLK speed" "cat $GPU0/smi/showvanlkspeed | head -2" fields "2,4,5" "port1=32=GT/s;port2=32=GT/s"
    check "VANLK width" "cat $GPU0/smi/showvanlkwidth | head -2" fields "2,4" "port1=x16;port2=x16"
    check "VANLK ports" "cat $GPU0/smi/showvanlkwidth | wc -l" last "" "7"
    check "showxcuse" "find /sys/devices -name showxcuse | xargs cat >/dev/null 2>&1; echo \$?" last "" "0"
    check "GPU ACS" "sudo lspci -s 0000:13:00.0 -vv | grep -i acsctl | awk '{print \$2}'" last "" "SrcValid-"
    check "no ACSCtl below -vv" "sudo lspci -s 0000:13:00.0 -v | grep -iE 'acsctl|access control'" findall '([^\n]+)\n' $'\tCapabilities: [1c0] Access Control Services'
    check "PCIe LnkSta" "sudo lspci -s 0000:13:00.0 -vvv | grep -i \"LnkSta:\" | awk -F':' '{print \$NF}' | sed -e 's/^[ \t]*//g'" \
        search 'Speed (\d+(\.\d+)?)GT/s.*Width x(\d+)' "32||16"
    check "slot" "sudo dmidecode -t slot |grep -B 10 0000:13:00.0 |grep --color=never Designation" last_token "" "SLOT1"
    check "system ACS" "sudo lspci -vvv|grep \"ACSCtl\"|grep \"SrcValid+\" |wc -l" last "" "0"
    check "IOMMU off" "ls -l /sys/class/iommu/" findall '(total 0|dmar\d+)' "total 0"
    check "governors" "cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor | sort -u" last "" "performance"
    check "manufacturer" "sudo dmidecode -s system-manufacturer" last "" "Halvard Systems"
    check "dmidecode system" "sudo dmidecode | sed 's/\$/\r/'" search 'System Information\r\n\tManufacturer: ([^\r]*)' "Halvard Systems"
    check "ibstat CA table" "ibstat" findall "CA\s+'([^']+)'.*?Physical state:\s*(\w+).*?Rate:\s*(\d+)" \
        "mlx5_0|LinkUp|200;mlx5_1|LinkUp|200;mlx5_2|LinkUp|25"
    check "link layer" "ibstat" search "CA 'mlx5_0'[\s\S]*?State: Active[\s\S]*?Link layer: (Ethernet|InfiniBand)" "Ethernet"
    check "ibstat rate" "ibstat mlx5_0 |grep Rate |awk  '{print \$NF}'" last "" "200"
    check "mst" "sudo mst status -v" mst "" "15:00.0=mlx5_0;45:00.0=mlx5_1;e1:00.0=mlx5_2"
    check "ibdev2netdev" "ibdev2netdev" findall '(\w+) port \d+ ==> (\w+) \(Up\)' "mlx5_0|ens1f0;mlx5_1|ens1f1;mlx5_2|eth0"
    check "ibdev2netdev awk" "ibdev2netdev | awk -v dev_name=\"mlx5_1\" '\$1==dev_name {print \$5}'" last "" "ens1f1"
    check "ibv_devices" "ibv_devices" findall '(mlx5_\d)' "mlx5_0;mlx5_1;mlx5_2"
    check "NIC netdev" "ls --color=never $NIC0/net; cat $NIC0/net/ens1f0/operstate $NIC0/net/ens1f0/carrier" findall '(\S+)\n' "ens1f0;up;1"
    check "NIC ib folder" "ls --color=never $NIC0/infiniband; cat $NIC0/vendor" findall '(\S+)\n' "mlx5_0;0x15b3"
    check "fw_ver" "cat /sys/class/infiniband/mlx5_0/fw_ver" last "" "28.39.1002"
    check "driver version" "ethtool -i ens1f0 |grep --color=never \"^version\"" search 'version: (.*)' "24.07-0.6.1.0"
    check "MRRS" "sudo lspci -s 0000:15:00.0 -vvv | grep MaxReadReq" digits "" "256,256"
    check "PFC" "mlnx_qos -i ens1f0| grep --color=never enabled" pfc "" "0,0,0,1,0,0,0,0"
    check "traffic class" "cat /sys/class/infiniband/mlx5_0/tc/1/traffic_class| awk -F'=' '{print \$NF}'" last "" "106"
    check "ECN" "cat /sys/class/net/ens1f0/ecn/roce_np/enable/3 /sys/class/net/ens1f0/ecn/roce_rp/enable/3 /sys/class/net/ens1f0/ecn/roce_np/cnp_dscp" \
        findall '(\S+)\n' "1;1;48"
    check "DKMS driver" "modinfo mlx5_core" search 'filename:\s*\/lib\/modules.*\/updates\/dkms/(mlx5_core).ko[\s\S]*(version:\s*\d*\.\d*-(\d*\.)*\d*)' \
        "mlx5_core|version:        24.07-0.6.1.0|1."
    check "topo -n" "qk-smi topo -n" topo_n "" "8,3,PIX,SYS,SYS,PIX,SYS,SYS"
    check "P2P table" "qk-smi topo -m; SHOW_LINK_TYPE=0 P2P_MODE=1 /opt/qora/tools/qkbench/qkbench p2p 24M; echo \$?" p2p "" \
        "8,2,80,52.31,64.27,QK"
    check "dmesg link up" "dmesg -T | tail -n +1" findall '(\w+): Link up' "ens1f0;ens1f1;eth0"
    check "dmesg count" "n=\$(dmesg | wc -l); sudo $FAKES/kmsg-append 'mlx5_core 0000:15:00.0 ens1f0: Link down'; dmesg -T | tail -n +\$((n + 1))" \
        findall '(\w+): Link (\w+)' "ens1f0|down"
    check "memlock" "sh -lc 'ulimit -l'" last "" "unlimited"

    # Test programs on this node (server and client on 127.0.0.1).
    serve "ib_write_bw -d mlx5_1 -n 5 -s 8000000 --port=18516 "
    check_reply "server waits" "ib_write_bw (server)" "$(cat "$tmp/server.out")" search '(Waiting for client to connect)' \
        "Waiting for client to connect"
    check "write bw" "ib_write_bw -d mlx5_0 -n 5 -s 8000000 127.0.0.1 --use_qora=0  --port=18516 " perftest "" "23405.30"
    check "no server" "ib_write_bw -d mlx5_0 127.0.0.1 --port=18599; echo \$?" last "" "1"
    serve "ib_send_bw -d mlx5_1 -n 5 -s 8000000 --use_qora=0 > /dev/null"
    check "send bw" "ib_send_bw -d mlx5_0 -n 5 -s 8000000 --use_qora=0 127.0.0.1 --port=18515" sendbw "" "23414.66"
    flush
    wait
    check "collective" "/opt/qora/ompi/bin/mpirun --allow-run-as-root -mca btl_tcp_if_include 127.0.0.0/8 -host 127.0.0.1:8 -x VCOLL_IB_HCA=\"mlx5_0,mlx5_1\"  /opt/qora/tools/vcoll/build/all_reduce_perf -b 8 -e 1G -f 2 -g 1; echo \$?" \
        vcoll "" "0,ok,185.42"
    check "P2P script" "cd /opt/qora/tools/vcoll/inspector; OUTPUT_JSON=1 DATA_CHECK=1 RESULT_CHECK=1 /opt/qora/tools/vcoll/inspector/p2p_test.sh; echo \$?" \
        json "transferCount,resultErrorTransferCount,dataErrorTransferCount" "56,0,0,status=0"
    check "super-node" "OUTPUT_JSON=1 USE_NODE=10000000 timeout 30.0 /opt/qora/tools/vcoll/inspector/supernode_p2p.sh 127.0.0.1; echo \$?" \
        json "transferCount,resultErrorTransferCount,dataErrorTransferCount" "8,0,0,status=0"
    check "cable check" "TB_CHECK_TOPO=1 OUTPUT_JSON=1 /opt/qora/tools/vcoll/inspector/supernode_p2p.sh 127.0.0.1; echo \$?" \
        json "transferCount,unExpectCount" "8,0,status=0"
}

# Faults, one scenario of keys each (without a lab).
fault_table() {
    scenario gpu_vbios="1.16.6 3:1.15.2" gpu_pcie_speed="32 2:16" gpu_pcie_width="16 2:8" gpu_acs="0 0:1" \
        vanlk_speed="32 0.2:25" vanlk_ports=8 iommu=1 system_acs_count=3 cpu_governor="performance 1:powersave"
    check "VBIOS GPU3" "cat /sys/bus/pci/devices/0000:2c:00.0/smi/showvbios" last_token "" "1.15.2"
    check "PCIe degraded" "sudo lspci -s 0000:2b:00.0 -vvv | grep -i \"LnkSta:\" | awk -F':' '{print \$NF}'" \
        search 'Speed (\d+(\.\d+)?)GT/s.*Width x(\d+)' "16||8"
    check "GPU ACS on" "sudo lspci -s 0000:13:00.0 -vv | grep -i acsctl | awk '{print \$2}'" last "" "SrcValid+"
    check "VANLK speed fault" "cat $GPU0/smi/showvanlkspeed | head -3" fields "2,4" "port1=32;port2=25;port3=32"
    check "VANLK port count" "cat $GPU0/smi/showvanlkwidth | wc -l" last "" "8"
    check "IOMMU on: links, total 0" "ls -l /sys/class/iommu/" findall '(total 0|(dmar\d+) -> \.\./\.\./devices/virtual/iommu/dmar\d+)' \
        "total 0|;dmar0 -> ../../devices/virtual/iommu/dmar0|dmar0;dmar1 -> ../../devices/virtual/iommu/dmar1|dmar1"
    check "IOMMU unit" "ls /sys/class/iommu/dmar1/" findall '(\S+)\n' "subsystem;uevent"
    check "system ACS 4" "sudo lspci -vvv|grep \"ACSCtl\"|grep \"SrcValid+\" |wc -l" last "" "4"
    check "powersave CPU 1" "cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor | grep -n powersave" last "" "2:powersave"
    scenario gpu_model=kv72
    check "KV72" "$vantor | wc -l; cat /sys/bus/pci/devices/0000:13:00.0/device" findall '(\S+)\n' "16;0x0b20"
    scenario gpu_model=oam topo_check=fail
    check "OAM" "cat $GPU0/device" last "" "0x0b10"
    check "probe failure" "/opt/qora/tools/vcoll/inspector/topo_check" search 'PcieTopo:(\d), ClusterType:(\d)' "<no match>"
    scenario qora_installed=0 missing_tools="ibstat mst"
    check "no stack" "ls /opt/qora/; which qk-smi ibstat mst lspci" findall '(No such file or directory|lspci)' "No such file or directory;lspci"
    scenario link_layer=infiniband nic_rate="200 1:100" nic_link="auto 0:down" extra_fast_nics=1
    check "IB CA table" "ibstat" findall "CA\s+'([^']+)'.*?Physical state:\s*(\w+).*?Rate:\s*(\d+)" \
        "mlx5_0|Disabled|200;mlx5_1|LinkUp|100;mlx5_2|LinkUp|200;mlx5_3|LinkUp|25"
    check "IB link layer" "ibstat" search "CA 'mlx5_1'[\s\S]*?State: Active[\s\S]*?Link layer: (Ethernet|InfiniBand)" "InfiniBand"
    check "fast NIC outside" "$mlx" findall '(\S+)\n' \
        "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0;0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0;0000:c8:01.0/0000:c9:00.0;0000:e0:01.0/0000:e1:00.0"
    check "carrier down" "cat $NIC0/net/ens1f0/carrier; ibdev2netdev" search '^(\d)\n(\w+) port 1 ==> ens1f0 \((\w+)\)' "0|mlx5_0|Down"
    scenario nic_vendor=bnxt niccli_version=233 kmsg_flap=ens1f0:1
    check "bnxt driver" "$bnxt" findall '(\S+)\n' \
        "0000:10:01.0/0000:11:00.0/0000:12:02.0/0000:15:00.0;0000:40:01.0/0000:41:00.0/0000:42:02.0/0000:45:00.0"
    check "bnxtlist" "bnxtlist" bnxtlist "" "0000:15:00.0=bnxt_re0;0000:45:00.0=bnxt_re1"
    check "niccli version" "/usr/local/bin/niccli help | grep  \"NIC CLI\" | grep -oE \"v[0-9]+\"" last "" "v233"
    local sudo_q='sudo /usr/local/bin/niccli -pci 0000:15:00.0 getqos >'"$tmp/dump"
    check "bnxt PFC" "$sudo_q; [[ \$(cat $tmp/dump | grep \"PFC enabled\" | grep -oE \"[0-9]+\") == 3 ]]; echo \$?" last "" "0"
    check "bnxt CNP" "[[ \$(cat $tmp/dump | grep -A 2 \"Priority: 7\" | grep \"DSCP: 48\") != \"\" ]]; echo \$?" last "" "0"
    check "bnxt RoCE" "[[ \$(cat $tmp/dump | grep -A 2 \"Priority: 3\" | grep \"DSCP: 26\") != \"\" ]]; echo \$?" last "" "0"
    check "niccli syntax" "sudo /usr/local/bin/niccli -pci 0000:15:00.0 get_qos; echo \$?" last "" "1"
    check "bnxt version" "ethtool -i ens1f0 |grep --color=never \"^version\"" search 'version: (\d+\.\d+)-' "1.10"
    check "bnxt link flaps" "dmesg | grep 'ens1f0: NIC' | tail -n 2" findall 'bnxt_en 0000:15:00.0 ens1f0: (NIC Link is \w+)(, 200000 Mbps)?' \
        "NIC Link is Down|;NIC Link is Up|, 200000 Mbps"
    scenario nic_vendor=bnxt bnxt_driver_kind=inbox
    check "bnxt in-box version" "ethtool -i ens1f1 |grep --color=never \"^version\"" last "" "version: $(uname -r)"
    scenario mlx_driver_kind=inbox nic_mrrs="256 1:512" nic_pfc="0,0,0,1,0,0,0,0 0:0,0,0,0,0,0,0,0" nic_traffic_class=none
    check "in-box driver" "modinfo mlx5_core" search '(updates/dkms)' "<no match>"
    check "in-box version" "ethtool -i ens1f0 |grep --color=never \"^version\"" last "" "version: $(uname -r)"
    check "MRRS 512" "sudo lspci -s 0000:45:00.0 -vvv | grep MaxReadReq" digits "" "256,512"
    check "PFC off" "mlnx_qos -i ens1f0| grep --color=never enabled" pfc "" "0,0,0,0,0,0,0,0"
    check "no traffic class" "cat /sys/class/infiniband/mlx5_0/tc/1/traffic_class| awk -F'=' '{print \$NF}' | wc -l" last "" "0"
    scenario kmsg_flap="ens1f1:6"
    check "link flaps" "dmesg" findall 'ens1f1: Link (down)' "down;down;down;down;down;down"
    check "RDMA port lines" "dmesg | grep -c 'mlx5_core 0000:45:00.0 mlx5_1: Port: 1 Link DOWN'" last "" "6"
    scenario nic_port_state="auto 0:down-linkup 1:init-linkup" nic_spare_port="none 0:after 1:before" nic_vpd="ok 1:unreadable"
    check "port states" "ibstat" findall "Port (\d):\n\t\tState: (\w+)\n\t\tPhysical state: (\w+)\n\t\tRate: (\d+)" \
        "1|Down|LinkUp|200;2|Down|Polling|10;1|Down|Polling|10;2|Initializing|LinkUp|200;1|Active|LinkUp|25"
    check "dual-port card" "ibstat mlx5_1" findall "(Number of ports: \d)|(Port \d):" "Number of ports: 2|;|Port 1;|Port 2"
    check "dual-port rates" "ibstat mlx5_0 |grep Rate |awk  '{print \$NF}'" findall '(\d+)\n' "200;10"
    check "own port in sysfs" "cat /sys/class/infiniband/mlx5_1/ports/*/state /sys/class/infiniband/mlx5_1/ports/*/phys_state" \
        findall '([^\n]+)\n' "1: DOWN;2: INIT;2: Polling;5: LinkUp"
    check "ibdev2netdev port 2" "ibdev2netdev -v | grep ens1f1" search 'port (\d) \((\w+)\) ==> ens1f1 \((\w+)\)' "2|INIT|Up"
    check "perftest on a port not Active" "ib_write_bw -d mlx5_1 -i 2 127.0.0.1; echo \$?" search "Port number (\d) state is (\w+)[\s\S]*\n(\d)\$" "2|Init|1"
    check "VPD below -vv" "sudo lspci -s 0000:15:00.0 -v | grep -A1 Vital" findall '(Vital Product Data)\n\t(\w+)' "Vital Product Data|Kernel"
    check "VPD fields" "sudo lspci -s 0000:15:00.0 -vv | grep -A1 Vital" search 'Vital Product Data\n\t\t(Product Name): ' "Product Name"
    check "VPD unreadable" "sudo lspci -s 0000:45:00.0 -vvv | grep MaxReadReq" search '^(pcilib: [^\n]*)\n[^\n]*MaxReadReq (\d+)' \
        "pcilib: sysfs_read_vpd: read failed: Input/output error|256"
    scenario perftest_warnings="cpufreq driver" perftest_server_table=1
    serve "ib_send_bw -d mlx5_1 -n 5 -s 8000000 --port=18518"
    check "client with warnings" "ib_send_bw -d mlx5_0 -n 5 -s 8000000 127.0.0.1 --port=18518" \
        search '^-{87}\n(Device not recognized[^\n]*)\n-{87}\n[\s\S]*MsgRate\[Mpps\]\n(Conflicting CPU frequency[^\n]*)\n (8000000) ' \
        "Device not recognized to implement inline feature. Disabling it|Conflicting CPU frequency values detected: 1003.892000 != 1940.696000. CPU Frequency is not max.|8000000"
    wait
    check_reply "server's own table" "ib_send_bw (server)" "$(cat "$tmp/server.out")" findall '\n (8000000) +5 +([\d.]+) +\d+\.\d\d ' "8000000|0.00"
    scenario perftest_bw_pairs="mlx5_0>node1:mlx5_1=115.85" vcoll_bw=120.5 vcoll_fault=dataerror p2p_d2d_bw="auto 3.5:47.9"
    serve "ib_write_bw -d mlx5_1 --port=18517"
    check "slow pair" "ib_write_bw -d mlx5_0 127.0.0.1 --port=18517" perftest "" "115.85"
    wait
    check "data error" "/opt/qora/ompi/bin/mpirun -host 127.0.0.1:8 /opt/qora/tools/vcoll/build/all_reduce_perf -b 1G -e 1G; echo \$?" \
        vcoll "" "1,bad,120.50"
    check "slow GPU pair" "qk-smi topo -m; SHOW_LINK_TYPE=0 P2P_MODE=1 /opt/qora/tools/qkbench/qkbench p2p 24M" p2p "" "8,2,80,52.31,47.90,QK"
    scenario vcoll_fault=timeout vcoll_hang_seconds=30
    check "collective time-out" "timeout 3 /opt/qora/ompi/bin/mpirun -host 127.0.0.1:8 /opt/qora/tools/vcoll/build/all_reduce_perf -b 8 -e 1G; echo \$?" \
        vcoll "" "124,ok,none"

}

# What only real nodes show: the fake /sys over the node's real interfaces, link changes in the
# kernel log, tools across nodes over the real networks, login limits, hidden tools.
lab_checks() {
    local out key
    check "fake /sys over the real one" "stat -f -c %T /sys; ls /var/lib/qklab/sysfs/class/net | grep -c ens1f" \
        findall '(\S+)\n' "tmpfs;2"

    lab_set node1:ifs_down=ens1f1 >/dev/null
    check "port follows its interface: down" "ibstat mlx5_1; ibdev2netdev; cat /sys/class/net/ens1f1/operstate; dmesg | tail -n 2" \
        search '(?s)State: (\w+).*ens1f1 \((\w+)\).*\n(up|down)\n.*ens1f1: Link (\w+)\n.*mlx5_1: Port: 1 Link (\w+)' "Down|Down|down|down|DOWN"
    lab_set node1:ifs_down= >/dev/null
    check "port follows its interface: up" "ibstat mlx5_1; dmesg | tail -n 2" search '(?s)State: (\w+).*ens1f1: Link (\w+)\n.*mlx5_1: Port: 1 Link (\w+)' "Active|up|ACTIVE"
    lab_set node1:ifconfig_format=nettools >/dev/null
    check "net-tools ifconfig" "ifconfig ens1f0" search 'inet addr:(\S+) .*\n.*  MTU:(\d+)  ' "198.19.1.1|9000"
    lab_set node1:ifconfig_format=modern >/dev/null
    check "capabilities are root's" "lspci -s 0000:15:00.0 -vv | grep Capabilities" last "" $'\tCapabilities: <access denied>'

    # perftest over the compute network: node2 serves on its first port, node1 writes to it.
    lab_set node1:perftest_bw_pairs="mlx5_0>node2:mlx5_0=20000.5" node1:perftest_connect_timeout=3 >/dev/null
    lab_sh node2 --user qkuser "ib_write_bw -d mlx5_0 -n 5 -s 8000000 --port=18600" >"$tmp/server2.out" 2>&1 &
    wait_for_text "$tmp/server2.out" "Waiting for client"
    check "write bw node1 -> node2" "ib_write_bw -d mlx5_0 -n 5 -s 8000000 -x 3 198.19.1.2 --port=18600 " perftest "" "20000.50"
    wait
    assert_contains "server on node2 saw its client" "$(cat "$tmp/server2.out")" "local address"
    lab_set node1:cut_links=node2 >/dev/null
    lab_sh node2 --user qkuser "ib_write_bw -d mlx5_0 --port=18601" >"$tmp/server3.out" 2>&1 &
    wait_for_text "$tmp/server3.out" "Waiting for client"
    check "cut link: client fails" "ib_write_bw -d mlx5_0 198.19.1.2 --port=18601; echo \$?" search "(?s)(Couldn't connect).*\n(\d+)$" \
        "Couldn't connect|1"
    lab_set node1:cut_links= >/dev/null
    lab_sh node1 --user qkuser "ib_write_bw -d mlx5_0 198.19.1.2 --port=18601" >/dev/null 2>&1  # ends node2's server
    wait

    # mpirun and the super-node script reach node2 over SSH, with a key only.
    local launch='/opt/qora/ompi/bin/mpirun --allow-run-as-root -mca btl_tcp_if_include 198.18.0.0/24 -host 198.18.0.1:8,198.18.0.2:8 -x VCOLL_IB_HCA="mlx5_0,mlx5_1"  /opt/qora/tools/vcoll/build/all_reduce_perf -b 8 -e 1G -f 2 -g 1; echo $?'
    check "mpirun without a key" "$launch" search '(?s)(ORTE was unable).*\n(\d+)$' "ORTE was unable|1"
    lab_sh node1 --user qkuser "ssh-keygen -q -N '' -t ed25519 -f ~/.ssh/id_ed25519 <<<y >/dev/null; cat ~/.ssh/id_ed25519.pub" >"$tmp/key.pub"
    lab_exec node2 --user qkuser -- /bin/sh -c 'umask 077; mkdir -p ~/.ssh; cat >>~/.ssh/authorized_keys' <"$tmp/key.pub"
    check "mpirun to an unknown host key" "$launch" search '(?s)(ORTE was unable).*\n(\d+)$' "ORTE was unable|1"
    lab_sh node1 --user qkuser 'ssh-keyscan -t ed25519 198.18.0.2 >>~/.ssh/known_hosts 2>/dev/null'
    check "mpirun over two nodes" "$launch" vcoll "" "0,ok,46.52"
    lab_set node2:vcoll_fault=dataerror node2:vcoll_fault_peers=node1 >/dev/null
    check "data error of a host pair" "$launch" vcoll "" "1,bad,46.52"
    lab_set node2:vcoll_fault=none node2:p2p_s_data_errors=0 >/dev/null
    check "super-node over two nodes" "cd /opt/qora/tools/vcoll/inspector; OUTPUT_JSON=1 USE_NODE=11000000 timeout 30.0 /opt/qora/tools/vcoll/inspector/supernode_p2p.sh 198.18.0.1,198.18.0.2; echo \$?" \
        json "transferCount,dataErrorTransferCount" "16,1,status=0"

    # Login shells report the locked-memory limit of the state.
    assert_contains "memlock unlimited at login" "$(lab_ssh node1 qkuser@node1 "sh -lc 'ulimit -l'")" "unlimited"
    lab_set node1:memlock=65536 >/dev/null
    assert_contains "memlock 65536 at login" "$(lab_ssh node1 qkuser@node1 "sh -lc 'ulimit -l'; bash -lc 'ulimit -l'")" \
        $'65536\r\n65536'
    assert_match "other limits stay real" "$(lab_ssh node1 qkuser@node1 "sh -lc 'ulimit -n'")" $'^[0-9]+\r?$'

    # Hidden tools, the machine's own included; the kernel log closed to users.
    lab_set node1:missing_tools="ifconfig ibstat" node1:dmesg_restrict=1 >/dev/null
    check "hidden tools" "which ifconfig; which ibstat; sudo which ifconfig; echo \$?" last "" "1"
    check "dmesg restricted" "dmesg | wc -l; sudo dmesg | wc -l" search '(Operation not permitted)\n0\n[1-9]' "Operation not permitted"
    lab_set node1:missing_tools= node1:dmesg_restrict=0 >/dev/null
    check "tools back" "sudo which ifconfig; which ibstat" findall '(\S+)\n' "/usr/sbin/ifconfig;/usr/local/bin/ibstat"

    # The governor the tool writes stays until the state changes it.
    lab_set node1:cpu_governor=powersave >/dev/null
    check "governor from the state" "cat /sys/devices/system/cpu/cpu5/cpufreq/scaling_governor" last "" "powersave"
    run "echo performance | sudo tee /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor" >/dev/null
    lab_set node1:gpu_vbios=1.16.6 >/dev/null
    check "governor written by root stays" "cat /sys/devices/system/cpu/cpu*/cpufreq/scaling_governor | sort -u" last "" "performance"

    # qklab replay: a capture in place of a tool's output, byte for byte, whatever the arguments.
    printf 'CA \047mlx4_0\047\n\tNumber of ports: 2\r\n\tno line end' >"$tmp/capture"
    "$QKLAB" replay node1 ibstat "$tmp/capture"
    "$QKLAB" replay node1 qkbench "$tmp/capture"
    assert_eq "replayed ibstat" "$(od -c "$tmp/capture")" "$(lab_sh node1 --user qkuser 'ibstat --bogus mlx5_9 | od -c')"
    check "replayed status" "ibstat -x >/dev/null; echo \$?; /opt/qora/tools/qkbench/qkbench p2p 24M | head -n 1" findall '([^\n]+)\n' \
        "0;CA 'mlx4_0'"
    "$QKLAB" replay node1 ibstat -
    check "replay ended" "ibstat mlx5_0 | head -n 1; /opt/qora/tools/qkbench/qkbench p2p 24M | head -n 1" findall '([^\n]+)\n' \
        "CA 'mlx5_0';CA 'mlx4_0'"
    "$QKLAB" replay node1 qkbench -
    assert_fails "replay of no tool" "$QKLAB" replay node1 qkfake "$tmp/capture"

    # A node without the GPU stack.
    lab_set node2:qora_installed=0 >/dev/null
    out="$(lab_sh node2 --user qkuser 'ls /opt/qora/; which qk-smi; echo status=$?' 2>&1)"
    assert_contains "no stack directory" "$out" "No such file or directory"
    assert_contains "no qk-smi" "$out" "status=1"
}

export QKLAB_FAKE_ROOT="$tmp/root" QKLAB_STATE_DIR="$tmp/state" QKLAB_NODE_ENV="$tmp/node.env"
mkdir -p "$QKLAB_STATE_DIR"
printf 'NODE_NAME=node1\nNODE_INDEX=1\nLAB_SIZE=2\nMGMT_IP=198.18.0.1\n' >"$QKLAB_NODE_ENV"
host_path="$PATH"
PATH="$FAKES/bin:$PATH"
qkfake qkfake-render init || { _fail "render init"; lab_finish; }
healthy_table
fault_table
PATH="$host_path"
unset QKLAB_FAKE_ROOT QKLAB_STATE_DIR QKLAB_NODE_ENV
[ "${QKLAB_FAKES_NO_LAB:-0}" = 1 ] && lab_finish

# --- Second half: in a lab ---
MODE=lab W=/tmp
t0=$SECONDS
lab_up 2 --set all:sudo_mode=nopasswd
echo "# lab up after $((SECONDS - t0)) s (the lab lock included)"
t0=$SECONDS
BATCH=1
healthy_table
flush
BATCH=0
echo "# healthy table in the lab: $((SECONDS - t0)) s"
t0=$SECONDS
lab_checks
echo "# lab checks: $((SECONDS - t0)) s"
lab_finish
