#!/bin/bash
# Runs every fuzz target of build-fuzz (built by `make fuzz`) for a bounded time, one after the
# other, each on a copy of its seed corpus (fuzz/corpus/<target>/) in a temporary directory, so
# the corpus in the repository never grows by accident; fuzz/dict/<target>.dict, when present,
# gives the fuzzer the tokens of the reader's input.
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]     default: 60 s each, every target
#
# Prints per target the runs, executions and coverage, and the path of any crash, timeout or
# out-of-memory input, kept in build-fuzz/findings/<target>/ with the fuzzer's log. Exits 1 when a
# target found something.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
bin_dir="${QK_FUZZ_BUILD:-$root/build-fuzz}"

seconds="${1:-60}"
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [SECONDS] [TARGET ...]" >&2; exit 2 ;; esac
shift $(( $# > 0 ? 1 : 0 ))

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings_root="$bin_dir/findings"
status=0

for target in "${targets[@]}"; do
    exe="$bin_dir/$target"
    if [ ! -x "$exe" ]; then
        echo "fuzz: $target is not built ($exe): run make fuzz" >&2
        status=1
        continue
    fi
    corpus="$work/$target/corpus"
    artifacts="$work/$target/artifacts/"
    mkdir -p "$corpus" "$artifacts"
    [ -d "$root/fuzz/corpus/$target" ] && cp -r "$root/fuzz/corpus/$target/." "$corpus/"
    dict=()
    [ -f "$root/fuzz/dict/$target.dict" ] && dict=(-dict="$root/fuzz/dict/$target.dict")
    log="$work/$target/log"
    # Inputs of a few KB keep the runs on the readers' real scale; a single input running for
    # 10 s is a hang.
    "$exe" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=8192 -timeout=10 \
        -artifact_prefix="$artifacts" -print_final_stats=1 "${dict[@]}" >"$log" 2>&1
    rc=$?
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')"
    speed="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')"
    cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')"
    slowest="$(grep -o 'stat::slowest_unit_time_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')"
    found=("$artifacts"*)
    if [ $rc -ne 0 ] || [ -e "${found[0]}" ]; then
        status=1
        mkdir -p "$findings_root/$target"
        cp "$log" "$findings_root/$target/log"
        for f in "${found[@]}"; do [ -e "$f" ] && cp "$f" "$findings_root/$target/"; done
        printf '%-24s FINDING (exit %d) after %s runs; inputs and log in %s\n' "$target" "$rc" "${runs:-?}" \
            "$findings_root/$target"
        grep -m3 -E 'ERROR|SUMMARY|check failed|runtime error' "$log" | sed 's/^/    /'
    else
        printf '%-24s ok: %s runs in %s s (%s/s), coverage %s, slowest input %s s\n' "$target" "${runs:-?}" \
            "$seconds" "${speed:-?}" "${cov:-?}" "${slowest:-?}"
    fi
done
exit $status
