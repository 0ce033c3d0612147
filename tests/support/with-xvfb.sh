#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. The server picks a free display itself
# (-displayfd), so that several of these can start at once, as parallel test shards do.
# -noreset: the server must not reset between tests, when no client is connected.
# VANTROPE_XVFB_ARGS adds server arguments, e.g. "-extension GLX" for a display without GLX.
set -euo pipefail
displays=$(mktemp)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$displays"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp ${VANTROPE_XVFB_ARGS:-} 3> "$displays" 2>/dev/null &
server=$!
for _ in $(seq 1 100); do
  [ -s "$displays" ] && break
  sleep 0.05
done
[ -s "$displays" ] || { echo "with-xvfb: the virtual X server did not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$displays")" "$@"
