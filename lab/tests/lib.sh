# Helpers for test scripts that run on the lab (tests/e2e/test_*.sh, lab/tests/test_*.sh).
# Source it, bring a lab up once, set node states per scenario, check, and end with lab_finish:
#
#   . "$QK_ROOT/lab/tests/lib.sh"
#   lab_up 2 --set node2:sudo_mode=none
#   out="$(lab_exec node1 --user qkuser -- id)"
#   assert_contains "account exists" "$out" "qkuser"
#   lab_finish                      # prints "N passed, M failed"; exit status 1 on failures
#
# The lab is taken down when the script exits, however it exits. Runs as root.

QK_ROOT="${QK_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
QK_BIN="${QK_BIN:-$QK_ROOT/build/qk-vorn}"
QKLAB="$QK_ROOT/lab/qklab"
# Paths below are the same inside the nodes (they see the repository where it is).
PW_ANSWER="$QK_ROOT/lab/tests/pw_answer.py"
QKLAB_ROOT="$QK_ROOT/lab"
. "$QKLAB_ROOT/lib/tool-config.sh"
# Under ctest, the lab instance the test was given (its resource group "labs", see
# lab_resources.json in the build directory); otherwise QKLAB_INSTANCE or instance 0.
if [[ "${CTEST_RESOURCE_GROUP_0_LABS-}" =~ id:([0-9]) ]]; then
    export QKLAB_INSTANCE="${BASH_REMATCH[1]}"
fi
export QKLAB_INSTANCE="${QKLAB_INSTANCE:-0}"
# The instance's lock, as qklab computes it.
. "$QKLAB_ROOT/lib/common.sh"
export QKLAB_LOCK

_lab_passed=0
_lab_failed=0
_lab_up=0
_lab_finished=0

_lab_exit() {
    local rc=$?
    trap - EXIT
    if [ "$_lab_up" = 1 ]; then
        "$QKLAB" down >/dev/null 2>&1 || echo "lab: down failed" >&2
    fi
    if [ "$_lab_finished" = 0 ]; then
        [ "$rc" = 0 ] || echo "lab: the script ended early (status $rc)"
        echo "$_lab_passed passed, $_lab_failed failed"
        [ "$rc" != 0 ] || [ "$_lab_failed" = 0 ] || rc=1
    fi
    exit "$rc"
}
trap _lab_exit EXIT
trap 'exit 130' INT TERM

# lab_lock: takes the machine-wide lab lock for the rest of the script. Only one lab runs on a
# machine, so scripts started side by side run one after the other; qklab commands of a script
# that holds the lock do not wait for it. lab_up takes it; take it earlier to touch the lab first.
lab_lock() {
    [ -n "${_lab_locked-}" ] && return 0
    exec 9>>"$QKLAB_LOCK"
    flock -w 3600 9 || { echo "lab: could not take $QKLAB_LOCK"; exit 1; }
    _lab_locked=1
    export QKLAB_LOCK_HELD=1
}
_lab_lock() { lab_lock; }

# lab_up N [--profile P] [--set NODE:KEY=VALUE ...]: a fresh lab for this script; ends the
# script when it cannot be made.
lab_up() {
    lab_lock
    _lab_up=1
    "$QKLAB" up "$@" >/dev/null || { echo "lab: 'qklab up $*' failed"; exit 1; }
}

# lab_set NODE:KEY=VALUE...: changes node states; ends the script on a bad assignment.
lab_set() { "$QKLAB" set "$@" || { echo "lab: 'qklab set $*' failed"; exit 1; }; }

# lab_replay NODE TOOL FILE|-: the fake TOOL of NODE prints FILE (qklab replay); ends the script
# when it cannot.
lab_replay() { "$QKLAB" replay "$@" || { echo "lab: 'qklab replay $*' failed"; exit 1; }; }

# lab_exec NODE [--user U] -- CMD...: runs CMD in NODE (standard input passes through).
lab_exec() { "$QKLAB" exec "$@"; }

# lab_sh NODE [--user U] SCRIPT: runs a shell script in NODE, with no standard input.
lab_sh() {
    local node="$1" user=()
    shift
    if [ "$1" = --user ]; then user=(--user "$2"); shift 2; fi
    "$QKLAB" exec "$node" "${user[@]}" -- /bin/bash -c "$1" </dev/null
}

lab_ip() { "$QKLAB" ip "$1"; }
lab_down() { "$QKLAB" down >/dev/null && _lab_up=0; }

# lab_ssh FROM [--port P] USER@TARGET CMD: a password login (the lab password, answered at the
# prompt) from node FROM, as the lab account, to TARGET (a node name or an address), running
# CMD. Prints the session's output; the status is ssh's.
lab_ssh() {
    local from="$1" port=22 target
    shift
    if [ "$1" = --port ]; then port="$2"; shift 2; fi
    target="$1"
    [[ "$target" =~ ^(.*@)?(node[0-9]+)$ ]] && target="${BASH_REMATCH[1]}$(lab_ip "${BASH_REMATCH[2]}")"
    "$QKLAB" exec "$from" --user "$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)" -- \
        /usr/bin/python3 "$PW_ANSWER" --timeout 20 -- \
        ssh -p "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o ConnectTimeout=5 -o LogLevel=ERROR "$target" "$2" </dev/null
}

# wait_for_text FILE TEXT [SECONDS]: until FILE holds TEXT (10 s at most); false when it did not.
wait_for_text() {
    local deadline=$((SECONDS + ${3:-10}))
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# lab_tool_config NODE DIR HOSTS [ADVANCED_INI]: a qk-vorn configuration directory in NODE
# (see lib/tool-config.sh).
lab_tool_config() { write_tool_config "$@"; }

# Checks. Each prints "ok - NAME" or "FAIL - NAME" with what differed, and counts.
_pass() { _lab_passed=$((_lab_passed + 1)); echo "ok - $1"; }
_fail() {
    _lab_failed=$((_lab_failed + 1))
    echo "FAIL - $1"
    shift
    printf '    %s\n' "$@"
}

assert_eq() { # NAME EXPECTED ACTUAL
    [ "$2" = "$3" ] && _pass "$1" || _fail "$1" "expected: $2" "actual:   $3"
}
assert_ne() { # NAME UNEXPECTED ACTUAL
    [ "$2" != "$3" ] && _pass "$1" || _fail "$1" "did not expect: $2"
}
assert_contains() { # NAME TEXT NEEDLE
    [[ "$2" == *"$3"* ]] && _pass "$1" || _fail "$1" "missing: $3" "in: ${2:0:2000}"
}
assert_not_contains() { # NAME TEXT NEEDLE
    [[ "$2" != *"$3"* ]] && _pass "$1" || _fail "$1" "unexpected: $3" "in: ${2:0:2000}"
}
assert_match() { # NAME TEXT ERE (grep -E, any line)
    grep -q -E -- "$3" <<<"$2" && _pass "$1" || _fail "$1" "no line matches: $3" "in: ${2:0:2000}"
}
assert_status() { # NAME EXPECTED_STATUS CMD...
    local name="$1" want="$2" out rc
    shift 2
    out="$("$@" 2>&1)" && rc=0 || rc=$?
    [ "$rc" = "$want" ] && _pass "$name" || _fail "$name" "status $rc, expected $want: $*" "output: ${out:0:2000}"
}
assert_ok() { local n="$1"; shift; assert_status "$n" 0 "$@"; }
assert_fails() { # NAME CMD... (any non-zero status)
    local name="$1" out
    shift
    if out="$("$@" 2>&1)"; then _fail "$name" "succeeded: $*" "output: ${out:0:2000}"; else _pass "$name"; fi
}

# lab_finish: prints the counts and ends the script (status 1 when a check failed).
lab_finish() {
    _lab_finished=1
    echo "$_lab_passed passed, $_lab_failed failed"
    [ "$_lab_failed" = 0 ]
    exit $?
}
