#!/usr/bin/env bash
# Runs end-to-end cases in a D-Bus session of their own, with a private runtime folder, so that
# the accessibility bus of one run never meets another's when tests run side by side. With
# --private-mounts the cases also get a mount namespace of their own where one can be made (as
# root), so that what they bind over system files is seen by nothing else on the machine.
# Usage: run_e2e.sh [--private-mounts] SCRIPT.py PATH/TO/clockwatch TESTGROUP
set -euo pipefail
if [[ ${1:-} == --private-mounts ]]; then
  shift
  if [[ -z ${CLOCKWATCH_E2E_PRIVATE_MOUNTS:-} ]] && unshare --mount --propagation private true \
    2>/dev/null; then
    export CLOCKWATCH_E2E_PRIVATE_MOUNTS=1
    exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}" "$@"
  fi
fi
runtime=$(mktemp -d -t clockwatch-e2e-XXXXXX)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
script=$1
shift
dbus-run-session -- /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/$script" "$@"
