#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/fuzz_<name>.cpp) with clang, libFuzzer,
# ASan and UBSan, and runs each one for a while on its checked-in corpus and
# regression inputs.
#
#   tools/fuzz.sh [--minutes N] [--jobs J] [--build DIR] [target...]
#
#   --minutes N  minutes per target (default 10; 0 only replays the corpus)
#   --jobs J     targets run side by side, and build jobs (default 3)
#   --build DIR  the build folder (default build-fuzz)
#   target...    only these targets (names as in fuzz_<name>.cpp)
#
# New inputs a run finds go to DIR/fuzz-corpus/<name>/ (the checked-in corpus
# is only read). A crash, leak, timeout or memory blow-up leaves its input in
# DIR/fuzz-artifacts/<name>/ and makes the script exit 1; its log is
# DIR/fuzz-logs/<name>.log. Replay one with DIR/fuzz_<name> <file>, mend the
# reader, and check the input in under tests/fuzz/regress/<name>/.
set -euo pipefail

minutes=10
jobs=3
build=build-fuzz
targets=()
while (($#)); do
    case "$1" in
        --minutes) minutes="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[[ "$minutes" =~ ^[0-9]+$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --minutes and --jobs take numbers" >&2; exit 2; }

src="$(cd "$(dirname "$0")/.." && pwd)"
cd "$src"
if ((${#targets[@]} == 0)); then
    for f in tests/fuzz/fuzz_*.cpp; do
        n="$(basename "$f" .cpp)"
        targets+=("${n#fuzz_}")
    done
fi
for t in "${targets[@]}"; do
    [[ -f "tests/fuzz/fuzz_$t.cpp" ]] || { echo "fuzz.sh: no target $t (tests/fuzz/fuzz_$t.cpp)" >&2; exit 2; }
done

compilers=()
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    compilers=(-DCMAKE_C_COMPILER="$(command -v clang || command -v clang-14)"
               -DCMAKE_CXX_COMPILER="$(command -v clang++ || command -v clang++-14)")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNREL_FUZZ=ON "${compilers[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/fuzz-logs"
# The targets that read files write each input to a scratch folder: keep it in memory.
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
run_one() {
    local t="$1"
    local work="$build/fuzz-corpus/$t" artifacts="$build/fuzz-artifacts/$t"
    mkdir -p "$work" "$artifacts"
    local seeds=("tests/fuzz/corpus/$t")
    [[ -d "tests/fuzz/regress/$t" ]] && seeds+=("tests/fuzz/regress/$t")
    # The first folder receives what the run finds; the others are only read.
    local length=(-max_total_time=$((minutes * 60)))
    ((minutes > 0)) || length=(-runs=0)
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$build/fuzz_$t" "${length[@]}" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "${seeds[@]}" \
        >"$build/fuzz-logs/$t.log" 2>&1 || true
    if compgen -G "$artifacts/*" >/dev/null; then
        echo "fuzz.sh: $t FOUND PROBLEMS: $(ls "$artifacts" | tr '\n' ' ')(log: $build/fuzz-logs/$t.log)"
    else
        echo "fuzz.sh: $t clean: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$') runs"
    fi
}

echo "fuzz.sh: ${#targets[@]} targets, $minutes min each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
    rm -rf "$build/fuzz-artifacts/$t"
    run_one "$t" &
    running=$((running + 1))
    if ((running >= jobs)); then
        wait -n
        running=$((running - 1))
    fi
done
wait

found=0
for t in "${targets[@]}"; do
    compgen -G "$build/fuzz-artifacts/$t/*" >/dev/null && found=1
done
exit "$found"
