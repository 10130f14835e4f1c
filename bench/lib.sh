# Shared by the lab benchmarks: the repository's paths, the checks that the benchmark runs as root
# with a built tool, and the lab lock of the instance in use (QKLAB_INSTANCE; the lab's own lock
# path), held for the whole benchmark. Source it first; it sets root, bin, qklab and QKLAB_ROOT,
# and gives logins and fresh_nodes (below).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${QK_BIN:-$root/build/qk-vorn}"
qklab="$root/lab/qklab"
. "$root/lab/lib/common.sh"
. "$root/lab/lib/tool-config.sh"

[ "$(id -u)" -eq 0 ] || { echo "bench: run as root (the lab needs it)" >&2; exit 1; }
[ -x "$bin" ] || { echo "bench: no $bin; build it first" >&2; exit 1; }
exec 9>>"$QKLAB_LOCK"
flock -w 3600 9 || { echo "bench: could not take the lab lock" >&2; exit 1; }
export QKLAB_LOCK_HELD=1

# logins N: SSH logins the first N nodes accepted so far, over all of them.
logins() {
    local n="$1" total=0 i c
    for ((i = 1; i <= n; i++)); do
        c="$("$qklab" exec "node$i" -- sh -c 'grep -c "Accepted " /var/log/auth.log || true' </dev/null)"
        total=$((total + c))
    done
    echo "$total"
}

# fresh_nodes N: the first N nodes back as the preset first meets them (password-required sudo,
# no keys, /bin/sh as login shell).
fresh_nodes() {
    local n="$1" i
    "$qklab" set all:sudo_mode=passwd >/dev/null
    for ((i = 1; i <= n; i++)); do
        "$qklab" exec "node$i" -- sh -c 'rm -rf /home/qkuser/.ssh /home/qkuser/inspector_logs; chsh -s /bin/sh qkuser' \
            </dev/null
    done
}

# older_build REV DIR: an older build of the tool in $root/DIR (its sources a worktree in DIR/src),
# made once and kept; prints the binary's path.
older_build() {
    local rev="$1" dir="$root/$2"
    if [ ! -x "$dir/qk-vorn" ]; then
        rm -rf "$dir/src"
        git -C "$root" worktree prune
        git -C "$root" worktree add -f --detach "$dir/src" "$rev" >/dev/null
        cmake -S "$dir/src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$dir" --target qk-vorn -j "$(nproc)" >/dev/null
    fi
    echo "$dir/qk-vorn"
}
