#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface up. The
# loopback build's origins are fixed ports on 127.0.0.1-4, so e2e runs that share a network
# (two test processes, two checkouts) would collide; each gets its own loopback instead.
exec unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' isolated "$@"
