#!/bin/bash
# `make demo`: a lab of four nodes, a demo configuration in node1, and qk-vorn run inside node1
# (the head node) as the lab account against all four nodes, two of which carry a fault for the
# inspection to find (node3: IOMMU on; node4: a low locked-in-memory limit), followed by the
# performance tests of QK_DEMO_TESTS (default: ping; empty for none). The lab stays up afterwards.
set -euo pipefail
lab="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
QKLAB_ROOT="$lab"
bin="${QK_BIN:-$(dirname "$lab")/build/qk-vorn}"
nodes=4
demo_dir=/home/qkuser/qk-demo
tests="${QK_DEMO_TESTS-ping}"
args=(-R -f "$demo_dir")
[ -z "$tests" ] || args+=(-r "$tests")

[ "$(id -u)" -eq 0 ] || { echo "demo: run as root (the lab makes namespaces and mounts)" >&2; exit 1; }
[ -x "$bin" ] || { echo "demo: no $bin; build it first (make build)" >&2; exit 1; }
. "$lab/lib/tool-config.sh"
. "$lab/lib/common.sh" # the lock of the lab instance (QKLAB_INSTANCE) that qklab will use

# Wait for any test on the lab to end, and keep tests from replacing this lab while it runs.
exec 9>>"$QKLAB_LOCK"
flock -n 9 || { echo "demo: waiting for a test on the lab to end"; flock 9; }
export QKLAB_LOCK_HELD=1

"$lab/qklab" up "$nodes" --set node3:iommu=1 node4:memlock=65536
hosts="$(for ((i = 1; i <= nodes; i++)); do "$lab/qklab" ip "node$i"; done | paste -sd' ')"
write_tool_config node1 "$demo_dir" "$hosts"
echo "demo: configuration in node1:$demo_dir (config.ini with hosts $hosts, advanced_config.ini)"
echo "demo: running '$bin ${args[*]}' in node1 as qkuser"
echo

rc=0
if [ -t 0 ] && [ -t 1 ]; then
    "$lab/qklab" exec node1 --user qkuser -- "$bin" "${args[@]}" || rc=$?
else
    "$lab/qklab" exec node1 --user qkuser -- "$bin" "${args[@]}" </dev/null || rc=$?
fi

cat <<EOF

demo: qk-vorn ended with status $rc
demo: its logs are in /home/qkuser/inspector_logs inside node1; for example:
        lab/qklab exec node1 --user qkuser -- ls -l /home/qkuser/inspector_logs
        lab/qklab exec node1 --user qkuser -- cat /home/qkuser/inspector_logs/detailed_info
demo: the lab stays up for a look around (lab/qklab status; lab/qklab exec node2);
      take it down with: lab/qklab down
EOF
