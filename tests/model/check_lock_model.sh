#!/usr/bin/env bash
# Model-checks the record lock (record_lock.pml) with spin, one case per run:
#
#   check_lock_model.sh CONFIGURATION     the lock as built must pass
#   check_lock_model.sh broken VARIANT    the broken variant must be caught,
#                                         for the reason expected of it
#   check_lock_model.sh                   every configuration and variant
#
# A configuration is a number of readers and writers, with or without
# spurious wake-ups (2r2w, 2r2w_spurious, 3r3w, 3r3w_spurious). Each runs
# the safety search (exclusion, lost wake-ups, invalid end states) and, where
# it lists them, the progress properties under weak fairness. A broken variant
# runs in 2r2w and 2r2w_spurious; it must fail the check named for it, so
# that the check cannot silently stop checking anything. Prints one line per
# pan run with its states stored and its time; exits non-zero on any
# unexpected outcome, and with 77 (skipped) when spin is not installed.
#
# Environment: SPIN (default spin), CC (default cc) for compiling the verifiers.
set -euo pipefail

readonly skipped=77
model="$(cd "$(dirname "$0")" && pwd)/record_lock.pml"
spin=${SPIN:-spin}
cc=${CC:-cc}

if ! command -v "$spin" >/dev/null; then
  echo "spin not found: install the Debian package spin to model-check the record lock"
  exit $skipped
fi


# Per configuration: its defines and the progress properties it checks.
declare -A defines=(
  [2r2w]="-DNR=2 -DNW=2"
  [2r2w_spurious]="-DNR=2 -DNW=2 -DSPURIOUS"
  [3r3w]="-DNR=3 -DNW=3"
  [3r3w_spurious]="-DNR=3 -DNW=3 -DSPURIOUS"
)
progress_properties="writer_gets_in readers_get_in writers_get_mark"
declare -A progress=(
  [2r2w]=$progress_properties
  [2r2w_spurious]=$progress_properties
  [3r3w]=""
  [3r3w_spurious]=""
)
# How pan searches each configuration: the 2 + 2 state spaces exhaustively,
# states stored whole but compressed; the 3 + 3 ones (40 million states
# without spurious wake-ups, over 76 million with them) in bitstate mode,
# two bits per state in a bit array of 2^25 bits: a partial search that
# stops where the array is full, after about 20 million states (half of
# the first, a quarter of the second) in about 15 s. With LOCK_MODEL_FULL=1
# a 2^33-bit array holds nearly every state, in minutes and some 5 GB.
# Partial-order reduction is off in bitstate mode, where it costs more
# time than it saves states.
declare -A verifier=(
  [2r2w]="-O0 -DCOLLAPSE"
  [2r2w_spurious]="-O0 -DCOLLAPSE"
  [3r3w]="-O2 -DBITSTATE -DNOREDUCE"
  [3r3w_spurious]="-O2 -DBITSTATE -DNOREDUCE"
)
if [[ ${LOCK_MODEL_FULL-} == 1 ]]; then
  bitstate_search="-m40000000 -w33 -k3"
else
  bitstate_search="-m8000000 -w25 -k2"
fi
declare -A search_options=(
  [2r2w]="-m1000000 -w20"
  [2r2w_spurious]="-m1000000 -w21"
  [3r3w]=$bitstate_search
  [3r3w_spurious]=$bitstate_search
)

# Per broken variant: the check that must fail, as "safety" or a progress
# property, and the reason pan must give, as a pattern of its report. A
# violated assertion names its variables: the exclusion assertion writers_in,
# a lost wake-up the queue left asleep in.
exclusion='assertion violated.*writers_in==0'
two_mark_holders='assertion violated.*mark_holders'
readers_asleep='assertion violated.*queue_r!=0'
writers_asleep='assertion violated.*queue_x!=0'
drainer_asleep='assertion violated.*queue_d!=0'
lost_wakeup="$readers_asleep|$writers_asleep|$drainer_asleep|invalid end state"
starved='acceptance cycle'
declare -A failing_check=(
  [wake_one_reader]=safety
  [blind_wait]=safety
  [count_first]=safety
  [no_writer_wake]=safety
  [no_drain_wake]=safety
  [uncounted_drain]=safety
  [split_entry]=safety
  [split_claim]=safety
  [writer_backs_off]=writer_gets_in
)
declare -A reason=(
  [wake_one_reader]=$readers_asleep
  [blind_wait]=$lost_wakeup
  [count_first]="$readers_asleep|$writers_asleep"
  [no_writer_wake]=$writers_asleep
  [no_drain_wake]=$drainer_asleep
  [uncounted_drain]=$drainer_asleep
  [split_entry]=$exclusion
  [split_claim]=$two_mark_holders
  [writer_backs_off]=$starved
)

usage() {
  echo "usage: $0 [CONFIGURATION | broken VARIANT]" >&2
  echo "configurations: ${!defines[*]}" >&2
  echo "variants: ${!failing_check[*]}" >&2
  exit 2
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# build KIND CONFIGURATION [DEFINE...]: generates the verifier for safety
# (assertions and invalid end states, no never claim) or for the progress
# properties (never claims, weak fairness for up to 8 processes).
build() {
  local kind=$1 config=$2
  shift 2
  # shellcheck disable=SC2206  # a list of options
  local flags=(${verifier[$config]})
  [[ $kind == safety ]] && flags+=(-DSAFETY -DNOCLAIM) || flags+=(-DNFAIR=3)
  (
    cd "$work"
    rm -f pan pan.* ./*.trail _spin_nvr.tmp
    # shellcheck disable=SC2086  # a configuration's defines are a list
    "$spin" ${defines[$config]} "$@" -a "$model" >spin.out
    "$cc" "${flags[@]}" -o pan pan.c
  ) || { echo "ERROR  cannot build the verifier for $config $*"; cat "$work/spin.out"; exit 1; }
}

# search CHECK CONFIGURATION: runs pan for safety or one progress property;
# its report in $work/pan.out. Returns 0 if pan found no error.
search() {
  local check=$1 config=$2
  # shellcheck disable=SC2206  # a list of options
  local options=(${search_options[$config]})
  [[ $check != safety ]] && options+=(-a -f -N "$check")
  (cd "$work" && ./pan "${options[@]}" >pan.out 2>&1) || true
  if grep -q 'depth too small\|max search depth too small' "$work/pan.out"; then
    echo "ERROR  $check $config: pan's depth limit is too small"
    cat "$work/pan.out"
    exit 1
  fi
  [[ $(awk '/errors:/ { print $NF; exit }' "$work/pan.out") == 0 ]]
}

# One line per pan run: its verdict and what ran, the states stored and the
# time taken, and for a bitstate search its hash factor (over 100: nearly
# every state visited; near 1: the bit array filled up, the search partial).
report() {  # verdict what...
  local verdict=$1
  shift
  printf '%-7s %-44s %10s states stored %8s s%s\n' "$verdict" "$*" \
    "$(awk '/states, stored/ { print $1; exit }' "$work/pan.out")" \
    "$(awk '/elapsed time/ { print $4; exit }' "$work/pan.out")" \
    "$(awk '/hash factor/ { printf ", hash factor %s", $3; exit }' "$work/pan.out")"
}

check_configuration() {
  local config=$1 property
  build safety "$config"
  if search safety "$config"; then
    report pass "safety $config"
  else
    report FAIL "safety $config"
    cat "$work/pan.out"
    failures=$((failures + 1))
  fi
  [[ -z ${progress[$config]} ]] && return
  build progress "$config"
  for property in ${progress[$config]}; do
    if search "$property" "$config"; then
      report pass "$property $config"
    else
      report FAIL "$property $config"
      cat "$work/pan.out"
      failures=$((failures + 1))
    fi
  done
}

check_variant() {
  local variant=$1 config check
  local define="-DBROKEN_${variant^^}"
  check=${failing_check[$variant]}
  for config in 2r2w 2r2w_spurious; do
    if [[ $check != safety ]]; then
      # Caught by progress alone: the safety search must pass.
      build safety "$config" "$define"
      if ! search safety "$config"; then
        report FAIL "safety $config $define"
        cat "$work/pan.out"
        failures=$((failures + 1))
        continue
      fi
      report pass "safety $config $define"
      build progress "$config" "$define"
    else
      build safety "$config" "$define"
    fi
    if search "$check" "$config"; then
      report MISSED "$check $config $define"
      failures=$((failures + 1))
    elif grep -Eq "${reason[$variant]}" "$work/pan.out"; then
      report caught "$check $config $define"
    else
      report WRONG "$check $config $define"
      echo "expected a report matching: ${reason[$variant]}"
      cat "$work/pan.out"
      failures=$((failures + 1))
    fi
  done
}

case ${1-} in
  "")
    for config in 2r2w 2r2w_spurious 3r3w 3r3w_spurious; do check_configuration "$config"; done
    for variant in "${!failing_check[@]}"; do check_variant "$variant"; done
    ;;
  broken)
    [[ $# == 2 && -n ${failing_check[$2]+x} ]] || usage
    check_variant "$2"
    ;;
  *)
    [[ $# == 1 && -n ${defines[$1]+x} ]] || usage
    check_configuration "$1"
    ;;
esac

if ((failures)); then
  echo "lock model check $*: $failures unexpected outcome(s)"
  exit 1
fi
echo "lock model check $*: as expected"
