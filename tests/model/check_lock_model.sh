#!/usr/bin/env bash
# Model-checks the record lock (record_lock.pml) with spin: the lock as built
# must pass with 2 readers + 2 writers and 3 readers + 3 writers, each with
# and without spurious wake-ups, and every deliberately broken variant must
# fail in each of those configurations for the reason expected, so that the
# check cannot silently stop checking anything. Prints one line per run with
# the number of states explored; exits non-zero on any unexpected outcome.
#
# Environment: SPIN (default spin), CC (default cc) for compiling the verifier.
set -euo pipefail

model="$(cd "$(dirname "$0")" && pwd)/record_lock.pml"
spin=${SPIN:-spin}
cc=${CC:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

configs=("-DNR=2 -DNW=2" "-DNR=2 -DNW=2 -DSPURIOUS" "-DNR=3 -DNW=3" "-DNR=3 -DNW=3 -DSPURIOUS")

# Each broken variant, and the property whose violation it must produce, as
# a pattern of pan's report: the violated assertion names its variables.
variants=(BROKEN_SIGNAL_RELEASE BROKEN_IF_WAIT BROKEN_NO_LAST_SIGNAL
          BROKEN_UNLOCKED_SIGNAL BROKEN_SPLIT_ENTRY BROKEN_STALE_MARK)
exclusion='assertion violated.*writers_in'
lost_wakeup='assertion violated.*releasing'
hang='assertion violated.*readers_gone\|writer_gone\)=='
declare -A expected=(
  [BROKEN_SIGNAL_RELEASE]=$lost_wakeup
  [BROKEN_IF_WAIT]="$exclusion|$hang"
  [BROKEN_NO_LAST_SIGNAL]=$lost_wakeup
  [BROKEN_UNLOCKED_SIGNAL]=$lost_wakeup
  [BROKEN_SPLIT_ENTRY]=$exclusion
  [BROKEN_STALE_MARK]=$lost_wakeup
)

failures=0

# verify DEFINES...: generates, builds and runs the verifier; its report in $work/pan.out.
verify() {
  (
    cd "$work"
    rm -f pan pan.* _spin_nvr.tmp
    "$spin" "$@" -a "$model" >spin.out
    "$cc" -O2 -DSAFETY -o pan pan.c
    ./pan -m200000 >pan.out
  )
}

states() { awk '/states, stored/ { print $1; exit }' "$work/pan.out"; }
errors() { awk '/errors:/ { print $NF; exit }' "$work/pan.out"; }

report() {  # verdict config...
  local verdict=$1
  shift
  printf '%-6s %-56s %8s states\n' "$verdict" "$*" "$(states)"
}

for config in "${configs[@]}"; do
  # shellcheck disable=SC2086  # a configuration is a list of options
  if ! verify $config; then
    report ERROR "$config"
    cat "$work/spin.out"
    failures=$((failures + 1))
  elif [[ $(errors) != 0 ]] || grep -q 'depth too small' "$work/pan.out"; then
    report FAIL "$config"
    cat "$work/pan.out"
    failures=$((failures + 1))
  else
    report pass "$config"
  fi
done

for variant in "${variants[@]}"; do
  for config in "${configs[@]}"; do
    # shellcheck disable=SC2086
    if ! verify $config "-D$variant"; then
      report ERROR "$config -D$variant"
      cat "$work/spin.out"
      failures=$((failures + 1))
    elif grep -Eq "${expected[$variant]}" "$work/pan.out"; then
      report caught "$config -D$variant"
    else
      report MISSED "$config -D$variant"
      cat "$work/pan.out"
      failures=$((failures + 1))
    fi
  done
done

if ((failures)); then
  echo "lock model check: $failures unexpected outcome(s)"
  exit 1
fi
echo "lock model check: every configuration passes, every broken variant is caught"
