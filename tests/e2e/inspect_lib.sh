# Shared by the node-inspection scenarios (tests/e2e/test_inspect_*.sh): a lab of four nodes with
# a qk-vorn configuration in node1, and a table-driven scenario runner. Source it after
# lab/tests/lib.sh; then feed run_table a table (see there).
USER_NAME=qkuser
CFG=/home/qkuser/cfg

lab_up 4 --set all:sudo_mode=nopasswd
IPS="$(for n in 1 2 3 4; do lab_ip node$n; done | paste -sd' ')"
read -r IP1 IP2 IP3 IP4 <<<"$IPS"
lab_tool_config node1 "$CFG" "$IPS"

# The healthy value of a state key.
default_of() { grep -m1 -h "^$1=" "$QK_ROOT/lab/core.env" "$QK_ROOT/lab/fakes/defaults.env" | cut -d= -f2-; }
# @IPn@ -> node n's address.
subst() { local t="$1"; t="${t//@IP1@/$IP1}"; t="${t//@IP2@/$IP2}"; t="${t//@IP3@/$IP3}"; printf '%s' "${t//@IP4@/$IP4}"; }

DISC_PASS='INFO|识别IB网络类型和可用计算网卡所有节点成功 [PASS]'
DISC_FAIL='ERROR|识别IB网络类型和可用计算网卡有节点失败 [FAIL]'
CHECK_FAIL='ERROR|基础环境检查有节点失败 [FAIL]'
TOPO_TAIL='不一致，详情查看~/inspector_logs/{ip}/topo/TOPO_NIC文件！'

# scenario NAME SETTINGS OPTIONS CHECKS
#   SETTINGS  NODE:KEY=VALUE settings separated by ";", applied before the run and set back to the
#             healthy value after it
#   OPTIONS   extra options of qk-vorn
#   CHECKS    one per line: "LEVEL|message" is a whole line of the detailed log at that level (and a
#             row of the failed-items table for WARNING and ERROR, phase summaries excepted);
#             "LEVEL~|text" a line at that level beginning with text; "!|text" appears on no line;
#             "SUMMARY|text" is in the closing summary on the console.
scenario() {
    local name="$1" sets="$2" opts="$3" checks="$4" out rc log table summary check kind text kv
    local -a settings=()
    IFS=';' read -r -a settings <<<"$sets"
    [ "${#settings[@]}" = 0 ] || lab_set "${settings[@]}" >/dev/null
    lab_sh node1 --user "$USER_NAME" 'rm -f ~/inspector_logs/FailedItems-*.csv'
    local failed_before="$_lab_failed"
    # shellcheck disable=SC2086 # options are words
    out="$(lab_exec node1 --user "$USER_NAME" -- "$QK_BIN" -R -f "$CFG" $opts </dev/null 2>&1)"
    rc=$?
    assert_eq "$name: status 0" 0 "$rc"
    log="$(lab_sh node1 --user "$USER_NAME" 'cat ~/inspector_logs/detailed_info')"
    table="$(lab_sh node1 --user "$USER_NAME" 'cat ~/inspector_logs/FailedItems-*.csv 2>/dev/null')"
    summary=""
    [[ "$out" != *测试总结：* ]] || summary="${out##*测试总结：}"
    while IFS= read -r check; do
        [ -n "$check" ] || continue
        check="$(subst "$check")"
        kind="${check%%|*}" text="${check#*|}"
        case "$kind" in
        '!') assert_not_contains "$name: no '$text'" "$log" "$text" ;;
        SUMMARY) assert_contains "$name: in the summary: $text" "$summary" "$text" ;;
        *'~') assert_contains "$name: ${kind%'~'} $text..." "$log" " - $(printf '%-8s' "${kind%'~'}") - $text" ;;
        *)
            assert_contains "$name: $kind $text" "$log" " - $(printf '%-8s' "$kind") - $text"$'\n'
            if [[ "$kind" =~ ^(WARNING|ERROR)$ && "$text" != *有节点失败* ]]; then
                assert_contains "$name: failed-items row $text" "$table" "$kind,$text"
            fi
            ;;
        esac
    done <<<"$checks"
    [ "$_lab_failed" = "$failed_before" ] || printf '%s\n' "$out" | tail -n 40 | sed 's/^/    | /'
    for kv in "${settings[@]}"; do
        kv="${kv%%=*}"
        lab_set "$kv=$(default_of "${kv#*:}")" >/dev/null
    done
}

# run_table < TABLE: one scenario per line "NAME#SETTINGS#OPTIONS#CHECKS", the checks separated
# by \n. The faults of one row sit on different nodes and do not touch each other, so one run
# covers them all. QK_E2E_ONLY=REGEX runs the rows whose name matches.
run_table() {
    local name sets opts checks
    while IFS='#' read -r name sets opts checks; do
        [ -n "$name" ] || continue
        [[ -z "${QK_E2E_ONLY-}" || "$name" =~ $QK_E2E_ONLY ]] || continue
        scenario "$name" "$sets" "$opts" "$(printf '%b' "$checks")"
    done
}
