#!/bin/bash
# The Debian package of the build: its files and dependencies, installed with dpkg in a lab node,
# where `qk-vorn -v` and a local-mode run work from /usr/bin; an edited configuration survives a
# reinstall. The man page renders and the completion offers the test keys.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

build="$(dirname "$QK_BIN")"
user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
# Inside the repository, which every lab node sees at the same path.
work="$(mktemp -d "$build/package-test.XXXXXX")"
trap 'rc=$?; rm -rf "$work"; (exit "$rc"); _lab_exit' EXIT
chmod 0755 "$work"

# The man page and the completion, as built.
page="$(LANG=C.UTF-8 MANWIDTH=200 man -l "$build/qk-vorn.1" 2>/dev/null)"
assert_contains "man page: name line" "$page" "qk-vorn - inspection tool for RDMA-connected GPU clusters"
assert_contains "man page: the -r option" "$page" "运行性能测试"
complete_words() { bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qk_vorn; echo "${COMPREPLY[*]}"' \
    _ "$build/qk-vorn.bash-completion" "$@"; }
assert_eq "completion: every test key" "ping ib_write gdr_send_bw vcoll_perf p2p p2p_s" "$(complete_words qk-vorn -r '')"
assert_eq "completion: a key after a comma" "ping,ib_write" "$(complete_words qk-vorn -r ping,i)"
assert_eq "completion: long options" "--auto_test" "$(complete_words qk-vorn --au)"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >/dev/null 2>&1)
deb="$(ls "$work"/qk-vorn_*.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || { _fail "package built"; lab_finish; }
assert_match "depends on the ssh client and the linked libraries" "$(dpkg-deb -f "$deb" Depends)" \
    'openssh-client.*libfmt.*libpcre2'
assert_eq "configuration files are conffiles" \
    "/usr/lib/qk-vorn/config.ini /usr/lib/qk-vorn/advanced_config.ini" "$(dpkg-deb --ctrl-tarfile "$deb" |
        tar -xO ./conffiles | paste -sd' ')"

lab_up 1 --set all:sudo_mode=nopasswd
assert_ok "dpkg -i in the node" lab_exec node1 -- dpkg -i "$deb"
assert_eq "/usr/bin/qk-vorn resolves beside its configuration" "/usr/lib/qk-vorn/qk-vorn" \
    "$(lab_sh node1 'readlink -f /usr/bin/qk-vorn')"
assert_contains "qk-vorn -v" "$(lab_exec node1 --user "$user" -- qk-vorn -v </dev/null)" "qk-vorn 202510.0.05"

# A local-mode run of the installed tool with its installed templates beside it: the account comes
# from a configuration of the lab's (the templates hold no password).
lab_tool_config node1 "/home/$user/cfg" ""
out="$(lab_exec node1 --user "$user" -- qk-vorn -f "/home/$user/cfg" </dev/null 2>&1)"
assert_eq "local-mode run: status 0" 0 "$?"
assert_contains "local-mode run: summary" "$out" "测试总结："

lab_sh node1 'echo "# edited" >>/usr/lib/qk-vorn/advanced_config.ini'
assert_ok "reinstall" lab_exec node1 -- dpkg -i "$deb"
assert_eq "edited configuration kept" "# edited" "$(lab_sh node1 'tail -n1 /usr/lib/qk-vorn/advanced_config.ini')"

lab_finish
