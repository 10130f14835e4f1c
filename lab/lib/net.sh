# Host side of the lab's networks: two bridges, one veth pair per node interface, and the
# link-level faults (a node that is down, cut compute links). Sourced by qklab after common.sh.

# neigh_room N: room in the machine's neighbour table for a lab of N nodes. The kernel keeps one
# address-resolution table for all network namespaces, sized by the first namespace's limits
# (by default at most 1,024 entries, trimmed above 512): 64 nodes resolving each other on the
# management network alone need 4,032, and past the limit new resolutions fail with "No route to
# host". The limits are machine-wide and other labs may be up, so they are raised, never lowered.
neigh_room() {
    local want=$(($1 * $1 * 4 + 1024)) k cur
    for k in gc_thresh2 gc_thresh3; do
        cur="$(cat "/proc/sys/net/ipv4/neigh/default/$k" 2>/dev/null || echo 0)"
        ((cur >= want)) || echo "$want" >"/proc/sys/net/ipv4/neigh/default/$k" ||
            msg "could not raise net.ipv4.neigh.default.$k to $want"
    done
}

bridges_up() {
    ip link add "$BR_MGMT" type bridge
    [ "$QKLAB_INSTANCE" != 0 ] || ip addr add "$(host_mgmt_ip)/24" dev "$BR_MGMT"
    ip link set "$BR_MGMT" up
    ip link add "$BR_COMPUTE" type bridge
    ip link set "$BR_COMPUTE" up
}

# node_state NODE KEY: the node's value of a key (its state file, else the defaults).
node_state() (
    QKLAB_STATE_DIR="$(node_dir "$1")/state"
    . "$QKLAB_ROOT/lib/state.sh"
    qk_state "$2"
)

node_compute_ifs() (
    QKLAB_STATE_DIR="$(node_dir "$1")/state"
    . "$QKLAB_ROOT/lib/state.sh"
    . "$QKLAB_ROOT/lib/keys.sh"
    compute_ifs
)

# compute_links NODE PID: `ip -batch` lines that make the node's compute veth pairs. The node's
# ends are ports qkp1, qkp2, ... moved into its network namespace; the node makes the interfaces
# named after compute_ifs on top of them. Both ends take jumbo frames, so the node's own MTU
# setting decides.
compute_links() {
    local i k=0 hv
    i="$(node_index "$1")"
    for _ in $(node_compute_ifs "$1"); do
        hv="$(host_veth_compute "$i" "$k")"
        echo "link add $hv mtu 9216 type veth peer name qkp$((k + 1)) mtu 9216 netns $2"
        echo "link set $hv master $BR_COMPUTE up"
        k=$((k + 1))
    done
}

# node_links NODE PID: the batch lines of all of a node's links (port qkp0 carries eth0).
node_links() {
    local hv
    hv="$(host_veth_mgmt "$(node_index "$1")")"
    echo "link add $hv type veth peer name qkp0 netns $2"
    echo "link set $hv master $BR_MGMT up"
    compute_links "$1" "$2"
}

# host_compute_veths NODE: the host ends of the node's compute pairs that exist now.
host_compute_veths() {
    ip -o link show type veth 2>/dev/null |
        awk -F': ' -v p="${VETH_PREFIX}c$(node_index "$1")k" 'index($2, p) == 1 { sub(/@.*/, "", $2); print $2 }'
}

# recreate_compute_links NODE: after compute_ifs changed.
recreate_compute_links() {
    local pid hv
    pid="$(node_pid "$1")" || die "$1 is not running"
    for hv in $(host_compute_veths "$1"); do ip link del "$hv"; done
    compute_links "$1" "$pid" | ip -batch - || die "$1: cannot make the compute interfaces"
}

# apply_down NODE: a node that is down has every cable pulled (on the machine's side), so it
# answers nothing, while `qklab exec` still reaches it.
apply_down() {
    local state=up hv
    [ "$(node_state "$1" down)" = 1 ] && state=down
    for hv in "$(host_veth_mgmt "$(node_index "$1")")" $(host_compute_veths "$1"); do
        ip link set dev "$hv" "$state"
    done
}

# apply_cuts: every node learns which compute addresses it cannot reach. A link is cut when
# either of its two nodes names the other in cut_links.
apply_cuts() {
    local -A cut=()
    local node peer i ips k n items=()
    for node in $(lab_nodes); do
        for peer in $(node_state "$node" cut_links); do
            [[ "$peer" =~ ^node[1-9][0-9]*$ ]] && ((${peer#node} <= $(lab_size))) && [ "$peer" != "$node" ] ||
                { msg "$node: cut_links: ignored '$peer'"; continue; }
            cut[$node]+=" $peer"
            cut[$peer]+=" $node"
        done
    done
    for node in $(lab_nodes); do
        ips=""
        for peer in ${cut[$node]-}; do
            i="$(node_index "$peer")"
            n="$(node_compute_ifs "$peer" 2>/dev/null | wc -l)"
            for ((k = 0; k < n; k++)); do ips+=" $(compute_ip "$i" "$k")"; done
        done
        items+=("$node=$ips")
    done
    in_nodes_parallel cut "${items[@]}"
}

# any_cuts: true when some node names a cut link.
any_cuts() {
    local node
    for node in $(lab_nodes); do
        [ -n "$(node_state "$node" cut_links)" ] && return 0
    done
    return 1
}

# net_remove: the bridges and any host end of a node link still there.
net_remove() {
    local l
    for l in $(ip -o link show 2>/dev/null | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }'); do
        case "$l" in
        "$BR_MGMT" | "$BR_COMPUTE" | "${VETH_PREFIX}"m[0-9]* | "${VETH_PREFIX}"c[0-9]*k[0-9]*) ip link del "$l" 2>/dev/null || true ;;
        esac
    done
}
