#!/usr/bin/env bash
# Peak memory of the analysis and of the apply pass for a 10 MB and a 1 GB
# input. Both passes stream the samples in blocks, so neither figure may grow
# with the file: the two sizes must agree within a few hundred KiB. Prints the
# figures; exits 1 when a pass is not flat. Not one of the tests (it writes
# about 2 GB and takes a while).
#   bench/memory_flat.sh [path/to/quelvanes]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tolerance_kib=${QUELVANES_MEMORY_TOLERANCE_KIB:-512}

binary=${1:-}
if [ -z "$binary" ]; then
  build=$root/build-memory
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELVANES_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target quelvanes >/dev/null
  binary=$build/quelvanes
fi
if [ ! -x /usr/bin/time ]; then
  echo "== installing time"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quelvanes-memory-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Little-endian integers as raw bytes.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# 16-bit stereo at 44100 Hz with a gain chunk of 0.5, so that an undo run
# (the apply pass alone, no analysis) rewrites it; the samples are noise.
make_wav() {
  local path=$1 data_bytes=$2
  {
    printf 'RIFF'; le32 $((4 + 24 + 16 + 8 + data_bytes)); printf 'WAVE'
    printf 'fmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
    printf 'gain'; le32 8; printf '\x00\x00\x00\x00\x00\x00\xe0\x3f'
    printf 'data'; le32 "$data_bytes"
    head -c "$data_bytes" /dev/urandom
  } >"$path"
}

# Maximum resident set size of one run, in KiB.
peak_kib() {
  /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time.txt"
}

declare -A analysis apply
sizes=(10M 1G)
for size in "${sizes[@]}"; do
  case $size in
    10M) bytes=$((10 * 1000 * 1000)) ;;
    1G) bytes=$((1000 * 1000 * 1000)) ;;
  esac
  file=$scratch/input-$size.wav
  make_wav "$file" "$bytes"
  analysis[$size]=$(peak_kib "$binary" --force "$file")
  apply[$size]=$(peak_kib "$binary" --undo-gain "$file")
  rm -f "$file"
done

printf '%-12s %16s %16s\n' "input" "analysis (KiB)" "apply (KiB)"
for size in "${sizes[@]}"; do
  printf '%-12s %16s %16s\n' "$size" "${analysis[$size]}" "${apply[$size]}"
done
analysis_growth=$((analysis[1G] - analysis[10M]))
apply_growth=$((apply[1G] - apply[10M]))
printf '%-12s %16s %16s\n' "growth" "$analysis_growth" "$apply_growth"

status=0
for growth in "$analysis_growth" "$apply_growth"; do
  if [ "${growth#-}" -gt "$tolerance_kib" ]; then status=1; fi
done
if [ $status -eq 0 ]; then
  echo "flat: both passes within $tolerance_kib KiB from 10 MB to 1 GB"
else
  echo "NOT flat: a pass grew by more than $tolerance_kib KiB from 10 MB to 1 GB"
fi
exit $status
