# Shared helpers of the lab's host-side scripts: settings, paths, node lookup, input checks.
# Sourced by qklab and the other lib/ scripts; expects bash.

QKLAB_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QKLAB_REPO="$(dirname "$QKLAB_ROOT")"

msg() { printf 'qklab: %s\n' "$*" >&2; }
die() { msg "$*"; exit 1; }

# conf_get KEY: the value of KEY in lab.conf (the rest of the line after "KEY=").
conf_get() {
    local line
    line="$(grep -m1 -E "^$1=" "$QKLAB_ROOT/lab.conf" 2>/dev/null)" || die "lab.conf has no '$1'"
    printf '%s\n' "${line#*=}"
}

# Settings every command needs. The password is not read here: only the scripts that hand it to
# the nodes' account database or to a login prompt read it, and they keep it out of argv and env.
QK_USER="$(conf_get user)"
MGMT_PREFIX="$(conf_get mgmt_prefix)"
COMPUTE_PREFIX="$(conf_get compute_prefix)"
RUN_DIR="$(conf_get run_dir)"
[[ "$QK_USER" =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || die "lab.conf: bad user name"
[[ "$MGMT_PREFIX" =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || die "lab.conf: bad mgmt_prefix"
[[ "$COMPUTE_PREFIX" =~ ^[0-9]{1,3}\.[0-9]{1,3}$ ]] || die "lab.conf: bad compute_prefix"
[[ "$RUN_DIR" =~ ^/[A-Za-z0-9_./-]+$ && "$RUN_DIR" != *..* && "$RUN_DIR" != / ]] ||
    die "lab.conf: bad run_dir"

# Labs side by side: instance I (QKLAB_INSTANCE, a digit, 0 by default) has its own run
# directory, lock, bridges and host ends of the node links, so labs of different instances never
# meet and may use the same addresses. Instance 0 keeps the plain names and is the only one whose
# management bridge carries the machine's own address.
QKLAB_INSTANCE="${QKLAB_INSTANCE:-0}"
[[ "$QKLAB_INSTANCE" =~ ^[0-9]$ ]] || die "QKLAB_INSTANCE must be one digit"
# lab_lock_path: the lock file of this instance's lab.
lab_lock_path() {
    if [ "$QKLAB_INSTANCE" = 0 ]; then echo /run/qklab.lock; else echo "/run/qklab-$QKLAB_INSTANCE.lock"; fi
}
QKLAB_LOCK="${QKLAB_LOCK:-$(lab_lock_path)}"

# Host-side names (interface names stay well within the kernel's 15 characters).
if [ "$QKLAB_INSTANCE" = 0 ]; then
    VETH_PREFIX=qk
else
    VETH_PREFIX="qk$QKLAB_INSTANCE"
    RUN_DIR="$RUN_DIR-$QKLAB_INSTANCE"
fi
BR_MGMT="${VETH_PREFIX}br-m"
BR_COMPUTE="${VETH_PREFIX}br-c"
MAX_NODES=250 # management addresses .1 to .250; .254 is the machine
host_veth_mgmt() { printf '%sm%s\n' "$VETH_PREFIX" "$1"; }             # node index
host_veth_compute() { printf '%sc%sk%s\n' "$VETH_PREFIX" "$1" "$2"; } # node index, interface index
mgmt_ip() { printf '%s.%s\n' "$MGMT_PREFIX" "$1"; }
host_mgmt_ip() { printf '%s.254\n' "$MGMT_PREFIX"; }
compute_ip() { printf '%s.%s.%s\n' "$COMPUTE_PREFIX" "$(($2 + 1))" "$1"; } # node index, if index

node_dir() { printf '%s/nodes/%s\n' "$RUN_DIR" "$1"; }
node_index() { printf '%s\n' "${1#node}"; }

# lab_size: the number of nodes of the running lab (0 when none runs).
lab_size() {
    local n
    n="$(cat "$RUN_DIR/size" 2>/dev/null)" || { echo 0; return; }
    [[ "$n" =~ ^[0-9]+$ ]] && echo "$n" || echo 0
}

lab_nodes() {
    local i n
    n="$(lab_size)"
    for ((i = 1; i <= n; i++)); do echo "node$i"; done
}

# check_node NAME: dies unless NAME is a node of the running lab.
check_node() {
    [[ "$1" =~ ^node([1-9][0-9]*)$ ]] || die "no such node '$1' (nodes are node1..nodeN)"
    ((BASH_REMATCH[1] <= $(lab_size))) || die "no such node '$1' in the running lab"
}

# node_pid NODE: the host PID of the node's init, if that process is alive and is the node's.
node_pid() {
    local pid cmd
    pid="$(cat "$(node_dir "$1")/pid" 2>/dev/null)" || return 1
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    cmd="$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" || return 1
    [[ "$cmd" == *"/lib/node-pid1.sh $1 "* ]] || return 1
    printf '%s\n' "$pid"
}

NODE_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# in_node NODE CMD...: runs CMD as root inside every namespace and the root of NODE, with a
# clean environment.
in_node() {
    local node="$1" pid
    shift
    pid="$(node_pid "$node")" || die "$node is not running"
    nsenter -t "$pid" -m -u -n -p -i -r -w -- env -i PATH="$NODE_PATH" HOME=/root LANG=C.UTF-8 "$@"
}

is_core_key() {
    case "$1" in
    sudo_mode | groups | down | slow_login | hostname | container | compute_ifs | compute_mtu | \
        ifs_down | ifs_noip | cut_links | shared_home) return 0 ;;
    esac
    return 1
}
