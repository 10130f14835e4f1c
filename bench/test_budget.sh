#!/bin/bash
# The cost of `make test` from a fresh clone, split as bench/README.md records it: the build of
# each variant (plain library and binary, ASan/UBSan library and unit tests, TSan library and
# tests, the probes), then the unit tests, the TSan tests and each end-to-end script as ctest
# ran them (side by side, as `make test` runs them).
#
#   bench/test_budget.sh [--cold] [--load] [--labs N]     (as root, from the repository)
#
# ctest's whole output is kept in /tmp/qk-budget-ctest.log, the tests' artefacts in /tmp/qk-budget-artefacts. --cold empties the compiler cache first (ccache -C), as on a machine that never built the
# project; without it the figures are those of a machine that did (CI on a developer's machine).
# --load keeps two busy processes beside the whole run (`stress-ng --cpu 2`), as a shared machine
# would; --labs N runs N lab scripts side by side instead of the default.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clone="$(mktemp -d /tmp/qk-budget.XXXXXX)"
chmod 0755 "$clone" # the lab nodes run the clone's binary as the lab account
cold=no load=no labs=
while [ $# -gt 0 ]; do
    case "$1" in
        --cold) cold=yes ;;
        --load) load=yes ;;
        --labs) labs="$2"; shift ;;
        *) echo "usage: bench/test_budget.sh [--cold] [--load] [--labs N]" >&2; exit 2 ;;
    esac
    shift
done
stress=
trap 'cp "$clone/ctest.log" /tmp/qk-budget-ctest.log 2>/dev/null; rm -rf /tmp/qk-budget-artefacts; cp -r "$clone/build/test-artefacts" /tmp/qk-budget-artefacts 2>/dev/null; rm -rf "$clone"; [ -z "$stress" ] || kill "$stress" 2>/dev/null' EXIT
[ "$cold" = no ] || ccache -C >/dev/null 2>&1 || true
if [ "$load" = yes ]; then
    stress-ng --cpu 2 --timeout 3h >/dev/null 2>&1 &
    stress=$!
fi

now() { date +%s.%N; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

git clone -q "$root" "$clone"
cd "$clone"
t0=$(now)
make configure >/dev/null
[ -z "$labs" ] || cmake -S . -B build -DQK_LABS="$labs" >/dev/null
t1=$(now)
declare -A built
for target in qk-vorn unit_tests tsan_tests session_probe phase_probe; do
    s=$(now)
    cmake --build build --target "$target" -j "$(nproc)" >/dev/null
    built[$target]=$(span "$s" "$(now)")
done
cmake --build build -j "$(nproc)" >/dev/null
t2=$(now)
log="$clone/ctest.log"
(cd build && ctest -j "${TEST_JOBS:-4}" --resource-spec-file lab_resources.json -LE scale >"$log" 2>&1) || true
t3=$(now)

echo "cache: $cold cold, extra load: $load, labs side by side: ${labs:-default}"
echo "configure and dependency check: $(span "$t0" "$t1") s"
echo "build: $(span "$t1" "$t2") s (plain library and qk-vorn ${built[qk-vorn]} s, ASan/UBSan and unit tests" \
    "${built[unit_tests]} s, TSan and its tests ${built[tsan_tests]} s, probes" \
    "$(awk -v a="${built[session_probe]}" -v b="${built[phase_probe]}" 'BEGIN { print a + b }') s)"
echo "tests: $(span "$t2" "$t3") s (side by side)"
tsan_names="$(cd build && ctest -N -L tsan | awk '/Test +#/ { print $3 }' | paste -sd' ')"
awk -v tsan=" $tsan_names " '/Test +#[0-9]+: / {
        name = $4; secs = $(NF - 1)
        if (name ~ /^test_/) printf "  %-26s %7.1f s  %s\n", name, secs, ($0 ~ /Passed/ ? "" : "FAILED")
        else if (index(tsan, " " name " ")) tsan_sum += secs
        else unit_sum += secs
    }
    END { printf "  unit tests (sum of cases)  %7.1f s\n  TSan tests (sum of cases)  %7.1f s\n", unit_sum, tsan_sum }' "$log"
grep -E "tests passed|tests failed" "$log" | tail -1
echo "total: $(span "$t0" "$t3") s"
