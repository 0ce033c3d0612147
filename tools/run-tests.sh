#!/usr/bin/env bash
# Sets up the machine, builds the test configurations and runs every test:
# the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and again under ThreadSanitizer,
# each libFuzzer target briefly on its corpus, and a check that the benchmarks build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== floors: no include climbs to a floor above its own"
python3 tools/check-floors.py

jobs=$(nproc)
export CCACHE_BASEDIR="$PWD"
export CC=clang-14 CXX=clang++-14

configure() { # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
}

mkdir -p build
echo "== build: ASan + UBSan"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTROPE_SANITIZE=address -DVANTROPE_FUZZ=ON
ninja -C build/asan

echo "== build: ThreadSanitizer"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTROPE_SANITIZE=thread
ninja -C build/tsan

echo "== benchmarks: build only (figures come from running them by hand)"
configure build/release -DCMAKE_BUILD_TYPE=Release -DVANTROPE_TESTS=OFF -DVANTROPE_BENCH=ON
ninja -C build/release

echo "== fuzz targets on their corpora"
bash tools/run-fuzzers.sh build/asan/tests/fuzz "${FUZZ_SECONDS:-5}"

echo "== tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== tests under ThreadSanitizer"
# GLib, libnice, usrsctp and OpenSSL are not instrumented; the file says which reports are theirs.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
(cd build/tsan && ctest --output-on-failure -j "$jobs" --timeout 600)
