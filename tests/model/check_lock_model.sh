#!/usr/bin/env bash
# Model-checks the record lock (record_lock.pml) with spin, one case per run:
#
#   check_lock_model.sh CONFIGURATION [CHECK]  the lock as built must pass
#                                              (every check, or CHECK)
#   check_lock_model.sh broken VARIANT         the broken variant must be
#                                              caught, for the reasons
#                                              expected of it
#   check_lock_model.sh                        every configuration and variant
#   check_lock_model.sh --list                 the cases, one per line: each
#                                              configuration's checks, then
#                                              the variants
#
# A configuration is a number of readers and writers, with or without
# spurious wake-ups (1r2w, 2r1w, 2r2w, 1r3w, 3r3w, and ..._spurious), on a
# kernel without futex bit masks (1r2w_fallback...), with a count that
# fills up (3r1w_full...: 2 readers at most, so that the third waits for
# room), with another record sharing the slot (2r1w_shared, 1r2w_shared...:
# its reader, counted in nr, and its grant, with a ticket in tk), or with
# the bound a grant gives the readers it wakes checked too (1r1w_bound,
# 2r1w_bound, 1r2w_bound, 2r1w_bound_shared...: -DGRANT_BOUND, as
# record_lock.pml states it). A crowd on one CPU, where the sleepers take
# turns, is a choice of every release but with -DMANY_CPUS: the exhaustive
# searches of 2 + 2, of the full count and of the slot shared, whose
# searches with turns grow past 6 GB, twenty million steps deep and ten
# minutes, leave it out. 2 + 2 with turns is searched in part (bitstate,
# 2r2w_spurious); and the turns change neither the full count's wait for
# room nor what the other record of the slot does, which the others cover
# with turns: a compare-and-swap of T, G or H that fails at any time, and
# taking raised by a thread of this record. Each runs the safety search
# (exclusion, the grant's counts and tickets, lost wake-ups, the
# hand-overs' and turns' assertions, invalid end states) and the progress
# properties it lists, under weak fairness. A broken variant runs in the two configurations
# named for it (1r2w and 1r2w_spurious unless said), where it must fail
# each check named for it with the reason given, so that no check can
# silently stop checking: a lost wake-up must fail the safety search and,
# with the assertions ignored, the progress property it breaks. Prints
# one line per pan run with its states stored and its time; exits non-zero
# on any unexpected outcome, and with 77 (skipped) when spin is not
# installed. CMake makes one test of each case that --list prints.
#
# Environment: SPIN (default spin), CC (default cc) for compiling the
# verifiers; LOCK_MODEL_FULL=1 for the full 3 + 3 searches (below).
set -euo pipefail

readonly skipped=77
model="$(cd "$(dirname "$0")" && pwd)/record_lock.pml"
spin=${SPIN:-spin}
cc=${CC:-cc}

# Per configuration: its defines.
declare -A defines=(
  [1r2w]="-DNR=1 -DNW=2"
  [1r2w_spurious]="-DNR=1 -DNW=2 -DSPURIOUS"
  [2r1w]="-DNR=2 -DNW=1"
  [2r1w_spurious]="-DNR=2 -DNW=1 -DSPURIOUS"
  [2r2w]="-DNR=2 -DNW=2 -DMANY_CPUS"
  [2r2w_spurious]="-DNR=2 -DNW=2 -DSPURIOUS"
  [1r3w]="-DNR=1 -DNW=3"
  [3r3w]="-DNR=3 -DNW=3"
  [3r3w_spurious]="-DNR=3 -DNW=3 -DSPURIOUS"
  [1r2w_fallback]="-DNR=1 -DNW=2 -DFALLBACK"
  [1r2w_fallback_spurious]="-DNR=1 -DNW=2 -DFALLBACK -DSPURIOUS"
  [2r2w_fallback]="-DNR=2 -DNW=2 -DFALLBACK -DMANY_CPUS"
  [3r1w_full]="-DNR=3 -DNW=1 -DMAXR=2 -DMANY_CPUS"
  [3r1w_full_spurious]="-DNR=3 -DNW=1 -DMAXR=2 -DSPURIOUS"
  [2r1w_shared]="-DNR=2 -DNW=1 -DSHARED -DMANY_CPUS"
  [1r2w_shared]="-DNR=1 -DNW=2 -DSHARED -DMANY_CPUS"
  [1r2w_shared_spurious]="-DNR=1 -DNW=2 -DSHARED -DSPURIOUS"
  [1r1w_bound]="-DNR=1 -DNW=1 -DGRANT_BOUND"
  [1r1w_bound_spurious]="-DNR=1 -DNW=1 -DGRANT_BOUND -DSPURIOUS"
  [2r1w_bound]="-DNR=2 -DNW=1 -DGRANT_BOUND"
  [2r1w_bound_spurious]="-DNR=2 -DNW=1 -DGRANT_BOUND -DSPURIOUS"
  [1r2w_bound]="-DNR=1 -DNW=2 -DGRANT_BOUND"
  [2r1w_bound_shared]="-DNR=2 -DNW=1 -DGRANT_BOUND -DSHARED -DMANY_CPUS"
)
configurations=(1r2w 1r2w_spurious 2r1w 2r1w_spurious 2r2w 2r2w_spurious 1r3w 3r3w 3r3w_spurious
                1r2w_fallback 1r2w_fallback_spurious 2r2w_fallback 3r1w_full 3r1w_full_spurious
                2r1w_shared 1r2w_shared 1r2w_shared_spurious 1r1w_bound 1r1w_bound_spurious 2r1w_bound 2r1w_bound_spurious
                1r2w_bound 2r1w_bound_shared)
all_properties="writer_gets_in readers_get_in writers_get_mark handover_ends grant_ends turn_ends"
# Per configuration: the checks it runs, safety and progress properties.
declare -A checks=(
  [1r2w]="safety $all_properties"
  [1r2w_spurious]="safety $all_properties"
  [2r1w]="safety $all_properties"
  [2r1w_spurious]="safety $all_properties"
  [2r2w]="safety"
  [2r2w_spurious]="safety"
  [1r3w]="safety"
  [3r3w]="safety"
  [3r3w_spurious]="safety"
  [1r2w_fallback]="safety $all_properties"
  [1r2w_fallback_spurious]="safety"
  [2r2w_fallback]="safety"
  [3r1w_full]="safety writer_gets_in writers_get_mark handover_ends grant_ends turn_ends"
  [3r1w_full_spurious]="safety"
  [2r1w_shared]="safety $all_properties"
  [1r2w_shared]="safety $all_properties"
  [1r2w_shared_spurious]="safety"
  [1r1w_bound]="safety $all_properties"
  [1r1w_bound_spurious]="safety"
  [2r1w_bound]="safety"
  [2r1w_bound_spurious]="safety"
  [1r2w_bound]="safety"
  [2r1w_bound_shared]="safety"
)

# How pan searches each configuration. Exhaustive, every state stored whole
# but compressed (-DCOLLAPSE): the configurations of 1 + 2 and 2 + 1 threads
# and 1 + 1 (a few million states each at most, 15 million with spurious
# wake-ups; those of a few million compiled unoptimised, since compiling
# with -O2 takes longer than their searches), the full count's, and those
# sharing the slot. Exhaustive but hash-compacted (-DHC4: 4 bytes kept per
# state, so that a state may be taken for another with a small chance per
# state): the safety searches of 2r2w and 2r2w_fallback, 33-41 million
# states. Hash compaction is for safety
# searches only: searching for acceptance cycles with it, pan missed a cycle
# (of a broken variant) that the search with whole states finds in its first
# thousand states; the progress properties are searched with whole states,
# where they fit: 2r2w's do not (past 4 GB each in a minute), and 3 + 1 at a
# full count and 1 + 2 sharing the slot carry them for more threads.
# Bitstate (a partial search, states kept as bits in an array that stops new
# states once full; its hash factor, printed with each run, says how
# partial): 1r3w, 2r2w_spurious, 1r2w_shared_spurious and 3r1w_full_spurious
# in a 2^28-bit array with two bits per state, and the 3 + 3 ones, in a
# 2^26-bit array. With LOCK_MODEL_FULL=1 those take a 2^33-bit array and
# three bits per state: too large a search for the test time-outs. States
# and times of each: docs/testing.md. The bitstate searches go millions of
# steps deep: their stack past its first million steps is kept on disk
# (-DSC, in the work directory: -F). Partial-order reduction is off in
# bitstate mode, where it costs more time than it saves states.
small_verifier="-O0 -DCOLLAPSE"
exhaustive_verifier="-O2 -DCOLLAPSE"
compact_verifier="-O2 -DHC4"
variant_verifier="-O0 -DCOLLAPSE"  # a variant failing fast: compiling takes longer
bitstate_verifier="-O2 -DBITSTATE -DNOREDUCE -DSC"
if [[ ${LOCK_MODEL_FULL-} == 1 ]]; then
  bitstate_search="-m1000000 -Fpan.stack -w33 -k3"
  large_bitstate_search=$bitstate_search
else
  bitstate_search="-m1000000 -Fpan.stack -w26 -k2"
  large_bitstate_search="-m1000000 -Fpan.stack -w28 -k2"
fi
declare -A verifier=(
  [1r2w]=$small_verifier
  [2r1w]=$small_verifier
  [1r2w_fallback]=$small_verifier
  [1r2w_fallback_spurious]=$small_verifier
  [1r1w_bound]=$small_verifier
  [1r1w_bound_spurious]=$small_verifier
  [2r1w_bound]=$small_verifier
  [1r2w_bound]=$small_verifier
  [2r2w]=$compact_verifier
  [2r2w_fallback]=$compact_verifier
  [1r3w]=$bitstate_verifier
  [2r2w_spurious]=$bitstate_verifier
  [1r2w_shared_spurious]=$bitstate_verifier
  [3r1w_full_spurious]=$bitstate_verifier
  [3r3w]=$bitstate_verifier
  [3r3w_spurious]=$bitstate_verifier
)
declare -A search_options=(
  [2r2w]="-m20000000 -w27"
  [2r2w_fallback]="-m20000000 -w27"
  [3r1w_full]="-m20000000 -w26"
  [1r3w]=$large_bitstate_search
  [2r2w_spurious]=$large_bitstate_search
  [1r2w_shared_spurious]=$large_bitstate_search
  [3r1w_full_spurious]=$large_bitstate_search
  [3r3w]=$bitstate_search
  [3r3w_spurious]=$bitstate_search
)
default_search="-m10000000 -w24"

# The outcomes a check may have, as patterns of pan's report. A violated
# assertion names its variables: the mark's holders, an offer of a mark
# that is clear or held, the exclusion of readers and writers, the count,
# a ticket taken with no count of this record behind it (or of another
# record's grant), a take-back of tickets not of its own grant, a count or
# grant left over with everyone outside, a late reader in ahead of the
# marked writer with a ticket, a reader after a mark that takes a spare
# ticket, a grant that returns with fewer readers in or ticketed than it
# woke and counted, the queue a thread was left asleep in,
# a hand-over nobody asked for.
declare -A outcome=(
  [two_mark_holders]='assertion violated \(+mark_holders\+\(handover==1\)'
  [unheld_handover]='assertion violated \(\(handover!=1\)'
  [exclusion]='assertion violated.*writers_in==0'
  [miscount]='assertion violated.*==\(readers_in\+unclaimed\)'
  [uncounted_ticket]='assertion violated \(+granted_to==1\)'
  [foreign_takeback]='assertion violated \(+granted_to==1\)&&\(opened_by==\(1<<_pid\)\)\) \(at'
  [count_left_over]='assertion violated.*busy==0|invalid end state'
  [ticket_ahead]='assertion violated.*late&'
  [spare_ticket]='assertion violated.*after_mark&'
  [grant_bound]='assertion violated.*grant_woken'
  [readers_asleep]='assertion violated.*queue_r!=0'
  [writers_asleep]='assertion violated.*queue_x!=0'
  [drainer_asleep]='assertion violated.*queue_d!=0'
  [room_asleep]='assertion violated.*queue_f!=0'
  [lost_wakeup]='assertion violated.*queue_[rxdf]!=0|invalid end state'
  [hang]='invalid end state'
  [unasked_handover]='assertion violated.*starved_w'
  [held_with_readers]='assertion violated \(word==8\)'
  [starved]='acceptance cycle'
)

# Per broken variant: each check it must fail (safety, or a progress
# property) with the outcome expected, or pass; and where it runs, if not in
# 1r2w and 1r2w_spurious.
variants=(wake_one_reader blind_wait count_first no_writer_wake no_drain_wake uncounted_drain
          split_entry split_claim writer_backs_off blind_handover offer_after_wake stale_offer
          unasked_handover sw_never_lowered shared_slot_no_writer_wake tickets_first
          wake_before_store no_takeback takeback_ignores_wake takeback_unregistered clear_before_takeback
          give_up_keeps_grant unslept_ticket one_look open_ignores_taking counts_never_lowered unrlock_borrows full_wraps full_no_wake
          fallback_wake_one turn_not_taken_back turn_look_first turn_not_taken turn_stored_back turn_uncounted
          turn_taken_unlooked grant_stored)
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
  [blind_handover]="safety:hang handover_ends:starved"
  [offer_after_wake]="safety:hang handover_ends:starved"
  [stale_offer]="safety:unheld_handover"
  [unasked_handover]="safety:unasked_handover"
  [sw_never_lowered]="safety:unasked_handover"
  [shared_slot_no_writer_wake]="safety:writers_asleep writers_get_mark:starved"
  [tickets_first]="safety:uncounted_ticket"
  [wake_before_store]="safety:hang readers_get_in:starved"
  [no_takeback]="safety:count_left_over writer_gets_in:starved"
  [takeback_ignores_wake]="safety:grant_bound"
  [takeback_unregistered]="safety:foreign_takeback"
  [clear_before_takeback]="safety:spare_ticket"
  [give_up_keeps_grant]="safety:count_left_over grant_ends:starved"
  [unslept_ticket]="safety:grant_bound"
  [one_look]="safety:uncounted_ticket"
  [open_ignores_taking]="safety:uncounted_ticket"
  [counts_never_lowered]="safety:lost_wakeup writer_gets_in:starved"
  [unrlock_borrows]="safety:two_mark_holders"
  [full_wraps]="safety:miscount"
  [full_no_wake]="safety:room_asleep"
  [fallback_wake_one]="safety:lost_wakeup writer_gets_in:starved"
  [turn_not_taken_back]="safety:hang turn_ends:starved"
  [turn_look_first]="safety:hang turn_ends:starved"
  [turn_not_taken]="safety:hang turn_ends:starved"
  [turn_stored_back]="safety:two_mark_holders"
  [turn_uncounted]="safety:held_with_readers"
  [turn_taken_unlooked]="safety:held_with_readers"
  [grant_stored]="safety:held_with_readers"
)
declare -A variant_configurations=(
  [wake_one_reader]="2r1w 2r1w_spurious"
  [takeback_ignores_wake]="1r1w_bound 1r1w_bound_spurious"
  [clear_before_takeback]="1r2w_shared_spurious"
  [give_up_keeps_grant]="1r2w_shared 2r1w_shared"
  [unslept_ticket]="2r1w_bound 2r1w_bound_spurious"
  [one_look]="1r2w_shared 2r1w_shared"
  [open_ignores_taking]="1r2w_shared 2r1w_shared"
  [full_wraps]="3r1w_full 3r1w_full_spurious"
  [full_no_wake]="3r1w_full 3r1w_full_spurious"
  [fallback_wake_one]="1r2w_fallback 1r2w_fallback_spurious"
  [turn_taken_unlooked]="2r1w 2r1w_spurious"
  [grant_stored]="1r3w 2r2w_spurious"
)

usage() {
  echo "usage: $0 [CONFIGURATION [CHECK] | broken VARIANT | --list]" >&2
  echo "configurations: ${configurations[*]}" >&2
  echo "variants: ${variants[*]}" >&2
  exit 2
}

if [[ ${1-} == --list ]]; then
  for config in "${configurations[@]}"; do
    for check in ${checks[$config]}; do echo "$config $check"; done
  done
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
# properties (never claims, weak fairness with room for every process),
# unless the one built last is that one; compiled quickly, not optimised,
# while fails_fast is set.
build() {
  local kind=$1 config=$2
  shift 2
  [[ $built == "$kind $config $* ${fails_fast-}" ]] && return
  # shellcheck disable=SC2206  # lists of options
  local flags=(${verifier[$config]-$exhaustive_verifier}) model_defines=(${defines[$config]})
  # shellcheck disable=SC2206
  [[ $kind != safety && ${verifier[$config]-} == "$compact_verifier" ]] && flags=($exhaustive_verifier)
  # shellcheck disable=SC2206
  [[ -n ${fails_fast-} && -z ${verifier[$config]+x} ]] && flags=($variant_verifier)
  if [[ $kind == safety ]]; then
    flags+=(-DSAFETY -DNOCLAIM)
  else
    flags+=(-DNFAIR=3)
  fi
  (
    cd "$work"
    rm -f pan pan.* ./*.trail _spin_nvr.tmp
    "$spin" "${model_defines[@]}" "$@" -a "$model" >spin.out
    "$cc" "${flags[@]}" -o pan pan.c
  ) || { echo "ERROR  cannot build the verifier for $config $*"; cat "$work/spin.out"; exit 1; }
  built="$kind $config $* ${fails_fast-}"
}

# search CHECK CONFIGURATION [PAN_OPTION...]: runs pan for safety or one
# progress property; its report in $work/pan.out. Returns 0 if pan found no
# error.
search() {
  local check=$1 config=$2
  shift 2
  # shellcheck disable=SC2206  # a list of options
  local options=(${search_options[$config]-$default_search} "$@")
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
  printf '%-7s %-60s %10s states stored %8s s%s\n' "$verdict" "$*" \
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

check_configuration() {  # configuration [check]
  local config=$1 check
  for check in ${2-${checks[$config]}}; do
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
  for config in ${variant_configurations[$variant]-1r2w 1r2w_spurious}; do
    for item in ${expected[$variant]}; do
      check=${item%%:*} want=${item#*:}
      # A progress property must fail by itself: assertions ignored (-A).
      pan_options=()
      [[ $check == safety ]] || pan_options=(-A)
      fails_fast=1
      [[ $want == pass ]] && fails_fast=""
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
    [[ ($# == 1 || $# == 2) && -n ${defines[$1]+x} ]] || usage
    [[ $# == 1 || " ${checks[$1]} " == *" $2 "* ]] || usage
    check_configuration "$@"
    ;;
esac

if ((failures)); then
  echo "lock model check $*: $failures unexpected outcome(s)"
  exit 1
fi
echo "lock model check $*: as expected"
