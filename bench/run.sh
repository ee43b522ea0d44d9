#!/usr/bin/env bash
# Builds the benchmarks with optimisation (the bench presets), runs them all
# in one run with repetitions, interleaved in random order so that a passing
# disturbance of the machine does not land on one benchmark only, and prints
# the medians and their ratios to the baselines. Extra arguments go to the
# benchmark program, e.g.
#   bench/run.sh --benchmark_filter=read_cycle
# BENCH_REPETITIONS sets the repetitions (default 9).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

out=build/bench/bench_results.json
grep -m1 'model name' /proc/cpuinfo || true
build/bench/bench/dll_bench \
  --benchmark_repetitions="${BENCH_REPETITIONS:-9}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 bench/ratios.py "$out"
