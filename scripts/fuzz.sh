#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a while.
#
#   bash scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options...]
#   e.g. bash scripts/fuzz.sh fuzz_detail_page 600
#
# The fuzz tree is build-fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer); it never
# shares objects with the GCC trees. The run starts from a copy of the target's kept inputs
# (tests/fuzz/corpus/<name without "fuzz_">), so what it finds on the way stays out of the
# repository; a failing input is written to build-fuzz/findings/<target>/ and the script exits
# non-zero. Keep a finding by fixing the fault and adding the input to the corpus folder: the
# replay tests of every build run it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: fuzz.sh TARGET [SECONDS] [libFuzzer options]}
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
corpus_name=${target#fuzz_}
build=${ZELMAR_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${ZELMAR_FUZZ_JOBS:-1}

command -v clang++ > /dev/null || { echo "fuzz.sh: clang++ is missing (bash scripts/setup.sh)" >&2; exit 2; }
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DZELMAR_FUZZ=ON -DZELMAR_BENCH=OFF
fi
ninja -C "$build" -j"$jobs" "$target"

work="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$work" "$findings"
if [ -d "tests/fuzz/corpus/$corpus_name" ]; then
  cp -n tests/fuzz/corpus/"$corpus_name"/* "$work"/ 2> /dev/null || true
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
start=$(date +%s)
set +e
"$build/fuzz/$target" -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$work"
rc=$?
set -e
echo "fuzz.sh: $target ran $(($(date +%s) - start)) s, exit $rc, corpus $(ls "$work" | wc -l) inputs," \
  "findings $(ls "$findings" | wc -l)"
exit $rc
