#!/bin/bash
# Init (PID 1) of one lab node, started by qklab in fresh mount, UTS, network, PID and IPC
# namespaces: assembles the node's root file system, switches into it, tells qklab it is ready
# and then only reaps orphans. Killing it ends every process of the node and frees its namespaces.
#   node-pid1.sh NODE RUN_DIR REPO_MOUNT
set -eu
node="$1" run="$2" repo="$3"
d="$run/nodes/$node"
r="$d/root"

# Seen through the machine's /proc (still mounted here), /proc/self is this process's host PID,
# which qklab needs to enter the namespaces.
read -r host_pid _ </proc/self/stat
echo "$host_pid" >"$d/pid"
exec 9>"$d/ready"

mount -t overlay -o "lowerdir=$run/base:/,upperdir=$d/upper,workdir=$d/work" "qklab-$node" "$r"
# A home directory of the account shared with other nodes (as an NFS home): qklab up names it in
# the file home-mount (source, then the home's path in the node).
if [ -f "$d/home-mount" ]; then
    { read -r home_src; read -r home_dst; } <"$d/home-mount"
    mount --bind "$home_src" "$r$home_dst"
fi
mount -t proc -o nosuid,nodev,noexec proc "$r/proc"
mount -t sysfs -o nosuid,nodev,noexec sysfs "$r/sys"
mount -t tmpfs -o nosuid,mode=0755,size=64m run "$r/run"
mkdir -m 1777 "$r/run/lock"
mkdir -m 0755 "$r/run/sshd"

# A minimal /dev with a pseudo-terminal instance of the node's own (for sshd and sudo).
mount -t tmpfs -o nosuid,mode=0755,size=1m dev "$r/dev"
for dev in null zero full random urandom tty; do
    touch "$r/dev/$dev"
    mount --bind "/dev/$dev" "$r/dev/$dev"
done
mkdir "$r/dev/pts" "$r/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$r/dev/pts"
ln -s pts/ptmx "$r/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$r/dev/shm"
ln -s /proc/self/fd "$r/dev/fd"
ln -s /proc/self/fd/0 "$r/dev/stdin"
ln -s /proc/self/fd/1 "$r/dev/stdout"
ln -s /proc/self/fd/2 "$r/dev/stderr"

# The node's simulated state, read-only inside; qklab changes it from outside.
mount --bind "$d/state" "$r/etc/qklab/state"
mount -o remount,bind,ro "$r/etc/qklab/state"

# The repository (lab scripts, fakes, the built tool) must be visible at the same path, wherever
# it is checked out: a node's own /tmp, /home, /root, /opt and /usr/local would hide it.
mkdir -p "$r$repo" 2>/dev/null || true
mount --rbind "$repo" "$r$repo"

cd "$r"
pivot_root . .
umount -l .
cd /
hostname "$node"

echo ready >&9
exec 9>&- </dev/null >/dev/null 2>&1

# Reap orphans (bash collects any child that ends) until the node is killed.
trap 'exit 0' TERM
while :; do
    sleep 3600 &
    wait $! || true
done
