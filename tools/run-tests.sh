#!/usr/bin/env bash
# Sets up the machine, builds the test configurations and runs every test:
# the unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and the threaded ones again under ThreadSanitizer,
# and each libFuzzer target briefly on its corpus. The benchmarks are built by tools/build-and-run.sh.
# Prints how long each phase took, so that a slow phase shows in every log.
set -euo pipefail
cd "$(dirname "$0")/.."

phase_names=()
phase_seconds=()
phase_start=$SECONDS
current_phase=""

begin_phase() {
  end_phase
  current_phase=$1
  phase_start=$SECONDS
  echo "== $1"
}

end_phase() {
  if [ -n "$current_phase" ]; then
    phase_names+=("$current_phase")
    phase_seconds+=($((SECONDS - phase_start)))
    current_phase=""
  fi
}

print_phases() {
  local status=$?
  [ -n "$current_phase" ] && current_phase="$current_phase (stopped)"
  end_phase
  echo "== phase times"
  for i in "${!phase_names[@]}"; do
    printf '   %-42s %4dm %02ds\n' "${phase_names[$i]}" $((phase_seconds[i] / 60)) $((phase_seconds[i] % 60))
  done
  printf '   %-42s %4dm %02ds\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
  return $status
}
trap print_phases EXIT

begin_phase "setup"
bash scripts/setup.sh

begin_phase "floors: no include climbs to a floor above its own"
python3 tools/check-floors.py

jobs=$(nproc)
export CCACHE_BASEDIR="$PWD"
export CC=clang-14 CXX=clang++-14

configure() { # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
}

mkdir -p build
begin_phase "build: ASan + UBSan, fuzz targets"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTROPE_SANITIZE=address -DVANTROPE_FUZZ=ON -DVANTROPE_BENCH=OFF
ninja -C build/asan

begin_phase "build: ThreadSanitizer"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTROPE_SANITIZE=thread
ninja -C build/tsan

begin_phase "fuzz targets on their corpora"
bash tools/run-fuzzers.sh build/asan/tests/fuzz "${FUZZ_SECONDS:-5}"

begin_phase "tests: ASan + UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600)

begin_phase "tests: ThreadSanitizer"
# GLib, libnice, usrsctp and OpenSSL are not instrumented; the file says which reports are theirs.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
(cd build/tsan && ctest --output-on-failure -j "$jobs" --timeout 600)
end_phase
