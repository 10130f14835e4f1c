#!/bin/bash
# The floor of a performance test (bench/perf_tests.sh): the test's commands sent with plain
# `ssh HOST CMD` (key login, no terminal) from a shell loop, in the test's order and with its
# parallelism. Runs inside node1 as the lab account, after a qk-vorn run left the RDMA records in
# the detailed log and the keys on the nodes.
#   perf_floor.sh ping|ib_write HOST...
set -u
test="$1"
shift
hosts=("$@")
log="$HOME/inspector_logs/detailed_info"
ssh_to() { ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o LogLevel=ERROR "$@"; }
# record HOST LABEL: the blank-separated list of the host's first record of that label.
record() { grep -m1 -F "[$1] $2:" "$log" | sed "s/.*$2: *//; s/, / /g"; }

# Every ordered pair one after the other, one connection per pair: destination addresses major.
floor_ping() {
    local s d da sa cmds
    for s in "${hosts[@]}"; do
        for d in "${hosts[@]}"; do
            [ "$s" = "$d" ] && continue
            cmds=''
            for da in $(record "$d" "RDMA IP"); do
                for sa in $(record "$s" "RDMA IP"); do
                    cmds+="ping $da -I $sa -s 1024 -c 1 -W 5; echo \$?; "
                done
            done
            ssh_to "$s" "$cmds" >/dev/null
        done
    done
}

# One worker per ordered pair of a host-memory round, all at once: per device pair the server's
# RoCE address, a background server, then the client.
ib_worker() {
    local srv="$1" cli="$2" port=18515 cd sd ip
    for cd in $(record "$cli" "RDMA Active device"); do
        for sd in $(record "$srv" "RDMA Active device"); do
            port=$((port + 1))
            ip="$(ssh_to "$srv" "PATH=\$PATH:/sbin:/usr/sbin; ifconfig \$(ibdev2netdev | awk -v d=$sd '\$1==d {print \$5}') | awk '\$1==\"inet\" {print \$2}'")"
            ssh_to "$srv" "timeout 60 ib_write_bw -d $sd -n 5 -s 8000000 -x 3 --port=$port >/dev/null 2>&1 &"
            sleep 0.2  # the server listens before its client comes
            ssh_to "$cli" "timeout 60 ib_write_bw -d $cd -n 5 -s 8000000 -x 3 $ip --port=$port; echo \$?" >/dev/null
        done
    done
}
floor_ib_write() {
    local n=${#hosts[@]} s k h
    for h in "${hosts[@]}"; do ssh_to "$h" 'command -v ib_write_bw >/dev/null 2>&1'; done
    for ((s = 1; s < n; s++)); do
        for ((k = 0; k < n; k++)); do ib_worker "${hosts[k]}" "${hosts[(k + s) % n]}" & done
        wait
    done
}

"floor_$test"
