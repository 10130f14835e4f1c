# Per-node simulated state: one file per key in the node's state directory, falling back to the
# defaults files. Sourced by the lab's own scripts and by the fake tools inside a node.
#   QKLAB_STATE_DIR  the node's state directory (inside a node: /etc/qklab/state)
#   QKLAB_ROOT       the lab/ directory of the repository
: "${QKLAB_STATE_DIR:=/etc/qklab/state}"
: "${QKLAB_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

# qk_state KEY [FALLBACK]: prints the node's value of KEY.
qk_state() {
    local key="$1" f
    if [ -f "$QKLAB_STATE_DIR/$key" ]; then
        cat "$QKLAB_STATE_DIR/$key"
        return 0
    fi
    for f in "$QKLAB_ROOT/core.env" "$QKLAB_ROOT/fakes/defaults.env"; do
        [ -f "$f" ] || continue
        local line
        line="$(grep -m1 -E "^${key}=" "$f")" && { printf '%s\n' "${line#*=}"; return 0; }
    done
    printf '%s\n' "${2-}"
}
