#!/bin/bash
# Installs the Debian packages that building, testing and the lab need.
# Idempotent: when every package is present it does nothing.
# --fuzz: what the fuzz build needs instead: packages.txt and packages-fuzz.txt (clang, libFuzzer).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

lists=("$here/packages.txt" "$root/lab/packages.txt" "$root/bench/packages.txt")
case "${1:-}" in
    '') ;;
    --fuzz) lists=("$here/packages.txt" "$here/packages-fuzz.txt") ;;
    *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
esac

wanted=()
for list in "${lists[@]}"; do
    [ -f "$list" ] || continue
    while read -r pkg _; do
        case "$pkg" in ''|'#'*) continue ;; esac
        wanted+=("$pkg")
    done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
