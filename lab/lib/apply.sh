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

# apply_changes: reads "NODE KEY" lines and brings the running nodes in line with their state:
# core keys here and in the node, then the fakes' node-apply hook with every changed key.
apply_changes() {
    local -A changed=()
    local node key keys cuts=0 failed=0
    while read -r node key; do
        [[ " ${changed[$node]-} " == *" $key "* ]] || changed[$node]+=" $key"
    done
    for node in $(printf '%s\n' "${!changed[@]}" | sort -V); do
        keys="${changed[$node]}"
        [[ " $keys " != *" compute_ifs "* ]] || recreate_compute_links "$node"
        # shellcheck disable=SC2086 # keys are checked snake_case words
        in_node "$node" /bin/bash "$QKLAB_ROOT/lib/node-setup.sh" apply $keys ||
            { msg "$node: applying$keys failed"; failed=1; }
        [[ " $keys " != *" down "* && " $keys " != *" compute_ifs "* ]] || apply_down "$node"
        [[ " $keys " != *" cut_links "* && " $keys " != *" compute_ifs "* ]] || cuts=1
    done
    ((cuts == 0)) || apply_cuts
    return $failed
}
