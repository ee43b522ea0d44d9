#!/usr/bin/env bash
# Model-checks the record lock (record_lock.pml) with spin, one case per run:
#
#   check_lock_model.sh CONFIGURATION     the lock as built must pass
#   check_lock_model.sh broken VARIANT    the broken variant must be caught,
#                                         for the reasons expected of it
#   check_lock_model.sh                   every configuration and variant
#   check_lock_model.sh --list            the cases above, one per line
#
# A configuration is a number of readers and writers, with or without
# spurious wake-ups (2r2w, 1r3w, 3r3w, each also as ..._spurious). Each runs
# the safety search (exclusion, lost wake-ups, invalid end states) and, where
# it lists them, the progress properties under weak fairness. A broken variant
# runs in 2r2w and 2r2w_spurious, where it must fail each check named for it
# with the reason given, so that no check can silently stop checking: a lost
# wake-up must fail the safety search and, with the assertions ignored, the
# progress property it breaks. Prints one line per pan run with its states
# stored and its time; exits non-zero on any unexpected outcome, and with 77
# (skipped) when spin is not installed. CMake makes one test of each case
# that --list prints.
#
# Environment: SPIN (default spin), CC (default cc) for compiling the
# verifiers; LOCK_MODEL_FULL=1 for the full 3 + 3 searches (below).
set -euo pipefail

readonly skipped=77
model="$(cd "$(dirname "$0")" && pwd)/record_lock.pml"
spin=${SPIN:-spin}
cc=${CC:-cc}

# Per configuration: its defines and the progress properties it checks.
declare -A defines=(
  [2r2w]="-DNR=2 -DNW=2"
  [2r2w_spurious]="-DNR=2 -DNW=2 -DSPURIOUS"
  [1r3w]="-DNR=1 -DNW=3"
  [1r3w_spurious]="-DNR=1 -DNW=3 -DSPURIOUS"
  [3r3w]="-DNR=3 -DNW=3"
  [3r3w_spurious]="-DNR=3 -DNW=3 -DSPURIOUS"
)
configurations=(2r2w 2r2w_spurious 1r3w 1r3w_spurious 3r3w 3r3w_spurious)
all_properties="writer_gets_in readers_get_in writers_get_mark"
declare -A progress=(
  [2r2w]=$all_properties
  [2r2w_spurious]=$all_properties
  [1r3w]=$all_properties
  [1r3w_spurious]=$all_properties
  [3r3w]=""
  [3r3w_spurious]=""
)

# How pan searches each configuration: the 2 + 2 and 1 + 3 state spaces
# exhaustively, states stored whole but compressed; the 3 + 3 ones (about
# 234 million states without spurious wake-ups since writers hand the mark
# over, 478 million with them) in bitstate mode, two bits per state in a bit
# array of 2^25 bits: a partial search that stops where the array is full,
# after about 23 million states (a tenth of the first) in about 20 s. With
# LOCK_MODEL_FULL=1 a 2^33-bit array and a depth of 100 million hold nearly
# every state: 3 + 3 took 8 minutes and 6.3 GB (hash factor 37), 3 + 3 with
# spurious wake-ups 10 minutes (hash factor 18). Partial-
# order reduction is off in bitstate mode, where it costs more time than it
# saves states.
exhaustive_verifier="-O0 -DCOLLAPSE"
bitstate_verifier="-O2 -DBITSTATE -DNOREDUCE"
if [[ ${LOCK_MODEL_FULL-} == 1 ]]; then
  bitstate_search="-m100000000 -w33 -k3"
else
  bitstate_search="-m8000000 -w25 -k2"
fi
declare -A verifier=(
  [2r2w]=$exhaustive_verifier
  [2r2w_spurious]=$exhaustive_verifier
  [1r3w]=$exhaustive_verifier
  [1r3w_spurious]=$exhaustive_verifier
  [3r3w]=$bitstate_verifier
  [3r3w_spurious]=$bitstate_verifier
)
declare -A search_options=(
  [2r2w]="-m1000000 -w20"
  [2r2w_spurious]="-m1000000 -w21"
  [1r3w]="-m1000000 -w20"
  [1r3w_spurious]="-m1000000 -w21"
  [3r3w]=$bitstate_search
  [3r3w_spurious]=$bitstate_search
)

# The outcomes a check may have, as patterns of pan's report. A violated
# assertion names its variables: the mark's holders, the exclusion of
# readers and writers, the queue a thread was left asleep in.
declare -A outcome=(
  [two_mark_holders]='assertion violated.*mark_holders'
  [exclusion]='assertion violated.*writers_in==0'
  [readers_asleep]='assertion violated.*queue_r!=0'
  [writers_asleep]='assertion violated.*queue_x!=0'
  [drainer_asleep]='assertion violated.*queue_d!=0'
  [lost_wakeup]='assertion violated.*queue_[rxd]!=0|invalid end state'
  [starved]='acceptance cycle'
)

# Per broken variant: each check it must fail (safety, or a progress
# property) with the outcome expected, or pass.
variants=(wake_one_reader blind_wait count_first no_writer_wake no_drain_wake uncounted_drain
          split_entry split_claim writer_backs_off blind_handover offer_after_wake stale_offer)
declare -A expected=(
  [wake_one_reader]="safety:readers_asleep readers_get_in:starved"
  [blind_wait]="safety:lost_wakeup writer_gets_in:starved"
  [count_first]="safety:lost_wakeup readers_get_in:starved"
  [no_writer_wake]="safety:writers_asleep writers_get_mark:starved"
  [no_drain_wake]="safety:drainer_asleep writer_gets_in:starved"
  [uncounted_drain]="safety:drainer_asleep writer_gets_in:starved"
  [split_entry]="safety:exclusion"
  [split_claim]="safety:two_mark_holders"
  [writer_backs_off]="safety:pass writer_gets_in:starved"
  [blind_handover]="safety:lost_wakeup writer_gets_in:starved"
  [offer_after_wake]="safety:lost_wakeup writer_gets_in:starved"
  [stale_offer]="safety:two_mark_holders"
)

usage() {
  echo "usage: $0 [CONFIGURATION | broken VARIANT]" >&2
  echo "configurations: ${configurations[*]}" >&2
  echo "variants: ${variants[*]}" >&2
  exit 2
}

if [[ ${1-} == --list ]]; then
  printf '%s\n' "${configurations[@]}"
  printf 'broken %s\n' "${variants[@]}"
  exit 0
fi

if ! command -v "$spin" >/dev/null; then
  echo "spin not found: install the Debian package spin to model-check the record lock"
  exit $skipped
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
built=""

# build KIND CONFIGURATION [DEFINE...]: generates the verifier for safety
# (assertions and invalid end states, no never claim) or for the progress
# properties (never claims, weak fairness with room for every process), unless
# the one built last is that one.
build() {
  local kind=$1 config=$2
  shift 2
  [[ $built == "$kind $config $*" ]] && return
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
  built="$kind $config $*"
}

# search CHECK CONFIGURATION [PAN_OPTION...]: runs pan for safety or one
# progress property; its report in $work/pan.out. Returns 0 if pan found no
# error.
search() {
  local check=$1 config=$2
  shift 2
  # shellcheck disable=SC2206  # a list of options
  local options=(${search_options[$config]} "$@")
  [[ $check != safety ]] && options+=(-a -f -N "$check")
  (cd "$work" && ./pan "${options[@]}" >pan.out 2>&1) || true
  if grep -q 'depth too small' "$work/pan.out"; then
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
  printf '%-7s %-50s %10s states stored %8s s%s\n' "$verdict" "$*" \
    "$(awk '/states, stored/ { print $1; exit }' "$work/pan.out")" \
    "$(awk '/elapsed time/ { print $4; exit }' "$work/pan.out")" \
    "$(awk '/hash factor/ { printf ", hash factor %s", $3; exit }' "$work/pan.out")"
}

fail() {  # verdict what...
  report "$@"
  cat "$work/pan.out"
  failures=$((failures + 1))
}

kind_of() { [[ $1 == safety ]] && echo safety || echo progress; }

check_configuration() {
  local config=$1 check
  for check in safety ${progress[$config]}; do
    build "$(kind_of "$check")" "$config"
    if search "$check" "$config"; then
      report pass "$check $config"
    else
      fail FAIL "$check $config"
    fi
  done
}

check_variant() {
  local variant=$1 config item check want pan_options
  local define="-DBROKEN_${variant^^}"
  for config in 2r2w 2r2w_spurious; do
    for item in ${expected[$variant]}; do
      check=${item%%:*} want=${item#*:}
      # A progress property must fail by itself: assertions ignored (-A).
      pan_options=()
      [[ $check == safety ]] || pan_options=(-A)
      build "$(kind_of "$check")" "$config" "$define"
      if [[ $want == pass ]]; then
        if search "$check" "$config"; then
          report pass "$check $config $define"
        else
          fail FAIL "$check $config $define"
        fi
      elif search "$check" "$config" "${pan_options[@]}"; then
        report MISSED "$check $config $define"
        failures=$((failures + 1))
      elif grep -Eq "${outcome[$want]}" "$work/pan.out"; then
        report caught "$check $config $define: $want"
      else
        echo "expected $want, a report matching: ${outcome[$want]}"
        fail WRONG "$check $config $define"
      fi
    done
  done
}

case ${1-} in
  "")
    for config in "${configurations[@]}"; do check_configuration "$config"; done
    for variant in "${variants[@]}"; do check_variant "$variant"; done
    ;;
  broken)
    [[ $# == 2 && -n ${expected[$2]+x} ]] || usage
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
