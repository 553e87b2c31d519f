#!/usr/bin/env bash
# Runs every libFuzzer target side by side for a while, each on a working copy
# of its committed corpus, and prints per target the inputs run, the inputs
# per second and the corpus it ended with. Exit status 1 when any target
# found something (its crash file is kept in the working folder).
#
#   fuzz/run.sh BUILD_DIR SECONDS [WORK_DIR] [TARGET...]
#
# BUILD_DIR is a clang build with -DDOVREL_FUZZ=ON (see fuzz/CMakeLists.txt).
# WORK_DIR (default: a new temporary folder) keeps each target's grown
# corpus in WORK_DIR/<target>/ and its log in WORK_DIR/<target>.log.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?build folder}
SECONDS_EACH=${2:?seconds}
WORK=${3:-$(mktemp -d /tmp/dovrel-fuzz-run-XXXXXX)}
shift $(( $# < 3 ? $# : 3 ))
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    TARGETS=(terminal session public_key system_console address_prompt config_file input_decoder identity_file known_hosts scp_receiver)
fi

max_len() {
    case "$1" in
    terminal|session) echo 6144 ;;
    *) echo 2048 ;;
    esac
}

mkdir -p "$WORK"
pids=()
for t in "${TARGETS[@]}"; do
    bin="$BUILD/fuzz/${t}_fuzz"
    [ -x "$bin" ] || { echo "missing $bin" >&2; exit 2; }
    mkdir -p "$WORK/$t"
    dict=()
    [ -f "$HERE/dict/$t.dict" ] && dict=(-dict="$HERE/dict/$t.dict")
    # New inputs go to the working folder (the first one); the committed
    # corpus is only read.
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        "$bin" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
        -max_len="$(max_len "$t")" -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$WORK/$t-" "$WORK/$t" "$HERE/corpus/$t" >"$WORK/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!TARGETS[@]}"; do
    t=${TARGETS[$i]}
    if ! wait "${pids[$i]}"; then
        failed=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/$t.log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$WORK/$t.log" | tail -1)
    files=$(find "$WORK/$t" -type f | wc -l)
    status=ok
    if ls "$WORK/$t-"* >/dev/null 2>&1 || grep -q -E '^==[0-9]+==ERROR|runtime error|fuzz invariant broken|deadly signal' "$WORK/$t.log"; then
        status=FOUND
        failed=1
    fi
    printf '%-16s %-5s %10s inputs %6s/s  %4s new corpus files\n' "$t" "$status" "${runs:-?}" "${rate:-?}" "$files"
done
if [ $failed -ne 0 ]; then
    echo "fuzzing found something; logs and crash files in $WORK" >&2
    grep -h -A3 -E '^==[0-9]+==ERROR|runtime error|fuzz invariant broken' "$WORK"/*.log | head -60 >&2 || true
fi
exit $failed
