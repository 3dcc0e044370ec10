#!/bin/sh
# Runs a command as where tracefs is not mounted (a container's bare /sys, a minimal root): in a
# mount namespace of its own, with every tracefs mount taken away. Skipped (77) where no such
# namespace can be made, except on a CI machine (CI=true), which is meant to make one.
# Usage: without_tracefs.sh COMMAND [ARG...]
if ! reason=$(unshare --mount --propagation private true 2>&1); then
  echo "without_tracefs: no mount namespace of its own can be made: $reason" >&2
  [ "$CI" = true ] && exit 1
  exit 77
fi
exec unshare --mount --propagation private sh -c '
  for mount in $(awk "\$3 == \"tracefs\" { print \$2 }" /proc/self/mounts | sort -r); do
    umount "$mount" || exit 1
  done
  exec "$@"' sh "$@"
