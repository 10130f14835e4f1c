#!/bin/bash
# The baseline from fresh nodes over 8, 16 and 32 lab nodes, an older build against this one, in
# one run: wall seconds, handshakes the head node made per host (ssh clients the tool started
# that authenticated: masters and connections of their own, not sessions over a master),
# logins the nodes accepted, then a repeat run with the keys in place (prepared cluster), the
# peak resident memory of qk-vorn, and the peak of its descriptors and of the ssh clients it ran
# at once (sampled every half second).
#
#   bench/scale.sh [SIZE ...]                 # default: 8 16 32; run as root
#   QK_OLD_REV=<rev>   the older build (default: the commit before connection sharing)
#   QK_OLD_SIZES="8 16" sizes at which the older build runs too (default: all)
#   QK_REPEAT_SIZES="16 32" sizes with a repeat run on the prepared cluster (default: 16)
#
# The older build is made in a worktree beside the repository (build-old-bench). Each run
# starts from the same fresh node state (password-required sudo, no keys, /bin/sh as login shell).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(8 16 32)
old_rev="${QK_OLD_REV:-5ffb2e9}"
old_sizes=" ${QK_OLD_SIZES:-${sizes[*]}} "
repeat_sizes=" ${QK_REPEAT_SIZES:-16} "
conf_dir=/home/qkuser/qk-bench
wrap_dir=/tmp/qk-bench-bin
record=/tmp/qk-bench-ssh.log

command -v /usr/bin/time >/dev/null || { echo "bench: /usr/bin/time missing (package time)" >&2; exit 1; }
old_bin="$(older_build "$old_rev" build-old-bench)"
trap '"$qklab" down >/dev/null 2>&1 || true' EXIT

# An ssh in front of the real one, on the tool's PATH only: it notes its parent's name and its
# arguments, so the clients the tool itself started can be told from hops typed on the nodes.
install_wrapper() {
    "$qklab" exec node1 -- sh -c "mkdir -p $wrap_dir && cat > $wrap_dir/ssh && chmod 0755 $wrap_dir/ssh" <<'WRAP'
#!/bin/sh
printf '%s %s\n' "$(cat /proc/$PPID/comm)" "$*" >> /tmp/qk-bench-ssh.log
exec /usr/bin/ssh "$@"
WRAP
}

# Handshakes of the head node: clients started by qk-vorn, except sessions over a master.
handshakes() {
    "$qklab" exec node1 -- sh -c "grep '^qk-vorn ' $record | grep -vc 'ControlMaster=no -o ControlPath=/' || true" </dev/null
}

# Samples, inside node1, qk-vorn's open descriptors and the ssh clients of the account every half
# second while the tool runs (in the background; `sampler` is its id), into /tmp/qk-bench-peaks.
start_sampler() {
    "$qklab" exec node1 -- sh -c 'rm -f /tmp/qk-bench-peaks; fds=0; cl=0; seen=0; i=0
        while [ $i -lt 7200 ]; do
            i=$((i + 1)); p="$(pgrep -x qk-vorn | head -n 1)"
            if [ -n "$p" ]; then
                seen=1
                f="$(ls /proc/$p/fd 2>/dev/null | wc -l)"; c="$(pgrep -c -u qkuser -x ssh)"
                [ "$f" -gt "$fds" ] && fds=$f; [ "$c" -gt "$cl" ] && cl=$c
                echo "$fds $cl" > /tmp/qk-bench-peaks
            elif [ "$seen" = 1 ] || [ $i -gt 60 ]; then exit 0; fi
            sleep 0.5
        done' </dev/null >/dev/null 2>&1 &
    sampler=$!
}

# run_once N BUILD LABEL: one baseline run, one table row.
run_once() {
    local n="$1" build="$2" label="$3" before after start end rc=0 shakes peak peaks
    "$qklab" exec node1 -- sh -c "rm -f $record; touch $record; chmod 0666 $record" </dev/null
    before="$(logins "$n")"
    start_sampler
    start="$(date +%s.%N)"
    "$qklab" exec node1 --user qkuser -- env PATH="$wrap_dir:/usr/local/bin:/usr/bin:/bin" \
        /usr/bin/time -f 'peak_kib %M' -o /tmp/qk-bench-time "$build" -R -f "$conf_dir" </dev/null >/dev/null 2>&1 || rc=$?
    end="$(date +%s.%N)"
    after="$(logins "$n")"
    shakes="$(handshakes)"
    peak="$("$qklab" exec node1 -- sh -c "sed -n 's/^peak_kib //p' /tmp/qk-bench-time" </dev/null)"
    wait "$sampler" || true
    peaks="$("$qklab" exec node1 -- sh -c "cat /tmp/qk-bench-peaks 2>/dev/null || echo '0 0'" </dev/null)"
    if [ "$rc" != 0 ]; then
        echo "bench: $label, $n nodes: qk-vorn ended with status $rc; its failed items:" >&2
        "$qklab" exec node1 -- sh -c 'cat /home/qkuser/inspector_logs/FailedItems-*.csv' </dev/null |
            sed 's/^/bench:   /' >&2 || true
    fi
    awk -v n="$n" -v b="$label" -v s="$start" -v e="$end" -v l="$((after - before))" -v h="$shakes" -v p="$peak" \
        -v f="${peaks% *}" -v c="${peaks#* }" \
        'BEGIN { printf "%-5d %-16s %8.1f %10.1f %9d %10.1f %9.1f %8d %8d\n", n, b, e - s, h / n, l, l / n, p / 1024, f, c }'
}

printf '%-5s %-16s %8s %10s %9s %10s %9s %8s %8s\n' nodes run seconds hs/host logins logins/host peak_MiB peak_fds peak_ssh
for n in "${sizes[@]}"; do
    "$qklab" up "$n" >/dev/null
    hosts="$(for ((i = 1; i <= n; i++)); do "$qklab" ip "node$i"; done | paste -sd' ')"
    write_tool_config node1 "$conf_dir" "$hosts"
    install_wrapper
    if [[ "$old_sizes" == *" $n "* ]]; then
        fresh_nodes "$n"
        run_once "$n" "$old_bin" "old fresh"
    fi
    fresh_nodes "$n"
    run_once "$n" "$bin" "new fresh"
    if [[ "$repeat_sizes" == *" $n "* ]]; then
        [[ "$old_sizes" == *" $n "* ]] && run_once "$n" "$old_bin" "old repeat"
        run_once "$n" "$bin" "new repeat"
    fi
done
