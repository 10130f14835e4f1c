#!/bin/bash
# Node preset end to end: qk-vorn run inside node1 as the lab account over four lab nodes.
# - nodes whose sudo asks for the password (or asks nothing) end with password-less sudo, the
#   configured groups, key logins between every pair of nodes and bash as login shell; a key pair
#   is made, or its public half regenerated from an existing private key;
# - a configured group that a node lacks fails that node's preset and the run (status 1);
# - a node without sudo rights leads to the operator's question: "y" goes on without network
#   discovery, "n", an invalid answer then nothing, and no input end the run with status 1;
# - inside containers (2 nodes, SSH on port 2222) three runs in a row pass and leave key logins on
#   port 2222 between the nodes, each key once in authorized_keys;
# - in every run the environment blocks are gone afterwards and the password is in no file under
#   the log directory, no console output and no shell history.
. "$QK_ROOT/lab/tests/lib.sh"
DRIVE="$QK_ROOT/tests/e2e/pty_drive.py"

user="$(grep -m1 '^user=' "$QK_ROOT/lab/lab.conf" | cut -d= -f2-)"
password="$(grep -m1 '^password=' "$QK_ROOT/lab/lab.conf" | cut -d= -f2-)"
conf=/home/$user/qk-e2e-preset
logs=/home/$user/inspector_logs
nodes=(node1 node2 node3 node4)

advanced="$(mktemp)"
sed 's/^groups = .*/groups = "video docker"/' "$QK_ROOT/config/advanced_config.ini" >"$advanced"

lab_up 4 --set node2:sudo_mode=nopasswd
lab_tool_config node1 "$conf" "$(for n in "${nodes[@]}"; do lab_ip "$n"; done | paste -sd' ')" "$advanced"
rm -f "$advanced"

# run_tool NAME INPUT: runs qk-vorn with INPUT (printf %b escapes) on its standard input (none
# when "-"); sets
# $status and $console, and checks what every run must leave behind.
run_tool() {
    local name="$1" input="$2" n leftover
    lab_sh node1 --user "$user" "rm -rf $logs"
    status=0
    if [ "$input" = - ] || [ "$input" = --yes ]; then
        # No terminal: nobody is asked; --yes answers "y".
        local extra=()
        [ "$input" = --yes ] && extra=(--yes)
        console="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" "${extra[@]}" </dev/null 2>&1)" || status=$?
    else
        # Typed at a terminal when the question comes.
        console="$(lab_exec node1 --user "$user" -- python3 "$DRIVE" --timeout 240 --step '是否继续降级执行' "$input" \
            -- "$QK_BIN" -R -f "$conf" </dev/null 2>&1)" || status=$?
    fi
    assert_not_contains "$name: password not on the console" "$console" "$password"
    # grep's status: 1 is "no match"; anything else (a match, an error) fails the check.
    leftover="$(printf '%s\n' "$password" |
        lab_exec node1 --user "$user" -- sh -c 'grep -rlF -f - "$1"; echo "status $?"' sh "$logs")"
    assert_eq "$name: password in no file under the log directory" "status 1" "$leftover"
    for n in "${nodes[@]}"; do
        # shellcheck disable=SC2016 # expanded inside the node
        leftover="$(printf '%s\n' "$password" | lab_exec "$n" -- sh -c 'pw="$(cat)"
            for f in /home/*/.*history /root/.*history; do
                [ -f "$f" ] && printf "%s\n" "$pw" | grep -qF -f - "$f" && echo "$f"
            done; echo checked')"
        assert_eq "$name: password in no shell history on $n" "checked" "$leftover"
        assert_eq "$name: no environment block left on $n" "0" \
            "$(lab_sh "$n" --user "$user" 'grep -c "add for vrn test" ~/.bashrc 2>/dev/null || true')"
    done
}

detailed() { lab_sh node1 --user "$user" "cat $logs/detailed_info"; }

# --- password-required and password-less sudo, key generation and regeneration ---------------
lab_sh node3 --user "$user" 'mkdir -p -m 700 ~/.ssh && ssh-keygen -q -N "" -f ~/.ssh/id_rsa && rm ~/.ssh/id_rsa.pub'
node3_key="$(lab_sh node3 --user "$user" 'ssh-keygen -y -f ~/.ssh/id_rsa | cut -d" " -f1,2')"

run_tool "preset" -
assert_eq "preset: status" 0 "$status"
assert_contains "preset: phase passed" "$console" "初始化脚本运行环境所有节点成功 [PASS]"
log="$(detailed)"
assert_contains "preset: node3's public key from its private key" "$log" "[$(lab_ip node3)] 用私钥生成公钥"
assert_contains "preset: node1 gets a new key pair" "$log" "[$(lab_ip node1)] 生成新的私钥，公钥"
assert_contains "preset: node2 asked nothing for sudo" "$log" "[$(lab_ip node2)] preset 配置环境成功！"
assert_eq "preset: node3 keeps its private key" "$node3_key" \
    "$(lab_sh node3 --user "$user" 'cut -d" " -f1,2 ~/.ssh/id_rsa.pub')"
for n in "${nodes[@]}"; do
    assert_ok "preset: password-less sudo on $n" lab_sh "$n" --user "$user" 'sudo -n true'
    assert_match "preset: groups on $n" "$(lab_sh "$n" "id -nG $user" | tr ' ' '\n')" '^docker$'
    assert_match "preset: video group on $n" "$(lab_sh "$n" "id -nG $user" | tr ' ' '\n')" '^video$'
    assert_eq "preset: login shell on $n" /bin/bash "$(lab_sh "$n" "getent passwd $user | cut -d: -f7")"
    assert_eq "preset: private log root on $n" 700 "$(lab_sh "$n" --user "$user" "stat -c %a $logs")"
    for m in "${nodes[@]}"; do
        [ "$n" = "$m" ] && continue
        assert_ok "preset: key login $n -> $m" lab_sh "$n" --user "$user" \
            "ssh -o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=accept-new $(lab_ip "$m") true"
    done
done
assert_eq "preset: drop-in on node1" "$user ALL=(ALL:ALL) NOPASSWD:ALL" \
    "$(lab_sh node1 "cat /etc/sudoers.d/$user")"

# --- a configured group the node lacks --------------------------------------------------------
lab_set node2:groups="video render"
run_tool "missing group" -
assert_eq "missing group: status" 1 "$status"
ip2="$(lab_ip node2)"
assert_contains "missing group: message" "$(detailed)" "[$ip2] preset 配置环境失败！错误为：[$ip2] 组 docker 不存在！"
assert_contains "missing group: phase failed" "$console" "初始化脚本运行环境有节点失败 [FAIL]"
lab_set node2:groups="video render docker"

# --- no groups key in the configuration ---------------------------------------------------------
lab_sh node1 --user "$user" "sed -i.full '/^groups *=/d' $conf/advanced_config.ini"
run_tool "no groups key" -
assert_eq "no groups key: status" 1 "$status"
assert_contains "no groups key: message" "$(detailed)" "[$ip2] preset 配置环境失败！错误为：[$ip2] 配置文件中未找到groups！"
lab_sh node1 --user "$user" "mv $conf/advanced_config.ini.full $conf/advanced_config.ini"

# --- a node without sudo rights: the operator's answer ------------------------------------------
lab_set node4:sudo_mode=none
while IFS='|' read -r name input want_status; do
    run_tool "no sudo, $name" "$input"
    assert_eq "no sudo, $name: status" "$want_status" "$status"
    assert_contains "no sudo, $name: question" "$console" "[INPUT] 是否继续降级执行?"
    assert_contains "no sudo, $name: node named" "$console" "['$(lab_ip node4)']"
    case "$name" in
    yes | --yes) assert_not_contains "$name: no network discovery" "$console" "自动识别IB网络类型和可用计算网卡" ;;
    invalid*) assert_contains "$name: invalid input message" "$console" "输入无效，请输入 'y/Y' 或者 'n/N'." ;;
    esac
done <<'EOF'
yes|y\n|0
no|n\n|1
invalid then nothing|x\n|1
no terminal|-|1
--yes|--yes|0
EOF

# --- inside containers: every run again, keys through the run's port ---------------------------
# The head node's known_hosts entries go at each run; the key logins between the nodes must go to
# the other node's SSH server on 2222, and a key already there is not added again.
lab_set all:container=1
ip1="$(lab_ip node1)"
lab_sh node1 --user "$user" "mkdir -m 700 $conf-docker && cp $conf/*.ini $conf-docker/ &&
    sed -i 's/^hosts = .*/hosts = $ip1 $ip2/' $conf-docker/config.ini"
for run in 1 2 3; do
    lab_sh node1 --user "$user" "rm -rf $logs"
    status=0
    console="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -p -f "$conf-docker" </dev/null 2>&1)" || status=$?
    assert_eq "container run $run: status" 0 "$status"
    [ "$status" = 0 ] || tail -n 20 <<<"$console" | sed 's/^/    | /'
    assert_contains "container run $run: on port 2222" "$console" "正在docker内运行"
    assert_not_contains "container run $run: password not on the console" "$console" "$password"
done
assert_contains "container: key logins between the nodes tried on port 2222" "$(detailed)" "ssh -n -p 2222 "
assert_contains "container: node1 logged in to node2 by key" "$(detailed)" "[$ip1] ssh到[$ip2]成功！"
assert_eq "container: each key once in node2's authorized_keys" 1 \
    "$(lab_sh node2 --user "$user" "grep -c \"$(lab_sh node1 --user "$user" 'cut -d" " -f2 ~/.ssh/id_rsa.pub')\" ~/.ssh/authorized_keys")"
while read -r from to; do
    assert_ok "container: key login $from -> $to on port 2222" lab_sh "$from" --user "$user" \
        "ssh -p 2222 -o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=accept-new $to true"
done <<<"node1 $ip2
node2 $ip1"

lab_finish
