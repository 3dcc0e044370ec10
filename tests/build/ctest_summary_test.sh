#!/usr/bin/env bash
# Checks .ci/fresh-root's reading of the suite's output: it passes two whole runs, and fails where a
# test was skipped or not run, where a run failed, and where a run is missing.
# Usage: ctest_summary_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1 scratch=$2

# One ctest run's output: its summary line, then the tests that did not run, if any.
run() {
  local summary=$1
  shift
  printf '    Start 1: logic_test\n1/40 Test  #1: logic_test ....   Passed    0.02 sec\n\n'
  printf '%s\n\nTotal Test time (real) =  95.12 sec\n' "$summary"
  if (($# > 0)); then
    printf '\nThe following tests did not run:\n'
    printf '\t%s\n' "$@"
  fi
}
whole="100% tests passed, 0 tests failed out of 40"

# case name | what the log holds (a shell command) | whether fresh-root passes it
cases=(
  "both runs whole|run '$whole'; run '$whole'|pass"
  "a test skipped|run '$whole'; run '$whole' ' 12 - e2e_ZoneTest (Skipped)'|fail"
  "a test not run|run '$whole' ' 3 - bench_smoke (Not Run)'; run '$whole'|fail"
  "a test disabled|run '$whole'; run '$whole' ' 7 - startup_trace_smoke (Disabled)'|fail"
  "a run failed|run '$whole'; run '95% tests passed, 2 tests failed out of 40'|fail"
  "one run only|run '$whole'|fail"
)

# shellcheck source=../../.ci/fresh-root
source "$source_dir/.ci/fresh-root"
mkdir -p "$scratch"
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r name log expect <<<"$case"
  eval "$log" >"$scratch/ctest.log"
  if check_ctest_summaries "$scratch/ctest.log" 2>"$scratch/said"; then got=pass; else got=fail; fi
  if [[ $got != "$expect" ]]; then
    echo "FAIL: $name: fresh-root would $got it, not $expect it; it said: $(<"$scratch/said")" >&2
    failed=1
  elif [[ $got == fail && ! -s $scratch/said ]]; then
    echo "FAIL: $name: fresh-root fails it without saying why" >&2
    failed=1
  fi
done
exit "$failed"
