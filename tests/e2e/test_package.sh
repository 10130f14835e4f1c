#!/bin/bash
# The Debian package of the build: its files, modes and dependencies, installed with dpkg in a lab
# node, where `qk-vorn -v` and a local-mode run work from /usr/bin. The configuration lives in
# /etc/qk-vorn (config.ini root's alone) and the tool finds it through the links beside itself;
# an edited configuration keeps its text and mode across a reinstall and an upgrade, and one
# edited in the earlier layout (/usr/lib/qk-vorn) moves to /etc/qk-vorn. The man page renders and
# the completion offers the test keys.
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
assert_contains "man page: every test key" "$page" "ping,ib_write,gdr_send_bw,vcoll_perf,p2p,p2p_s"
assert_match "man page: an exit status section" "$page" "^EXIT STATUS"
assert_match "man page: what the nodes keep" "$page" "^CHANGES ON THE NODES"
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
assert_eq "configuration files are conffiles in /etc/qk-vorn" \
    "/etc/qk-vorn/config.ini /etc/qk-vorn/advanced_config.ini" "$(dpkg-deb --ctrl-tarfile "$deb" |
        tar -xO ./conffiles | paste -sd' ')"
# Mode, owner and path of each entry (dpkg-deb -c: mode owner size date time path [-> target]).
files="$(dpkg-deb -c "$deb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ')"
assert_contains "config.ini readable by root alone" "$files" "-rw------- root/root ./etc/qk-vorn/config.ini"
assert_contains "advanced_config.ini readable by all" "$files" "-rw-r--r-- root/root ./etc/qk-vorn/advanced_config.ini"
for cfg in config.ini advanced_config.ini; do
    assert_contains "$cfg linked beside the binary" "$files" "./usr/lib/qk-vorn/$cfg -> /etc/qk-vorn/$cfg"
done

# A package of the earlier layout (configuration files and conffiles in /usr/lib/qk-vorn), to be
# upgraded from.
old="$work/old"
mkdir -p "$old/DEBIAN" "$old/usr/lib/qk-vorn"
install -m 0644 "$QK_ROOT/config/config.ini" "$QK_ROOT/config/advanced_config.ini" "$old/usr/lib/qk-vorn/"
printf '/usr/lib/qk-vorn/config.ini\n/usr/lib/qk-vorn/advanced_config.ini\n' >"$old/DEBIAN/conffiles"
printf 'Package: qk-vorn\nVersion: 202510.0.04\nArchitecture: %s\nMaintainer: qk-vorn developers <qk-vorn@localhost>\nDescription: earlier layout\n' \
    "$(dpkg-deb -f "$deb" Architecture)" >"$old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$old" "$work/old.deb" >/dev/null
# A newer version of the same files.
dpkg-deb -R "$deb" "$work/newer"
sed -i 's/^Version: .*/Version: 202510.0.99/' "$work/newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/newer" "$work/newer.deb" >/dev/null

lab_up 1 --set all:sudo_mode=nopasswd
modes() { lab_sh node1 "stat -c '%a %U:%G' $*" | paste -sd' '; }

assert_ok "dpkg -i in the node" lab_exec node1 -- dpkg -i "$deb"
assert_eq "installed modes: config.ini 0600, advanced_config.ini 0644, root's" "600 root:root 644 root:root" \
    "$(modes /etc/qk-vorn/config.ini /etc/qk-vorn/advanced_config.ini)"
assert_eq "/usr/bin/qk-vorn resolves beside its configuration" "/usr/lib/qk-vorn/qk-vorn" \
    "$(lab_sh node1 'readlink -f /usr/bin/qk-vorn')"
assert_contains "qk-vorn -v" "$(lab_exec node1 --user "$user" -- qk-vorn -v </dev/null)" "qk-vorn 202510.0.05"

# A local-mode run of the installed tool as the lab account: the account comes from a configuration
# of the lab's (the templates hold no password, and config.ini is not the account's to read).
lab_tool_config node1 "/home/$user/cfg" ""
out="$(lab_exec node1 --user "$user" -- qk-vorn -f "/home/$user/cfg" </dev/null 2>&1)"
assert_eq "local-mode run: status 0" 0 "$?"
assert_contains "local-mode run: summary" "$out" "测试总结："
# Without -f the account meets the installed config.ini, which it may not read: said, not a crash.
out="$(lab_exec node1 --user "$user" -- qk-vorn </dev/null 2>&1)"
assert_eq "unreadable configuration: status 1" 1 "$?"
assert_contains "unreadable configuration: named with its file" "$out" \
    "配置文件/usr/lib/qk-vorn/config.ini -> /etc/qk-vorn/config.ini无法读取：Permission denied，请检查文件权限或用-f指定，详情查看help"
assert_not_contains "unreadable configuration: no crash" "$out" "程序异常结束"

# Root's run without -f reads the configuration in /etc/qk-vorn through the links: an account name
# edited there is the one it checks (and refuses, so the run ends before any login).
lab_sh node1 'sed -i "s/^user_name =.*/user_name = Edited_Name/" /etc/qk-vorn/config.ini && chmod 0640 /etc/qk-vorn/config.ini'
lab_sh node1 'echo "# edited" >>/etc/qk-vorn/advanced_config.ini'
out="$(lab_exec node1 -- qk-vorn </dev/null 2>&1)"
assert_contains "found beside the tool" "$out" "本次测试使用基础配置路径：[/usr/lib/qk-vorn/config.ini]"
assert_contains "the edited configuration is read" "$out" "用户名\"Edited_Name\"不合法"

for package in "$deb" "$work/newer.deb"; do
    name="reinstall"
    [ "$package" = "$deb" ] || name="upgrade"
    assert_ok "$name" lab_exec node1 -- dpkg -i "$package"
    assert_eq "$name: edited config.ini kept" "user_name = Edited_Name" \
        "$(lab_sh node1 'grep "^user_name" /etc/qk-vorn/config.ini')"
    assert_eq "$name: its mode kept" "640 root:root" "$(modes /etc/qk-vorn/config.ini)"
    assert_eq "$name: edited advanced_config.ini kept" "# edited" "$(lab_sh node1 'tail -n1 /etc/qk-vorn/advanced_config.ini')"
done

# From the earlier layout: the edited config.ini moves to /etc/qk-vorn, private to root; the
# unedited advanced_config.ini is replaced by the package's.
assert_ok "purge" lab_exec node1 -- dpkg --purge qk-vorn
assert_ok "earlier package" lab_exec node1 -- dpkg -i "$work/old.deb"
lab_sh node1 'echo "# edited in /usr/lib" >>/usr/lib/qk-vorn/config.ini'
out="$(lab_exec node1 -- dpkg -i "$deb" 2>&1)"
assert_eq "upgrade from the earlier layout: status 0" 0 "$?"
assert_contains "upgrade from the earlier layout: said" "$out" \
    "Preserving user changes to /etc/qk-vorn/config.ini (moved from /usr/lib/qk-vorn/config.ini)"
assert_eq "earlier layout: edits in /etc/qk-vorn" "# edited in /usr/lib" "$(lab_sh node1 'tail -n1 /etc/qk-vorn/config.ini')"
assert_eq "earlier layout: config.ini private" "600 root:root" "$(modes /etc/qk-vorn/config.ini)"
assert_ok "earlier layout: the package's advanced_config.ini" lab_sh node1 \
    "cmp /etc/qk-vorn/advanced_config.ini '$QK_ROOT/config/advanced_config.ini'"
assert_eq "earlier layout: links beside the binary" "/etc/qk-vorn/config.ini /etc/qk-vorn/advanced_config.ini" \
    "$(lab_sh node1 'readlink /usr/lib/qk-vorn/config.ini /usr/lib/qk-vorn/advanced_config.ini' | paste -sd' ')"
assert_eq "earlier layout: nothing left aside" "" "$(lab_sh node1 'ls /usr/lib/qk-vorn | grep dpkg')"
assert_eq "earlier layout: dpkg knows the conffiles in /etc/qk-vorn alone" \
    "/etc/qk-vorn/config.ini /etc/qk-vorn/advanced_config.ini" \
    "$(lab_sh node1 "dpkg-query -W -f='\${Conffiles}\n' qk-vorn | awk 'NF { print \$1 }'" | paste -sd' ')"

lab_finish
