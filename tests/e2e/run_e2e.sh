#!/usr/bin/env bash
# Runs end-to-end cases in a D-Bus session of their own, with a private runtime folder, so that
# the accessibility bus of one run never meets another's when tests run side by side.
# Usage: run_e2e.sh PATH/TO/clockwatch TESTGROUP
set -euo pipefail
runtime=$(mktemp -d -t clockwatch-e2e-XXXXXX)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
dbus-run-session -- /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/clockwatch_e2e.py" "$@"
