#!/bin/bash
# Runs as root inside a new lab node, once, after its mounts and network exist and before its SSH
# server starts: sets the node's real sysfs aside (the fakes read its network interfaces there),
# covers /sys with a tmpfs for the fake tree, and puts every fake in place from the node's state.
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
run=/var/lib/qklab
mkdir -p "$run/sysfs"
mountpoint -q "$run/sysfs" || mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$run/sysfs"
[ "$(stat -f -c %T /sys)" = tmpfs ] || mount -t tmpfs -o nosuid,nodev,noexec,mode=0755,size=16m qkfake-sys /sys
# The resident server of the quick fake tools, whose links point at its client once it is there.
setsid /usr/bin/python3 -I "$here/bin/qkfake" qkfake-server </dev/null >/dev/null 2>&1 &
exec /usr/bin/python3 -I "$here/bin/qkfake" qkfake-render init
