#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers in build-fuzz/ and runs
# each for a bounded time on a copy of its seed corpus.
# Usage: tests/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
#   default 5 s (KVO_FUZZ_SECONDS also sets it), every target of tests/fuzz/CMakeLists.txt.
# The corpus grows in build-fuzz/corpus/<target> and is kept between runs;
# findings are written to build-fuzz/crash-<target>-*. A long campaign:
# docs/development.md.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-${KVO_FUZZ_SECONDS:-5}}"
shift || true
jobs="$(nproc 2>/dev/null || echo 2)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVO_BUILD_FUZZ=ON -DKVO_BUILD_UI=OFF -DKVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_all

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets <"$build/tests/fuzz/targets.txt"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
rc=0
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/tests/fuzz/seeds/$target" ] && seeds=("$root/tests/fuzz/seeds/$target")
  echo "fuzz_$target: ${seconds} s"
  # -timeout: one input running 10 s is a hang; findings go to build-fuzz/
  if ! "$build/tests/fuzz/fuzz_$target" "$corpus" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$build/crash-$target-" -print_final_stats=0 >"$build/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target FAILED; see $build/fuzz_$target.log" >&2
    tail -40 "$build/fuzz_$target.log" >&2
    rc=1
  fi
done
exit $rc
