#!/bin/bash
# Session and reachability benchmarks on the lab (run as root from the repository; takes the lab
# lock, brings up its own lab of as many nodes as the largest size and takes it down at the end).
#   (a) one session: log in + one command + leave, qk-vorn's session engine against plain
#       `ssh -o BatchMode=yes` running the same command with a key;
#   (b) the reachability phase over 8, 16 and 32 nodes (SIZES="8 16 32") against
#       `pdsh -R ssh -w ... true`.
# Prints hyperfine's tables and the ratios. Needs build/session_probe and build/phase_probe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
QK_ROOT="$root"
. "$root/lab/tests/lib.sh"
probe="$root/build/session_probe"
phase="$root/build/phase_probe"
runs="${RUNS:-10}"
pw="$(grep -m1 '^password=' "$root/lab/lab.conf" | cut -d= -f2-)"
out=/home/qkuser/bench   # inside node1

read -r -a sizes <<<"${SIZES:-8 16 32}"
nodes="${sizes[-1]}"
lab_up "$nodes"
ips=(); for n in $(seq 1 "$nodes"); do ips+=("$(lab_ip node$n)"); done
# A key for the account on node1, authorised on every node, so plain ssh and pdsh can log in.
lab_sh node1 --user qkuser 'mkdir -p ~/.ssh && ssh-keygen -q -t ed25519 -N "" -f ~/.ssh/id_ed25519 <<<y >/dev/null'
pub="$(lab_sh node1 --user qkuser 'cat ~/.ssh/id_ed25519.pub')"
for n in $(seq 1 "$nodes"); do
    lab_sh node$n --user qkuser "mkdir -p ~/.ssh && chmod 700 ~/.ssh && echo '$pub' >> ~/.ssh/authorized_keys && chmod 600 ~/.ssh/authorized_keys"
done
# Host keys known beforehand, as for a cluster that is already in use.
lab_sh node1 --user qkuser "ssh-keyscan -q ${ips[*]} > ~/.ssh/known_hosts 2>/dev/null; true"
lab_sh node1 --user qkuser "printf '%s\n' '$pw' > ~/.pw && chmod 600 ~/.pw"

bench() { # NAME CMD_A CMD_B
    lab_sh node1 --user qkuser "mkdir -p $out"
    lab_exec node1 --user qkuser -- hyperfine -N --warmup 2 --runs "$runs" --export-json "$out/$1.json" \
        -n qk-vorn "$2" -n reference "$3" </dev/null
}
ratio() { lab_exec node1 --user qkuser -- python3 "$root/bench/ratio.py" "$out/$1.json" "$1" </dev/null; }

bench a_session "bash -c '$probe ${ips[1]} qkuser true < ~/.pw'" "ssh -o BatchMode=yes ${ips[1]} true"
names=(a_session)
for size in "${sizes[@]}"; do
    hosts="${ips[*]:0:$size}"
    bench "b_reach$size" "bash -c '$phase run_env_check qkuser $hosts < ~/.pw'" "pdsh -R ssh -w ${hosts// /,} true"
    names+=("b_reach$size")
done
echo
for b in "${names[@]}"; do ratio "$b"; done
lab_sh node1 --user qkuser 'rm -f ~/.pw'
