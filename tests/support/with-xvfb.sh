#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, on a free display, so that several of these can
# start at once, as parallel test shards do. Never display 0: JUCE falls back to ":0.0" when DISPLAY
# is unset, so the headless tests running beside this one would connect to it and lose their
# connection when it stops.
# -noreset: the server must not reset between tests, when no client is connected.
# VANTROPE_XVFB_ARGS: further server options, such as "-extension GLX" for a display without OpenGL.
set -euo pipefail
displays=$(mktemp)
server=
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$displays"' EXIT
first=$((100 + $$ % 800))
for display in $(seq "$first" $((first + 40))); do
  # With a display given, -displayfd writes it once the server accepts connections; a server whose
  # display is taken ends at once.
  Xvfb ":$display" -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp ${VANTROPE_XVFB_ARGS:-} 3> "$displays" 2>/dev/null &
  server=$!
  for _ in $(seq 1 200); do
    [ -s "$displays" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$displays" ] && break
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
done
[ -s "$displays" ] || { echo "with-xvfb: no virtual X server started" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$displays")" "$@"
