#!/bin/bash
# The Slurm drain cycle end to end on the lab's real Slurm: a run over four nodes with node3's
# IOMMU on plans node3 alone and drains nothing; "=apply" drains it with the check's id; with two
# faulty nodes and a share of 0.25 nothing is drained and one ERROR says why; once node3 is
# mended, --undrain=apply resumes it and leaves a node drained by hand as it is.
set -uo pipefail
. "$QK_ROOT/lab/tests/lib.sh"
USER_NAME=qkuser
CFG=/home/qkuser/cfg
LOGS=/home/qkuser/inspector_logs

# References the lab's healthy nodes match, and the share the cap scenario needs.
ADV="$(mktemp)"
sed -e 's/^vanlk_port_width = .*/vanlk_port_width = "x16,x16,x16,x16,x16,x16,x16"/' \
    -e 's/^vanlk_port_width_oam = .*/vanlk_port_width_oam = "x16,x16,x16,x16,x16,x16,x16"/' \
    -e 's/^lock_in_memory = .*/lock_in_memory = unlimited/' \
    -e 's/^max_drain_share = .*/max_drain_share = 0.25/' \
    "$QK_ROOT/config/advanced_config.ini" >"$ADV"

lab_up 4 --slurm --set node3:iommu=1 node1:sudo_mode=nopasswd
for n in 1 2 3 4; do eval "IP$n=$(lab_ip node$n)"; done
lab_tool_config node1 "$CFG" "$IP1 $IP2 $IP3 $IP4" "$ADV"
rm -f "$ADV"

node_file() { lab_sh node1 --user "$USER_NAME" "$1"; }
# The nodes' states once none is marked not responding ("*"), which a resumed node is until the
# controller's next ping reaches it (at most 20 s).
states() {
    local now i
    for ((i = 0; i < 40; i++)); do
        now="$("$QKLAB" slurm sinfo -h -N -o '%N=%t' | sort | tr '\n' ' ')"
        [[ "$now" == *'*'* ]] || break
        sleep 0.5
    done
    echo "$now"
}
reason_of() { "$QKLAB" slurm scontrol -o show node "$1" | sed -n 's/.* Reason=\(.*\) \[.*/\1/p'; }

# run NAME ARGS...: the tool in node1 as the lab account; keeps its output, log, table and report.
run() {
    SCENARIO="$1"
    shift
    OUT="$(lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" -R -f "$CFG" "$@" </dev/null 2>&1)"
    RC=$?
    CSV="$(node_file "cat \"\$(ls -t $LOGS/FailedItems-*.csv | head -n1)\"")"
    PLAN="$(node_file "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))[\"drain_plan\"]))' \
        \"\$(ls -t $LOGS/report-*.json | head -n1)\"")"
    STAMP="$(node_file "ls -t $LOGS/FailedItems-*.csv | head -n1" | sed 's/.*FailedItems-\(.*\)\.csv/\1/')"
    assert_eq "$SCENARIO: the run ends normally" 0 "$RC"
}
plan_field() { python3 -c "import json,sys; p=json.loads(sys.argv[1]); print($2)" "$PLAN"; }

IDLE="node1=idle node2=idle node3=idle node4=idle "
assert_eq "Slurm's nodes start idle" "$IDLE" "$(states)"

run "plan only" --drain
assert_contains "plan only: node3 with its reason" "$OUT" "[$IP3] 排空Slurm节点node3，原因：qk-vorn: precheck.iommu_on $STAMP"
assert_contains "plan only: the exact command" "$OUT" \
    "scontrol update NodeName=node3 State=DRAIN 'Reason=qk-vorn: precheck.iommu_on $STAMP'"
assert_contains "plan only: said to be a dry run" "$OUT" "试运行，不执行；--drain=apply 时执行"
assert_eq "plan only: node3 alone in the report's plan" "node3 drain False" \
    "$(plan_field "$PLAN" "' '.join(e['node'] + ' ' + e['action'] for e in p['entries']) + ' ' + str(p['applied'])")"
assert_eq "plan only: Slurm unchanged" "$IDLE" "$(states)"

run "apply" --drain=apply
assert_eq "apply: node3 alone drained" "node1=idle node2=idle node3=drain node4=idle " "$(states)"
assert_eq "apply: the reason names the check" "qk-vorn: precheck.iommu_on $STAMP" "$(reason_of node3)"

lab_set node2:iommu=1
run "over the share" --drain=apply
assert_eq "over the share: one ERROR says why" 1 \
    "$(grep -c '^ERROR,排空计划涉及2个节点（共4个），超过slurm->max_drain_share=0.25允许的比例，未排空任何节点' <<<"$CSV")"
assert_eq "over the share: nothing more drained" "node1=idle node2=idle node3=drain node4=idle " "$(states)"
assert_eq "over the share: node3 keeps the earlier reason" "qk-vorn: precheck.iommu_on" "$(reason_of node3 | cut -d' ' -f1-2)"

lab_set node2:iommu=0 node3:iommu=0
"$QKLAB" slurm scontrol update NodeName=node4 State=DRAIN Reason="disk swap by hand"
run "undrain plan" --undrain
assert_contains "undrain plan: node3 passes" "$OUT" "[$IP3] 复查通过，恢复Slurm节点node3"
assert_not_contains "undrain plan: node4 not re-checked" "$OUT" "node4"
assert_eq "undrain plan: nothing resumed" "node1=idle node2=idle node3=drain node4=drain " "$(states)"

run "undrain" --undrain=apply
assert_eq "undrain: node3 resumed, node4 untouched" "node1=idle node2=idle node3=idle node4=drain " "$(states)"
assert_eq "undrain: node4 keeps the operator's reason" "disk swap by hand" "$(reason_of node4)"

lab_finish
