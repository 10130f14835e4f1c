#!/bin/bash
# Where a lab script's CPU goes: runs one test script (as ctest would, on lab instance
# QKLAB_INSTANCE, 5 by default) under the kernel's process accounting and prints its wall time,
# the number of processes it started and the CPU seconds of the commands that cost most. Every
# process of the machine is counted, so run it on an otherwise idle machine.
#
#   bench/profile.sh tests/e2e/test_inspect_compare.sh [TOP]     (as root, from the repository)
#
# Needs accton and sa (Debian package acct; installing it may switch accounting on for the whole
# machine: `accton off` switches it off again).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="${1:?usage: bench/profile.sh SCRIPT [TOP]}"
top="${2:-15}"
command -v accton >/dev/null && command -v sa >/dev/null || { echo "needs accton and sa (apt-get install acct)" >&2; exit 1; }
acct="$(mktemp /tmp/qk-profile.XXXXXX)"
trap 'accton off >/dev/null 2>&1 || true; rm -f "$acct"' EXIT

export QK_ROOT="$root" QK_BIN="${QK_BIN:-$root/build/qk-vorn}" QK_PROBE="${QK_PROBE:-$root/build/session_probe}"
export QKLAB_INSTANCE="${QKLAB_INSTANCE:-5}"
accton "$acct" >/dev/null
start=$EPOCHREALTIME
rc=0
bash "$script" >/tmp/qk-profile.log 2>&1 || rc=$?
end=$EPOCHREALTIME
accton off >/dev/null
echo "$(basename "$script"): status $rc, $(tail -n 1 /tmp/qk-profile.log)"
# sa -a: count, real minutes, CPU minutes, ..., command ("cmd*": forked, never exec'd).
sa -a "$acct" | awk -v a="$start" -v b="$end" -v top="$top" '
    NR == 1 { printf "wall %.0f s, %d processes, %.1f CPU s accounted\n", b - a, $1, $3 * 60; next }
    NR <= top + 1 { printf "  %-16s %7d processes %7.1f CPU s\n", $NF, $1, $3 * 60 }'
