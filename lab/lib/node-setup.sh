#!/bin/bash
# Runs as root inside a lab node (qklab enters its namespaces): brings the node up, or applies
# changed core keys of its state. Values from the state are checked before any use, since they
# come from the command line of whoever runs qklab.
#   node-setup.sh init NODE INDEX LAB_SIZE MGMT_PREFIX COMPUTE_PREFIX   first start of the node
#   node-setup.sh apply KEY...      the core keys among KEY, after `qklab set` changed them
#   node-setup.sh hook KEY...       then the fakes' node-apply hook with all of them
#   node-setup.sh cut IP...               the compute addresses this node can no longer reach
set -eu
umask 022
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QKLAB_ROOT="${here%/lib}" QKLAB_STATE_DIR=/etc/qklab/state
. "$here/state.sh"
. "$here/keys.sh"

warn() { printf '%s: %s\n' "${NODE_NAME:-node}" "$*" >&2; }
in_list() { local w; for w in $2; do [ "$w" = "$1" ] && return 0; done; return 1; }


# mtu_of IF: the MTU that compute_mtu gives IF ("N" for all, "IF:N" for one; the last one wins).
mtu_of() {
    local w m=9000
    for w in $(qk_state compute_mtu); do
        if [[ "$w" =~ ^[0-9]{3,5}$ ]]; then m="$w"
        elif [[ "$w" =~ ^(.+):([0-9]{3,5})$ ]] && [ "${BASH_REMATCH[1]}" = "$1" ]; then m="${BASH_REMATCH[2]}"
        fi
    done
    echo "$m"
}

# make_nic NAME PORT: the interface NAME on top of the veth port PORT. NAME is a one-port bridge:
# unlike a veth end it has no peer link, so `ip addr` shows "ens1f0:", not "ens1f0@if12:", as
# for a physical NIC. The port itself carries no address.
make_nic() {
    ip link show dev "$2" >/dev/null 2>&1 || { warn "no port $2 for $1"; return 1; }
    ip link show dev "$1" >/dev/null 2>&1 || ip link add "$1" type bridge
    ip link set dev "$2" addrgenmode none
    ip link set dev "$2" master "$1" up
}

apply_compute() {
    local k=0 ifn noip down names br
    noip="$(qk_state ifs_noip)" down="$(qk_state ifs_down)" names="$(compute_ifs)"
    # Interfaces of an earlier compute_ifs go.
    for br in $(ip -o link show type bridge | awk -F': ' '{ print $2 }'); do
        [ "$br" = eth0 ] || in_list "$br" "$names" || ip link del "$br"
    done
    for ifn in $names; do
        k=$((k + 1))
        make_nic "$ifn" "qkp$k" || continue
        ip -4 addr flush dev "$ifn"
        in_list "$ifn" "$noip" || ip addr add "$COMPUTE_PREFIX.$k.$NODE_INDEX/24" brd + dev "$ifn"
        ip link set dev "$ifn" mtu "$(mtu_of "$ifn")" || warn "$ifn: MTU not set"
        if in_list "$ifn" "$down"; then ip link set dev "$ifn" down; else ip link set dev "$ifn" up; fi
    done
    # The kernel reports a bridge's new operational state a moment later; the fakes read it, so
    # the change is waited for (a few seconds at most) before the setting counts as made.
    # Once the fakes run, the real sysfs is at /var/lib/qklab/sysfs and /sys is theirs.
    local want net=/var/lib/qklab/sysfs/class/net deadline=$((SECONDS + 5))
    [ -d "$net" ] || net=/sys/class/net
    for ifn in $names; do
        [ -e "$net/$ifn" ] || continue
        in_list "$ifn" "$down" && want=down || want=up
        until [ "$(cat "$net/$ifn/operstate" 2>/dev/null)" = "$want" ] || ((SECONDS >= deadline)); do
            sleep 0.05
        done
    done
}

apply_hostname() {
    local name i
    name="$(qk_state hostname)"
    [ -n "$name" ] || name="$NODE_NAME"
    [[ "$name" =~ ^[A-Za-z0-9][A-Za-z0-9.-]{0,62}$ ]] || { warn "hostname: bad name '$name'"; name="$NODE_NAME"; }
    hostname "$name"
    echo "$name" >/etc/hostname
    {
        printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n'
        printf 'ff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n'
        for ((i = 1; i <= LAB_SIZE; i++)); do
            if ((i == NODE_INDEX)); then
                [ "$name" = "$NODE_NAME" ] && printf '%s\t%s\n' "$MGMT_IP" "$name" ||
                    printf '%s\t%s %s\n' "$MGMT_IP" "$name" "$NODE_NAME"
            else
                printf '%s.%s\tnode%s\n' "$MGMT_PREFIX" "$i" "$i"
            fi
        done
    } >/etc/hosts
}

# Of the optional groups (video, render, docker and any the state names), exactly those in
# `groups` exist.
apply_groups() {
    local want g
    want="$(qk_state groups)"
    for g in video render docker $want; do
        [[ "$g" =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || { warn "groups: bad name '$g'"; continue; }
        if in_list "$g" "$want"; then
            getent group "$g" >/dev/null || groupadd "$g"
        else
            getent group "$g" >/dev/null && groupdel "$g" 2>/dev/null || true
        fi
    done
}

# The account's sudo rights become exactly what sudo_mode says, whatever was set before
# (including a drop-in that the tool wrote).
apply_sudo() {
    local mode
    mode="$(qk_state sudo_mode)"
    rm -f "/etc/sudoers.d/$QK_USER" /etc/sudoers.d/qklab
    case "$mode" in
    nopasswd | passwd)
        id -nG "$QK_USER" | grep -qw sudo || usermod -aG sudo "$QK_USER"
        [ "$mode" = passwd ] || {
            echo "$QK_USER ALL=(ALL:ALL) NOPASSWD:ALL" >/etc/sudoers.d/qklab
            chmod 0440 /etc/sudoers.d/qklab
        }
        ;;
    none) gpasswd -d "$QK_USER" sudo >/dev/null 2>&1 || true ;;
    *) warn "sudo_mode: unknown mode '$mode' (nopasswd, passwd or none)" ;;
    esac
}

apply_container() {
    if [ "$(qk_state container)" = 1 ]; then : >/.dockerenv; else rm -f /.dockerenv; fi
}

# Permanent neighbour entries with an address nobody has: frames to the cut peers go nowhere,
# so ping and every other protocol fail for real while ARP keeps working for the others.
apply_cut() {
    local ifn ipaddr
    for ifn in $(compute_ifs); do
        ip link show dev "$ifn" >/dev/null 2>&1 || continue
        ip neigh flush dev "$ifn" nud permanent 2>/dev/null || true
        for ipaddr in "$@"; do
            ip neigh replace "$ipaddr" lladdr 02:00:00:00:de:ad dev "$ifn" nud permanent
        done
    done
}

# The SSH server's session hook that makes every login slow_login seconds longer, only while the
# key is set (the hook reads the value itself at each login).
apply_slow_login() {
    local hook="session optional pam_exec.so quiet $QKLAB_ROOT/lib/slow-login.sh" want=0 s
    s="$(qk_state slow_login)"
    [[ "$s" =~ ^[0-9]+(\.[0-9]+)?$ ]] && [ "$s" != 0 ] && want=1
    if ((want)) && ! grep -qxF "$hook" /etc/pam.d/sshd; then
        sed -i "0,/^session/{/^session/i $hook
}" /etc/pam.d/sshd
    elif ((!want)) && grep -qxF "$hook" /etc/pam.d/sshd; then
        grep -vxF "$hook" /etc/pam.d/sshd >/etc/pam.d/sshd.new && mv /etc/pam.d/sshd.new /etc/pam.d/sshd
    fi
}

# The dynamic part of the message of the day, as Debian's update-motd scripts print it at login.
motd() {
    uname -snrvm >/run/motd.dynamic
}

# Host keys of the node's own. No RSA key: making one costs most of a node's start-up, and
# clients choose Ed25519 first anyway.
host_keys() {
    rm -f /etc/ssh/ssh_host_*
    ssh-keygen -q -N '' -t ed25519 -f /etc/ssh/ssh_host_ed25519_key
    ssh-keygen -q -N '' -t ecdsa -f /etc/ssh/ssh_host_ecdsa_key
}

# New host keys for a running node (host_key_generation changed): sshd rereads its keys when it
# gets SIGHUP (it starts itself again); the change counts as made once it serves the new key.
renew_host_keys() {
    local pid want deadline=$((SECONDS + 5))
    host_keys
    want="$(cut -d' ' -f2 /etc/ssh/ssh_host_ed25519_key.pub)"
    pid="$(cat /run/sshd.pid 2>/dev/null)" || { warn "host_key_generation: sshd is not running"; return 1; }
    kill -HUP "$pid"
    until ssh-keyscan -t ed25519 -p 22 127.0.0.1 2>/dev/null | grep -qF "$want"; do
        ((SECONDS < deadline)) || { warn "host_key_generation: sshd does not serve the new key"; return 1; }
        sleep 0.05
    done
}

# run_hook NAME ARGS...: the fakes' node hook, when it exists.
run_hook() {
    local hook="$QKLAB_ROOT/fakes/$1"
    shift
    [ -f "$hook" ] || return 0
    bash "$hook" "$@"
}

load_identity() {
    . /etc/qklab/node.env
    QK_USER="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf")" && QK_USER="${QK_USER#user=}"
}

cmd_init() {
    local name="$1" index="$2" size="$3" mprefix="$4" cprefix="$5"
    mkdir -p /etc/qklab
    cat >/etc/qklab/node.env <<EOF
NODE_NAME=$name
NODE_INDEX=$index
LAB_SIZE=$size
MGMT_IP=$mprefix.$index
MGMT_PREFIX=$mprefix
COMPUTE_PREFIX=$cprefix
QKLAB_ROOT=$QKLAB_ROOT
EOF
    load_identity
    ip link set lo up
    make_nic eth0 qkp0
    ip addr add "$MGMT_IP/24" brd + dev eth0
    ip link set eth0 up
    apply_compute
    apply_hostname
    apply_groups
    apply_sudo
    apply_container
    apply_slow_login
    motd
    host_keys
    run_hook node-init.sh
    /usr/sbin/sshd -E /var/log/auth.log
}

cmd_apply() {
    local key
    load_identity
    for key in "$@"; do
        case "$key" in
        compute_ifs | compute_mtu | ifs_down | ifs_noip) apply_compute ;;
        hostname) apply_hostname ;;
        groups) apply_groups ;;
        sudo_mode) apply_sudo ;;
        container) apply_container ;;
        slow_login) apply_slow_login ;;
        shared_home) warn "shared_home: a running node keeps its home; the key takes effect at qklab up" ;;
        host_key_generation) renew_host_keys ;;
        esac
    done
}

case "${1-}" in
init) shift; cmd_init "$@" ;;
apply) shift; cmd_apply "$@" ;;
hook) shift; run_hook node-apply.sh "$@" ;;
cut) shift; load_identity; apply_cut "$@" ;;
*) echo "usage: node-setup.sh init|apply|hook|cut ..." >&2; exit 2 ;;
esac
