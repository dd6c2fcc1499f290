#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface up. The
# loopback build's origins are fixed ports on 127.0.0.1-4, so e2e runs that share a network
# (two test processes, two checkouts) would collide; each gets its own loopback instead.
#
# The X socket folder is private too. Xvfb picks its display number by its abstract socket,
# which each network namespace has afresh, so every test's server is :0 and they would replace
# one another's /tmp/.X11-unix/X0; the web engine's sandboxed process reaches the display only
# through that file. So is the folder where Xvfb compiles its keymap, server-<display>.xkm:
# servers that share the number would remove one another's keymap and fail to start.
exec unshare --map-root-user --net --mount sh -c '
  ip link set lo up && mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 x11 /tmp/.X11-unix &&
  mount -t tmpfs -o mode=755 xkb /var/lib/xkb &&
  exec "$@"' isolated "$@"
