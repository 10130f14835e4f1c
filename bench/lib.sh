# Shared by the lab benchmarks: the repository's paths, the checks that the benchmark runs as root
# with a built tool, and the lab lock of the instance in use (QKLAB_INSTANCE; the lab's own lock
# path), held for the whole benchmark. Source it first; it sets root, bin, qklab and QKLAB_ROOT.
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
