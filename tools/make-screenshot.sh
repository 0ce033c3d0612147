#!/usr/bin/env bash
# Makes docs/screenshot.png again: two standalone programs, each on a virtual display and a JACK
# dummy server of its own, pair by pasted links on loopback and hear each other; the host's
# screen is kept once it has come to rest. Needs the test build (bash tools/run-tests.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/asan}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no test build in $build: run bash tools/run-tests.sh first, or name the build folder" >&2
  exit 1
fi

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
(cd "$build" && VANTROPE_SHOTS_DIR="$shots" ctest -R StandalonePairingTest --output-on-failure)
mkdir -p docs
cp "$shots/standalone-paired-host.png" docs/screenshot.png
echo "docs/screenshot.png made"
