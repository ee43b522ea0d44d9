#!/usr/bin/env bash
# Builds the benchmarks with optimisation (the bench preset), runs them all
# in one run with repetitions, interleaved in random order so that a passing
# disturbance of the machine does not land on one benchmark only, and prints
# the medians and their ratios to the baselines. Extra arguments go to the
# benchmark program, e.g.
#   bench/run.sh --benchmark_filter=read_cycle
# BENCH_REPETITIONS sets the repetitions (default 5). BENCH_COMMIT=<rev>
# measures the library as committed at <rev> instead of the working tree,
# with the working tree's bench/: it is exported to build/bench/at-<rev>.
# The report also goes to bench/results/<date>-<commit>.md (BENCH_RESULTS
# names another file).
set -euo pipefail
cd "$(dirname "$0")/.."
results_dir=$PWD/bench/results
command_line="${BENCH_COMMIT:+BENCH_COMMIT=$BENCH_COMMIT }${BENCH_REPETITIONS:+BENCH_REPETITIONS=$BENCH_REPETITIONS }bench/run.sh${*:+ $*}"

describe_lock() {
  git log -1 --format='record lock: src/core/record_lock.cpp at %h (%cd, %s)' --date=iso "$@" -- src/core/record_lock.cpp
}

if [[ -n "${BENCH_COMMIT:-}" ]]; then
  commit=$(git rev-parse --verify "${BENCH_COMMIT}^{commit}")
  measured=${commit:0:12}
  lock="library as committed at $measured; $(describe_lock "$commit")"
  tree=build/bench/at-${commit:0:12}
  rm -rf "$tree"
  mkdir -p "$tree"
  git archive "$commit" | tar -x -C "$tree"
  rm -rf "$tree/bench"
  cp -r bench "$tree/bench"
  cd "$tree"
else
  measured=$(git rev-parse --short=12 HEAD)
  lock="library in the working tree at $measured; $(describe_lock HEAD)"
  if ! git diff --quiet HEAD -- src include; then
    measured=$measured-dirty
    lock="$lock; with uncommitted changes in src/ or include/"
  fi
fi
echo "$lock"
results=${BENCH_RESULTS:-$results_dir/$(date -u +%Y-%m-%d-%H%M)-$measured.md}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

out=build/bench/bench_results.json
echo "nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kernel $(uname -r), $(ldd --version | head -1), $(g++ --version | head -1)"
build/bench/bench/dll_bench \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/ratios.py "$out" --results "$results" \
  --title "$(printf '`%s` (%s UTC)\n\n%s' "$command_line" "$(date -u '+%Y-%m-%d %H:%M')" "$lock")"
