#!/usr/bin/env bash
# Builds the Release benchmarks of one commit in a detached tree of its own and prints the
# tree's build folder.
#
#   bash bench/compare/build_tree.sh COMMIT [BENCH...]
#   e.g. bash bench/compare/build_tree.sh 8ee4f4c assign import
#
# BENCH is a benchmark's name with or without "_bench"; a name the commit does not have yet is
# skipped. The files the benchmarks read beside the programs (recordset templates, databases)
# are built too where the commit has them. Trees live in ZELMAR_COMPARE_TREES (default: a
# folder beside this checkout, so that ccache's base folder covers them and two trees share
# every unchanged object); ZELMAR_COMPARE_JOBS sets the build's jobs (default 2). A tree is
# removed with `git worktree remove --force TREE`.
set -euo pipefail
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=${1:?usage: build_tree.sh COMMIT [BENCH...]}
shift
trees=${ZELMAR_COMPARE_TREES:-$(dirname "$repo")/$(basename "$repo")-compare-trees}
jobs=${ZELMAR_COMPARE_JOBS:-2}

sha=$(git -C "$repo" rev-parse --verify --short=12 "$commit^{commit}")
tree=$trees/$sha
build=$tree/build-rel
mkdir -p "$trees"
if [ ! -e "$tree/.git" ]; then
  git -C "$repo" worktree add --detach "$tree" "$sha" > /dev/null
fi
if [ ! -f "$build/build.ninja" ]; then
  # Like build-rel; the launcher is named here because older commits do not set it.
  cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELMAR_BENCH=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache > "$build.configure.log"
fi

known=$(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p' | sort -u)
has_target() { grep -qx "$1" <<< "$known"; }
targets=()
for name in zelmar_recordset_templates zelmar_databases; do
  if has_target "$name"; then targets+=("$name"); fi
done
for bench in "$@"; do
  bench=${bench%%:*}
  bench=${bench%_bench}_bench
  if has_target "$bench"; then
    targets+=("$bench")
  else
    echo "build_tree.sh: $sha has no $bench; skipped" >&2
  fi
done
ninja -C "$build" -j"$jobs" "${targets[@]}" >&2
echo "$build"
