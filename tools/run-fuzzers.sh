#!/usr/bin/env bash
# Runs every libFuzzer target in a folder for a few seconds on its corpus
# (tests/fuzz/corpus/<target>); any crash or sanitizer report fails the run.
set -euo pipefail
bin_dir=$1
seconds=${2:-5}
corpus_root="$(cd "$(dirname "$0")/.." && pwd)/tests/fuzz/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets=()
for f in "$bin_dir"/*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $bin_dir"
  exit 0
fi

run_one() {
  local target=$1 seconds=$2 corpus_root=$3 work=$4
  local name; name=$(basename "$target")
  local corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "$corpus_root/$name" ] && cp -r "$corpus_root/$name/." "$corpus/"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$work/$name-" \
       "$corpus" > "$work/$name.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -c . "$work/$name.log") log lines)"
  else
    echo "fuzz: $name FAILED"; tail -n 60 "$work/$name.log"; return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$corpus_root" "$work"
echo "fuzz: ${#targets[@]} targets passed"
