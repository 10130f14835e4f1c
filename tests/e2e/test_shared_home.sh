#!/bin/bash
# Homes shared between nodes (an NFS home), end to end: qk-vorn -R inside node1 as the lab account.
# - four nodes on one home: the run names the shared home once, writes one environment block and
#   removes it, makes one key pair and one authorized_keys without repeated lines, every node logs
#   in to every other by key, the ping test passes and no marker file is left in the home;
# - node2 and node4 on one home, node1 and node3 on homes of their own: the same for the shared
#   home, each local home has its own key pair, and key logins work between all nodes.
. "$(dirname "${BASH_SOURCE[0]}")/../../lab/tests/lib.sh"

user="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
pw="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf" | cut -d= -f2-)"
home="/home/$user"
conf="$home/qk-e2e"
logs="$home/inspector_logs"
nodes=(node1 node2 node3 node4)

# Two echo requests per address pair keep the ping test short.
advanced="$(mktemp)"
trap 'rc=$?; rm -f "$advanced"; (exit "$rc"); _lab_exit' EXIT
sed 's/^iteration = 5$/iteration = 2/' "$QK_ROOT/config/advanced_config.ini" >"$advanced"
chmod 0644 "$advanced"

# up_lab ARGS...: four fresh nodes and the tool's configuration in node1; sets ips.
up_lab() {
    lab_up 4 "$@"
    ips=()
    for n in "${nodes[@]}"; do ips+=("$(lab_ip "$n")"); done
    lab_tool_config node1 "$conf" "${ips[*]}" "$advanced" || { echo "no tool configuration"; exit 1; }
}
run_tool() {
    rc=0
    out="$(lab_exec node1 --user "$user" -- "$QK_BIN" -R -f "$conf" "$@" </dev/null 2>&1)" || rc=$?
    assert_eq "status 0 ($*)" 0 "$rc"
    [ "$rc" = 0 ] || tail -n 40 <<<"$out" | sed 's/^/    | /'
    assert_not_contains "password not on the console ($*)" "$out" "$pw"
    log="$(lab_sh node1 "cat $logs/detailed_info")"
}
# has LEVEL MESSAGE: a whole line of the detailed log.
has() { assert_contains "$1 $2" "$log" " - $(printf '%-8s' "$1") - $2"$'\n'; }
on() { lab_sh "$1" --user "$user" "$2"; }

# checks_after NAME: what every run leaves on the nodes, whatever their homes.
checks_after() {
    local n m
    assert_contains "$1: preset passed" "$log" "初始化脚本运行环境所有节点成功 [PASS]"
    assert_not_contains "$1: key logins checked" "$log" "节点间免密ssh 检查失败"
    for n in "${nodes[@]}"; do
        assert_eq "$1: no environment block left on $n" 0 "$(on "$n" 'grep -c "add for vrn test" ~/.bashrc')"
        assert_eq "$1: no marker left on $n" "" "$(on "$n" 'ls -A ~ | grep qk-vorn-home')"
        assert_eq "$1: one key pair on $n" "id_rsa id_rsa.pub" "$(on "$n" 'cd ~/.ssh && ls id_* | paste -sd" "')"
        assert_eq "$1: no repeated line in authorized_keys on $n" "" "$(on "$n" 'sort ~/.ssh/authorized_keys | uniq -d')"
        for m in "${nodes[@]}"; do
            [ "$n" = "$m" ] && continue
            assert_ok "$1: key login $n -> $m" lab_sh "$n" --user "$user" \
                "ssh -o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=accept-new $(lab_ip "$m") true"
        done
    done
}

# --- one home for all four nodes ----------------------------------------------------------------
up_lab --set all:shared_home=1
run_tool -r ping
has INFO "节点[${ips[0]}, ${ips[1]}, ${ips[2]}, ${ips[3]}] 共享同一个家目录（如NFS），环境变量和ssh密钥只在 ${ips[0]} 上写一次"
for i in 1 2 3; do
    has DEBUG "[${ips[i]}] 与${ips[0]}共享家目录，环境变量已由${ips[0]}写入"
    has DEBUG "[${ips[i]}] 与${ips[0]}共享家目录，ssh密钥对和authorized_keys由${ips[0]}配置"
    has DEBUG "[${ips[i]}] 与${ips[0]}共享家目录，环境变量由${ips[0]}删除"
done
assert_eq "all shared: one key pair made" 1 "$(grep -c '生成新的私钥，公钥' <<<"$log")"
assert_eq "all shared: one home" "$(on node1 'cat ~/.ssh/id_rsa.pub')" "$(on node3 'cat ~/.ssh/id_rsa.pub')"
assert_eq "all shared: authorized_keys holds the one key" "$(on node1 'cut -d" " -f1,2 ~/.ssh/id_rsa.pub')" \
    "$(on node1 'cut -d" " -f1,2 ~/.ssh/authorized_keys')"
assert_eq "all shared: twelve passing ping pairs" 12 "$(grep -c 'ping测试通过 \[PASS\]$' <<<"$log")"
checks_after "all shared"

# --- node2 and node4 on one home, node1 and node3 on their own ----------------------------------
up_lab --set node2:shared_home=a node4:shared_home=a
run_tool
has INFO "节点[${ips[1]}, ${ips[3]}] 共享同一个家目录（如NFS），环境变量和ssh密钥只在 ${ips[1]} 上写一次"
has DEBUG "[${ips[3]}] 与${ips[1]}共享家目录，环境变量已由${ips[1]}写入"
assert_eq "mixed: three key pairs made" 3 "$(grep -c '生成新的私钥，公钥' <<<"$log")"
assert_not_contains "mixed: node3 writes its own block" "$log" "[${ips[2]}] 与"
key_of() { on "$1" 'cut -d" " -f1,2 ~/.ssh/id_rsa.pub'; }
shared_keys="$(on node2 'cut -d" " -f1,2 ~/.ssh/authorized_keys | sort')"
assert_eq "mixed: the shared authorized_keys holds the three keys" \
    "$(printf '%s\n' "$(key_of node1)" "$(key_of node2)" "$(key_of node3)" | sort)" "$shared_keys"
assert_eq "mixed: node1's authorized_keys holds the two other keys" \
    "$(printf '%s\n' "$(key_of node2)" "$(key_of node3)" | sort)" "$(on node1 'cut -d" " -f1,2 ~/.ssh/authorized_keys | sort')"
checks_after "mixed"

lab_finish
