#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while, all side by
# side; fails when any of them finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${FUZZ_SECONDS:-20}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_FUZZ=ON -DVD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target fuzz_all
shopt -s nullglob
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=() names=()
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=fuzz/corpus/${name#fuzz_}
  work="$logs/$name.corpus"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  (cd "$logs" && exec "$OLDPWD/$f" -max_total_time="$secs" -print_final_stats=0 "$work" >"$logs/$name.log" 2>&1) &
  pids+=($!) names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "-- ${names[$i]} for ${secs}s: $(tail -n 1 "$logs/${names[$i]}.log")"
  else
    echo "-- ${names[$i]} FAILED:"
    tail -n 40 "$logs/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
