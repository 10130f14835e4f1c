# Writing node states (profiles, `up --set`, `set`) and applying the changes to running nodes.
# Sourced by qklab after common.sh and net.sh.

# known_key KEY: true when a defaults file names KEY (or when the fakes have none yet).
known_key() {
    [ -f "$QKLAB_ROOT/fakes/defaults.env" ] || return 0
    grep -q -E "^$1=" "$QKLAB_ROOT/core.env" "$QKLAB_ROOT/fakes/defaults.env"
}

check_key() {
    [[ "$1" =~ ^[a-z][a-z0-9_]{0,63}$ ]] || die "bad key '$1' (lower-case snake_case)"
    known_key "$1" || msg "warning: '$1' is not a documented key (see lab/README.md)"
}

write_key() { # NODE KEY VALUE
    local f
    f="$(node_dir "$1")/state/$2"
    printf '%s\n' "$3" >"$f"
    chmod 0644 "$f"
}

# write_assignments NODE:KEY=VALUE...: checks all of them, then writes them; prints "NODE KEY"
# for every node and key written. NODE is nodeK or all.
write_assignments() {
    local a nodes=() keys=() values=() i node n k v
    for a in "$@"; do
        [[ "$a" =~ ^([a-z0-9]+):([^=]*)=(.*)$ ]] || die "bad assignment '$a' (NODE:KEY=VALUE)"
        n="${BASH_REMATCH[1]}" k="${BASH_REMATCH[2]}" v="${BASH_REMATCH[3]}"
        [ "$n" = all ] || check_node "$n"
        check_key "$k"
        [[ "$v" != *$'\n'* ]] || die "a value is one line"
        nodes+=("$n") keys+=("$k") values+=("$v")
    done
    for i in "${!nodes[@]}"; do
        for node in $([ "${nodes[i]}" = all ] && lab_nodes || echo "${nodes[i]}"); do
            write_key "$node" "${keys[i]}" "${values[i]}"
            echo "$node ${keys[i]}"
        done
    done
}

# apply_profile NAME NODE...: every entry of profiles/NAME.env into every node's state.
apply_profile() {
    local name="$1" f line key node
    shift
    [[ "$name" =~ ^[A-Za-z0-9_-]+$ ]] || die "bad profile name '$name'"
    f="$QKLAB_ROOT/profiles/$name.env"
    [ -f "$f" ] || die "no profile '$name' (lab/profiles/$name.env)"
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in '' | '#'*) continue ;; esac
        [[ "$line" == *=* ]] || die "$f: bad line '$line'"
        key="${line%%=*}"
        check_key "$key"
        for node in "$@"; do write_key "$node" "$key" "${line#*=}"; done
    done <"$f"
}

# in_nodes_parallel STEP NODE=KEYS...: node-setup.sh STEP KEYS in every listed node at once;
# false when one of them failed.
in_nodes_parallel() {
    local step="$1" item pids=() names=() i failed=0
    shift
    for item in "$@"; do
        # shellcheck disable=SC2086 # keys are checked snake_case words
        in_node "${item%%=*}" /bin/bash "$QKLAB_ROOT/lib/node-setup.sh" "$step" ${item#*=} &
        pids+=($!) names+=("$item")
    done
    for i in "${!pids[@]}"; do
        wait "${pids[i]}" || { msg "${names[i]%%=*}: $step of${names[i]#*=} failed"; failed=1; }
    done
    return $failed
}

# apply_changes: reads "NODE KEY" lines and brings the running nodes in line with their state:
# first the core keys (links on the machine, then inside the nodes, then down and cut links),
# then the fakes' node-apply hook with every changed key. A changed cut link changes what the
# nodes at both of its ends can reach, so then every node's hook hears of cut_links.
apply_changes() {
    local -A changed=()
    local node key items=() hooks=() cuts=0 failed=0
    while read -r node key; do
        [[ " ${changed[$node]-} " == *" $key "* ]] || changed[$node]+=" $key"
    done
    for node in "${!changed[@]}"; do
        [[ " ${changed[$node]} " != *" compute_ifs "* ]] || recreate_compute_links "$node"
        [[ " ${changed[$node]} " != *" cut_links "* && " ${changed[$node]} " != *" compute_ifs "* ]] || cuts=1
        items+=("$node=${changed[$node]}")
    done
    in_nodes_parallel apply "${items[@]}" || failed=1
    for node in "${!changed[@]}"; do
        [[ " ${changed[$node]} " != *" down "* && " ${changed[$node]} " != *" compute_ifs "* ]] || apply_down "$node"
    done
    if ((cuts)); then
        apply_cuts
        for node in $(lab_nodes); do
            [[ " ${changed[$node]-} " == *" cut_links "* ]] || changed[$node]+=" cut_links"
        done
    fi
    for node in "${!changed[@]}"; do hooks+=("$node=${changed[$node]}"); done
    in_nodes_parallel hook "${hooks[@]}" || failed=1
    return $failed
}
