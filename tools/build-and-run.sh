#!/usr/bin/env bash
# Sets up the machine and builds Vantrope. The engine is built as a library for
# now; the standalone program and the plug-ins are not part of the build yet,
# so there is nothing to start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTROPE_TESTS=OFF -DVANTROPE_BENCH=ON
ninja -C build/release
echo "Built the engine and the benchmarks in build/release. The standalone program is not built yet."
