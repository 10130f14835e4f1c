# Bringing a lab up and taking it down. Sourced by qklab after common.sh, base.sh, net.sh, apply.sh.

UP_TIMEOUT=60 # seconds a node may take to assemble its root
SETUP_JOBS=8  # nodes set up at once

# phase NAME: with QKLAB_VERBOSE=1, prints the time since the last phase (for measuring).
phase() {
    [ "${QKLAB_VERBOSE:-0}" = 1 ] || return 0
    local now=$EPOCHREALTIME
    [ -z "${_phase_t-}" ] ||
        awk -v a="$now" -v b="$_phase_t" -v n="$_phase_name" 'BEGIN { printf "qklab: %-10s %6.2fs\n", n, a - b }' >&2
    _phase_t=$now _phase_name="$1"
}

# node_inits: host PIDs of every node init, from the pid files and from the process table
# (a crashed run may have left inits without pid files).
node_inits() {
    local node pid
    for node in $(ls "$RUN_DIR/nodes" 2>/dev/null); do
        node_pid "$node" || true
    done
    pgrep -f -- "lib/node-pid1\.sh node[0-9]+ $RUN_DIR " || true
}

# lab_teardown: kills every node (with a PID namespace, killing its init kills all its
# processes), removes the networks, unmounts and removes the run directory. Safe to run on a
# half-made or crashed lab and when nothing runs.
lab_teardown() {
    local pids p i alive
    pids="$(node_inits | sort -u)"
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    for ((i = 0; i < 100; i++)); do
        alive=0
        for p in $pids; do [ -e "/proc/$p" ] && alive=1; done
        ((alive)) || break
        sleep 0.05
    done
    net_remove
    if mountpoint -q "$RUN_DIR"; then
        umount -R "$RUN_DIR" 2>/dev/null || umount -R -l "$RUN_DIR"
    fi
    # Unmounted, the directory is normally empty. A run that raced another one may have written
    # below it; what holds only the lab's own names goes too.
    if [ -d "$RUN_DIR" ] && ! rmdir "$RUN_DIR" 2>/dev/null; then
        if [ -z "$(ls -A "$RUN_DIR" | grep -v -x -E 'nodes|base|size|homes')" ]; then
            rm -rf --one-file-system "$RUN_DIR"
        else
            msg "$RUN_DIR holds files of others; left as it is"
        fi
    fi
    # Network namespaces go away in the background; their host ends of the veths with them.
    for ((i = 0; i < 100; i++)); do
        ip -o link show 2>/dev/null | grep -q -E ": (${VETH_PREFIX}m[0-9]|${VETH_PREFIX}c[0-9])" || break
        sleep 0.05
        net_remove
    done
    return 0
}

start_node() {
    local node="$1" d
    d="$(node_dir "$node")"
    # Detached so that it outlives qklab: its own session, not a job of this shell, and none of
    # this shell's descriptors (a lab lock among them) beyond the standard three.
    (
        for fd in $(ls "/proc/$BASHPID/fd"); do
            ((fd <= 2)) || eval "exec $fd>&-"
        done
        setsid unshare --mount --uts --net --pid --ipc --fork --kill-child -- \
            /bin/bash "$QKLAB_ROOT/lib/node-pid1.sh" "$node" "$RUN_DIR" "$QKLAB_REPO" \
            </dev/null >"$d/init.log" 2>&1 &
    )
}

# wait_ready NODE...: until every node's root is assembled.
wait_ready() {
    local node d pid deadline=$((SECONDS + UP_TIMEOUT))
    for node in "$@"; do
        d="$(node_dir "$node")"
        until [ "$(cat "$d/ready" 2>/dev/null)" = ready ]; do
            pid="$(cat "$d/pid" 2>/dev/null)" || pid=""
            if ((SECONDS > deadline)) || { [ -n "$pid" ] && [ ! -e "/proc/$pid" ]; }; then
                msg "$node did not start:"
                cat "$d/init.log" >&2
                return 1
            fi
            sleep 0.02
        done
    done
}

# setup_nodes NODE...: the in-node part of every node, a few at a time.
setup_nodes() {
    local node d failed=0 i n
    n="$(lab_size)"
    for node in "$@"; do
        d="$(node_dir "$node")"
        i="$(node_index "$node")"
        (
            rc=0
            in_node "$node" /bin/bash "$QKLAB_ROOT/lib/node-setup.sh" init \
                "$node" "$i" "$n" "$MGMT_PREFIX" "$COMPUTE_PREFIX" >"$d/setup.log" 2>&1 || rc=$?
            echo "$rc" >"$d/setup.rc"
        ) &
        while (($(jobs -rp | wc -l) >= SETUP_JOBS)); do wait -n || true; done
    done
    wait
    for node in "$@"; do
        d="$(node_dir "$node")"
        if [ "$(cat "$d/setup.rc" 2>/dev/null)" != 0 ]; then
            msg "$node: setting up failed (log: $d/setup.log):"
            tail -n 20 "$d/setup.log" >&2
            failed=1
        fi
    done
    return $failed
}

# shared_homes NODE...: one home directory of the account for all nodes whose shared_home names
# the same home, as an NFS home mounted on each of them: a copy of the base layer's fresh home in
# the run directory, which each such node's init binds over its own (lib/node-pid1.sh).
shared_homes() {
    local node value src
    for node in "$@"; do
        value="$(node_state "$node" shared_home)"
        [ "$value" != 0 ] || continue
        if ! [[ "$value" =~ ^[a-z0-9_-]{1,32}$ ]]; then
            msg "$node: shared_home: bad value '$value' (0 or a name of lower-case letters, digits, _ and -); own home"
            continue
        fi
        src="$RUN_DIR/homes/$value"
        if [ ! -d "$src" ]; then
            mkdir -p "$RUN_DIR/homes"
            cp -a "$RUN_DIR/base/home/$QK_USER" "$src"
        fi
        printf '%s\n%s\n' "$src" "/home/$QK_USER" >"$(node_dir "$node")/home-mount"
    done
}

# lab_up N PROFILE ASSIGNMENT...: a fresh lab of N nodes.
lab_up() {
    local n="$1" profile="$2" node nodes=() i
    shift 2
    phase teardown
    lab_teardown
    phase base
    mkdir -p "$RUN_DIR"
    mount -t tmpfs -o mode=0700 qklab "$RUN_DIR"
    echo "$n" >"$RUN_DIR/size"
    for ((i = 1; i <= n; i++)); do nodes+=("node$i"); done
    for node in "${nodes[@]}"; do
        mkdir -p "$(node_dir "$node")"/{upper,work,root,state}
        chmod 0755 "$(node_dir "$node")/state"
    done
    [ -z "$profile" ] || apply_profile "$profile" "${nodes[@]}"
    [ $# -eq 0 ] || write_assignments "$@" >/dev/null
    build_base "$RUN_DIR/base"
    shared_homes "${nodes[@]}"
    neigh_room "$n"
    bridges_up
    phase start
    for node in "${nodes[@]}"; do start_node "$node"; done
    wait_ready "${nodes[@]}"
    phase links
    for node in "${nodes[@]}"; do node_links "$node" "$(node_pid "$node")"; done | ip -batch -
    phase setup
    setup_nodes "${nodes[@]}"
    phase faults
    for node in "${nodes[@]}"; do
        [ "$(node_state "$node" down)" = 1 ] && apply_down "$node"
    done
    ! any_cuts || apply_cuts
    phase done
    return 0
}
