#!/usr/bin/env bash
# Runs benchmarks of two commits side by side and prints their CPU times and the ratio.
#
#   bash bench/compare/compare.sh BEFORE AFTER BENCH[:FILTER]...
#   e.g. bash bench/compare/compare.sh 9b4d835 8ee4f4c assign import:ImportVsRawInsert
#
# Each commit is built by build_tree.sh (Release, its own tree). Then, for every round, each
# benchmark runs once from each tree, the two taking turns at going first, with
# --benchmark_repetitions (so a round gives a median per side). The table takes the median over
# the rounds. "noise" is the larger of the two sides' spreads: the repetitions' coefficient of
# variation or the rounds' range over their median; a ratio inside it says nothing. Giving the
# same commit twice runs one build against itself, which is how to see the noise of the moment.
#
# With ZELMAR_COMPARE_AA=1 the before build also runs a second time in every round, and the
# table's "A/A" column is that second run over the first: the noise measured beside the ratio.
# ZELMAR_COMPARE_ROUNDS (default 3) and ZELMAR_COMPARE_REPETITIONS (default 5) set the sizes;
# FILTER is passed as --benchmark_filter. The JSON of every run stays in the printed folder and
# `python3 bench/compare/table.py FOLDER` prints the table again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=${1:?usage: compare.sh BEFORE AFTER BENCH[:FILTER]...}
after=${2:?usage: compare.sh BEFORE AFTER BENCH[:FILTER]...}
shift 2
[ $# -gt 0 ] || { echo "compare.sh: name at least one benchmark" >&2; exit 2; }
rounds=${ZELMAR_COMPARE_ROUNDS:-3}
repetitions=${ZELMAR_COMPARE_REPETITIONS:-5}
again=${ZELMAR_COMPARE_AA:-0}

build_a=$(bash "$here/build_tree.sh" "$before" "$@")
build_b=$(bash "$here/build_tree.sh" "$after" "$@")
results=$(dirname "$(dirname "$build_a")")/results/$(basename "$(dirname "$build_a")")-$(basename "$(dirname "$build_b")")-$(date -u +%Y%m%dT%H%M%S)
mkdir -p "$results"
echo "before $before: $build_a" > "$results/trees.txt"
echo "after  $after: $build_b" >> "$results/trees.txt"
uptime >> "$results/trees.txt"

run() { # run SIDE BUILD ROUND BENCH FILTER
  local program=$2/bench/$4_bench
  local out=$results/$3-$1-$4.json
  if [ ! -x "$program" ]; then
    echo "compare.sh: $program is missing; skipped" >&2
    return
  fi
  local args=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
    --benchmark_out_format=json --benchmark_out="$out")
  [ -z "$5" ] || args+=(--benchmark_filter="$5")
  echo "round $3, $1: $4 $5" >&2
  (cd "$2" && QT_QPA_PLATFORM=offscreen "$program" "${args[@]}" > "$results/$3-$1-$4.log" 2>&1) ||
    echo "compare.sh: $program failed, see $results/$3-$1-$4.log" >&2
}

for round in $(seq 1 "$rounds"); do
  for spec in "$@"; do
    bench=${spec%%:*}
    bench=${bench%_bench}
    filter=
    [ "$spec" = "${spec#*:}" ] || filter=${spec#*:}
    # The side that goes first changes every round, so neither always meets a warmer cache.
    if [ $((round % 2)) -eq 1 ]; then
      run A "$build_a" "$round" "$bench" "$filter"
      run B "$build_b" "$round" "$bench" "$filter"
      [ "$again" != 1 ] || run C "$build_a" "$round" "$bench" "$filter"
    else
      [ "$again" != 1 ] || run C "$build_a" "$round" "$bench" "$filter"
      run B "$build_b" "$round" "$bench" "$filter"
      run A "$build_a" "$round" "$bench" "$filter"
    fi
  done
done
uptime >> "$results/trees.txt"
echo "$results" >&2
python3 "$here/table.py" "$results"
