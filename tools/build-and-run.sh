#!/usr/bin/env bash
# Sets up the machine, builds the deliverables and the benchmarks (Release), installs the plug-ins
# for the current user and starts the standalone program. Arguments are passed on to the program.
# The benchmarks are compiled here rather than in the test command, which would otherwise compile
# the whole engine a third time only to check that they build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export CCACHE_BASEDIR="$PWD"
export CC=clang-14 CXX=clang++-14
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTROPE_TESTS=OFF -DVANTROPE_BENCH=ON
ninja -C build/release vantrope_deliverables vantrope_benchmarks

plugins="$PWD/build/release/plugins"

# Replaces an installed copy as a whole: a bundle left over from an older build must not keep
# files the new one no longer has.
install_copy() { # what, into folder
  local name target
  name=$(basename "$1")
  target="$2/$name"
  mkdir -p "$2"
  rm -rf "$target.new"
  cp -R "$1" "$target.new"
  rm -rf "$target"
  mv "$target.new" "$target"
  echo "installed $target"
}

install_copy "$plugins/Vantrope.vst3" "$HOME/.vst3"
install_copy "$plugins/Vantrope MIDI.vst3" "$HOME/.vst3"
install_copy "$plugins/Vantrope.clap" "$HOME/.clap"
install_copy "$plugins/Vantrope MIDI.clap" "$HOME/.clap"

exec "$plugins/Vantrope" "$@"
