#!/bin/sh
# Runs a privileged-update e2e test: as real root (CI's user), in a mount and network namespace
# of its own with only the loopback interface up, so that the test may put its pkexec stand-in at
# /usr/bin/pkexec for itself alone. Elsewhere (a developer's own user) the test is skipped.
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the privileged update tests run as root (they switch to a test user)"
  exit 77
fi
# The X socket and keymap folders are private as well, for the reasons
# tests/e2e/isolated.sh gives.
exec unshare --mount --propagation private --net sh -c '
  ip link set lo up && mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 x11 /tmp/.X11-unix &&
  mount -t tmpfs -o mode=755 xkb /var/lib/xkb &&
  exec "$@"' privileged "$@"
