#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer and the sanitizers (when its
# build is missing or stale), writes its seed corpus and runs it for the given
# number of seconds. Exits non-zero on any finding; the reproducer is left in
# build-fuzz/artifacts/.
#   fuzz/run.sh input_fuzz 60
set -euo pipefail
target=${1:?usage: fuzz/run.sh <target> <seconds>}
seconds=${2:?usage: fuzz/run.sh <target> <seconds>}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUELVANES_FUZZ_BUILD:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQUELVANES_FUZZ=ON -DQUELVANES_TESTS=OFF -DQUELVANES_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
corpus_writer="make_${target%_fuzz}_corpus"
build_targets=("$target")
[ -f "$root/fuzz/$corpus_writer.cpp" ] && build_targets+=("$corpus_writer")
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

corpus="$build/corpus/$target"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"
if [ -x "$build/$corpus_writer" ]; then
  "$build/$corpus_writer" "$corpus"
fi

# libFuzzer exits non-zero on a crash, a sanitizer report, a leak or a timeout.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
"$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/$target-" "$corpus"
