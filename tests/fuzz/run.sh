#!/usr/bin/env bash
# Runs the fuzz target for a bounded number of executions, in parallel jobs
# that start from the kept corpus; new inputs go to a scratch directory. On a
# failure the jobs' logs are printed, with the failing input in base64.
# usage: tests/fuzz/run.sh [BUILD_DIR] [TOTAL_EXECUTIONS] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/asan-clang}")
total=${2:-10000000}
jobs=${3:-8}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/new"
cd "$work"
start=$SECONDS
if ! "$build/tests/fuzz/dll_fuzz" -runs=$((total / jobs)) -jobs="$jobs" -workers="$jobs" -max_len=512 \
    new "$root/tests/fuzz/corpus" >parent.log 2>&1; then
  grep -hE 'fuzz mismatch|ERROR|SUMMARY|Base64' fuzz-*.log || tail -n 30 parent.log
  exit 1
fi
executions=$(grep -h 'DONE' fuzz-*.log | awk '{ sub("#", "", $1); n += $1 } END { print n }')
echo "fuzz: ${executions} executions in ${jobs} jobs, $((SECONDS - start)) s, no failure"
