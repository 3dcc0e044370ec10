#!/usr/bin/env bash
# Runs end-to-end cases in a D-Bus session of their own, with a private runtime folder, so that
# the accessibility bus of one run never meets another's when tests run side by side. Where a
# namespace can be made (as root), --private-mounts gives the cases a mount namespace of their own,
# so that what they bind over system files is seen by nothing else on the machine, and
# --private-pids a process namespace of their own, so that they see no program outside it (Orca
# will not start while it sees another Orca of the same user).
# Usage: run_e2e.sh [--private-mounts] [--private-pids] SCRIPT.py PATH/TO/clockwatch TESTGROUP
set -euo pipefail
namespaces=()
while [[ ${1:-} == --private-* ]]; do
  case $1 in
    --private-mounts) namespaces+=(--mount --propagation private) ;;
    --private-pids) namespaces+=(--pid --fork --mount-proc) ;;
    *) echo "run_e2e.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if ((${#namespaces[@]} > 0)) && [[ -z ${CLOCKWATCH_E2E_NAMESPACES:-} ]] &&
  unshare "${namespaces[@]}" true 2>/dev/null; then
  export CLOCKWATCH_E2E_NAMESPACES=1
  exec unshare "${namespaces[@]}" bash "${BASH_SOURCE[0]}" "$@"
fi
runtime=$(mktemp -d -t clockwatch-e2e-XXXXXX)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
script=$1
shift
dbus-run-session -- /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/$script" "$@"
