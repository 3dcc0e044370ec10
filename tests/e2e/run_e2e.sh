#!/usr/bin/env bash
# Runs a file of end-to-end cases in namespaces of its own, where they can be made (as root, where
# the root is a mount point): a mount namespace, so that what the cases bind over system files is
# seen by nothing else on the machine, and a process namespace, so that they see no program
# outside it (Orca will not start while it sees another Orca of the same user) and so that
# everything they start ends with them: the kernel ends the namespace when its first process
# ends, however that ends. Where they cannot be made, the cases that need them say why.
# Usage: run_e2e.sh SCRIPT.py PATH/TO/clockwatch TESTGROUP
set -euo pipefail
namespaces=(--mount --propagation private --pid --fork --kill-child --mount-proc)
if [[ -z ${CLOCKWATCH_E2E_NAMESPACES:-} ]]; then
  if why=$(unshare "${namespaces[@]}" true 2>&1); then
    export CLOCKWATCH_E2E_NAMESPACES=1
    # unshare holds SIGTERM and SIGINT back from the namespace; killed, it ends the namespace,
    # and it is killed when this script ends, however that ends.
    setpriv --pdeathsig KILL unshare "${namespaces[@]}" bash "${BASH_SOURCE[0]}" "$@" &
    trap 'kill -KILL $!' TERM INT
    wait $! || exit $?
    exit 0
  fi
  export CLOCKWATCH_E2E_NO_NAMESPACES="no namespaces of its own: ${why:-unshare failed}"
else
  # Shared memory of the cases' own, gone with the namespace: what libfaketime, PipeWire and the
  # compositors leave there when they are killed stays with them.
  mount -t tmpfs -o mode=1777,nosuid,nodev clockwatch-shm /dev/shm
fi
script=$1
shift
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/$script" "$@"
