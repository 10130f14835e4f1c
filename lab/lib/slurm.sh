# The lab's Slurm: Debian's slurmctld in node1, slurmd in every node, one munge key for all.
# Sourced by qklab after lifecycle.sh.

# slurm_conf N: the cluster's slurm.conf for node1..nodeN, for namespaces without systemd or
# cgroups (processes tracked through /proc, no task or accounting plugins).
slurm_conf() {
    local n="$1" i
    cat <<EOF2
ClusterName=qklab
SlurmctldHost=node1($(mgmt_ip 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=/var/spool/slurmctld
SlurmdSpoolDir=/var/spool/slurmd
SlurmctldPidFile=/run/slurmctld.pid
SlurmdPidFile=/run/slurmd.pid
SlurmctldLogFile=/var/log/slurmctld.log
SlurmdLogFile=/var/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
SchedulerType=sched/builtin
SelectType=select/linear
EOF2
    for ((i = 1; i <= n; i++)); do
        echo "NodeName=node$i NodeAddr=$(mgmt_ip "$i") NodeHostName=node$i CPUs=1 State=UNKNOWN"
    done
    echo "PartitionName=all Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
}

# slurm_up NODE...: writes the configuration and the key into every node, starts munged and slurmd
# there and slurmctld in node1, and waits until the controller answers.
slurm_up() {
    local node i deadline
    command -v slurmctld >/dev/null && command -v munged >/dev/null ||
        die "--slurm: slurm-wlm and munge are not installed (scripts/install-deps.sh)"
    local key
    mkdir -p "$RUN_DIR/slurm"
    key="$(head -c 1024 /dev/urandom | base64 -w0)"
    for node in "$@"; do
        # The nodes do not see the run directory: the configuration on standard input, the key
        # (base64) on it after the configuration's end marker.
        { slurm_conf "$#"; echo "#END"; echo "$key"; } |
            in_node "$node" /bin/bash "$QKLAB_ROOT/lib/node-slurm.sh" "$node" ||
            die "$node: starting munge/slurmd failed"
    done
    in_node node1 /bin/sh -c "/usr/sbin/slurmctld 2>>/var/log/slurmctld.log 200>&-" || die "node1: slurmctld did not start (/var/log/slurmctld.log)"
    deadline=$((SECONDS + 30))
    until in_node node1 scontrol ping 2>/dev/null | grep -q UP; do
        ((SECONDS < deadline)) || die "slurmctld does not answer (node1: /var/log/slurmctld.log)"
        sleep 0.2
    done
    # Until every slurmd registered, nodes show as unknown.
    deadline=$((SECONDS + 30))
    while in_node node1 sinfo -h -N -o '%T' | grep -q -E 'unk|down|not_responding'; do
        ((SECONDS < deadline)) || die "not every slurmd registered (sinfo in node1)"
        sleep 0.3
    done
    echo 1 >"$RUN_DIR/slurm/up"
}

# cmd_slurm CMD...: a Slurm command against the lab's controller, run in node1.
cmd_slurm() {
    [ $# -gt 0 ] || usage
    need_lab
    [ -f "$RUN_DIR/slurm/up" ] || die "the lab runs without Slurm (qklab up N --slurm)"
    local pid
    pid="$(node_pid node1)" || die "node1 is not running"
    exec nsenter -t "$pid" -m -u -n -p -i -r -w -- env -i PATH="$NODE_PATH" LANG=C.UTF-8 "$@"
}
