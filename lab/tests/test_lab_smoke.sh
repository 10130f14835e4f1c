#!/bin/bash
# Smoke test of the lab: two nodes, real password logins over SSH, sudo modes, node faults that
# act for real (down, cut link, missing group, slow login), and a `down` that leaves nothing.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# What the machine holds of the lab's kinds before: nothing must remain after `down`.
# Processes in namespaces other than the machine's own (the lab's nodes are the only ones).
foreign_procs() {
    local p n=0 net mnt
    net="$(readlink /proc/self/ns/net)" mnt="$(readlink /proc/self/ns/mnt)"
    for p in /proc/[0-9]*; do
        { [ "$(readlink "$p/ns/net")" != "$net" ] || [ "$(readlink "$p/ns/mnt")" != "$mnt" ]; } 2>/dev/null &&
            [ -e "$p/ns/net" ] && n=$((n + 1))
    done
    echo "$n"
}
traces() {
    echo "procs in other namespaces: $(foreign_procs)"
    echo "mounts: $(findmnt -rn -o TARGET | grep -c qklab)"
    echo "links: $(ip -o link show | grep -c -E ': (qkbr-|qkm[0-9]|qkc[0-9])')"
    echo "rundir: $(ls -d /run/qklab 2>/dev/null | wc -l)"
}
lab_lock
"$QKLAB" down >/dev/null
before="$(traces)"

lab_up 2

# A node is a host of its own.
out="$(lab_sh node1 'uname -n; ip -o -4 addr show dev eth0; ls /.dockerenv 2>&1; getent passwd qkuser; ps -e | wc -l')"
assert_contains "node1 has its own host name" "$out" "node1"
assert_match "node1 has its management address on eth0" "$out" "eth0 +inet 198\.18\.0\.1/24"
assert_contains "no container marker in a node" "$out" "No such file"
assert_contains "account with /bin/sh as login shell" "$out" ":/home/qkuser:/bin/sh"
assert_match "node1 sees its own processes only" "$(tail -n1 <<<"$out")" "^ *[0-9]$"
out="$(lab_sh node1 'ip -o link show ens1f0; ip -o -4 addr show dev ens1f1')"
assert_match "compute interface looks physical" "$out" "^[0-9]+: ens1f0: "
assert_contains "second compute interface has its address" "$out" "198.19.2.1/24"

# Password logins from node1 to node2, as the tool makes them.
out="$(lab_ssh node1 qkuser@node2 'uname -n; id -un')"
assert_contains "password login node1 -> node2 (port 22)" "$out" $'node2\r\nqkuser'
out="$(lab_ssh node1 --port 2222 root@node2 'id -un')"
assert_contains "root password login on port 2222" "$out" "root"

# Sudo modes: one line per mode: mode, status of `sudo -n true`, status of sudo answered with the
# password, and a text that answered sudo shows.
while read -r mode plain answered text; do
    lab_set "node2:sudo_mode=$mode"
    assert_status "sudo_mode=$mode: sudo without password" "$plain" \
        lab_sh node2 --user qkuser 'sudo -n true'
    out="$(lab_sh node2 --user qkuser "/usr/bin/python3 $PW_ANSWER -- sudo -k true; echo status=\$?")"
    assert_contains "sudo_mode=$mode: sudo with password" "$out" "status=$answered"
    [ "$text" = - ] || assert_contains "sudo_mode=$mode: sudo says" "$out" "${text//_/ }"
done <<'EOF'
nopasswd 0 0 -
passwd   1 0 [sudo]_password_for_qkuser
none     1 1 is_not_in_the_sudoers_file
EOF

# Which groups exist.
lab_set node2:groups=video
assert_ok "group video exists" lab_sh node2 'getent group video'
assert_fails "group docker is gone" lab_sh node2 'getent group docker'
out="$(lab_sh node2 'usermod -aG docker qkuser 2>&1')"
assert_contains "usermod refuses the missing group" "$out" "does not exist"

# A cut compute link: compute pings fail both ways, management still works.
lab_set node1:cut_links=node2
assert_fails "cut link: node1 -> node2 compute ping fails" lab_sh node1 'ping -c1 -W1 -I ens1f0 198.19.1.2'
assert_fails "cut link: node2 -> node1 compute ping fails" lab_sh node2 'ping -c1 -W1 -I ens1f1 198.19.2.1'
assert_ok "cut link: management ping works" lab_sh node1 'ping -c1 -W1 198.18.0.2'
lab_set node1:cut_links=
assert_ok "mended link: compute ping works" lab_sh node1 'ping -c1 -W1 -I ens1f0 198.19.1.2'

# A node that is down answers nothing; exec still reaches it.
lab_set node2:down=1
assert_fails "down node: no ping" lab_sh node1 'ping -c1 -W1 198.18.0.2'
assert_fails "down node: no SSH" lab_ssh node1 qkuser@node2 true
assert_ok "down node: exec still works" lab_sh node2 true
lab_set node2:down=0
assert_ok "node back up: SSH works" lab_ssh node1 qkuser@node2 true

# Slow logins take the time they are set to.
lab_set node2:slow_login=2
t0=$SECONDS
lab_ssh node1 qkuser@node2 true >/dev/null
assert_eq "slow login takes 2 s more" 1 "$((SECONDS - t0 >= 2))"

# Nothing of the lab remains after down.
lab_down
assert_eq "down leaves no process, namespace, mount, link or directory" "$before" "$(traces)"

lab_finish
