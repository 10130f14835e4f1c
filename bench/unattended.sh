#!/bin/bash
# What a question costs a run nobody watches: the baseline of a 4-node lab, standard input an idle
# pipe (open, but nobody types: a batch system's), with and without a powersave CPU governor on an
# IEIT node (the CPU-mode question), by this build and by an older one. Prints each run's seconds.
#
#   bench/unattended.sh                 # run as root; QKLAB_INSTANCE selects the lab
#   QK_OLD_REV=<rev>                    # the older build (default 598f17b)
#
# The older build is made in a worktree beside the repository (build-old-unattended).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
old_bin="$(older_build "${QK_OLD_REV:-598f17b}" build-old-unattended)"
conf=/home/qkuser/qk-bench
"$qklab" up 4 --set all:sudo_mode=nopasswd "node3:manufacturer=IEIT Systems" >/dev/null
trap '"$qklab" down >/dev/null' EXIT
ips=""
for i in 1 2 3 4; do ips+="$("$qklab" ip "node$i") "; done
write_tool_config node1 "$conf" "${ips% }"

# run BINARY: seconds of one baseline run from node1, standard input an idle pipe.
run() {
    local start=$SECONDS
    # shellcheck disable=SC2016 # expanded inside the node
    "$qklab" exec node1 --user qkuser -- /bin/bash -c \
        '"$@" >/dev/null 2>&1 < <(exec sleep 900 2>/dev/null); s=$?; kill $! 2>/dev/null; exit $s' _ \
        "$1" -R -f "$conf" </dev/null || true
    echo $((SECONDS - start))
}

printf '%-10s %-12s %s\n' build governor seconds
for governor in performance powersave; do
    "$qklab" set "node3:cpu_governor=$governor" >/dev/null
    for which in old new; do
        b="$bin"
        [ "$which" = old ] && b="$old_bin"
        printf '%-10s %-12s %s\n' "$which" "$governor" "$(run "$b")"
    done
done
