#!/bin/bash
# Packing time with more threads: tarnwick create at one level with each
# thread count, alternating round after round, on the corpus of
# bench/compression_bench.sh (made first with its --corpus-only, unless
# --corpus names another folder). Prints each round, the medians, their
# ratio to the first count, the load average before and after, and stops
# with an error when two counts give different bytes.
#
#   bench/threads_bench.sh [--corpus DIR] [--level 9] [--threads "1 2"] [--rounds 3]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${TARNWICK_BENCH_DIR:-$root/build/compression-bench}"
corpus=""
level=9
counts="1 2"
rounds=3
while (($#)); do
  case "$1" in
    --corpus) corpus="$2"; shift ;;
    --level) level="$2"; shift ;;
    --threads) counts="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    *) echo "usage: $0 [--corpus DIR] [--level 9] [--threads \"1 2\"] [--rounds 3]" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z "$corpus" ]]; then
  "$root/bench/compression_bench.sh" --corpus-only
  corpus="$work/corpus"
fi
corpus="$(cd "$corpus" && pwd)"

build="$root/build/threads-bench-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target tarnwick >/dev/null
tarnwick="$build/packer/tarnwick"
out="$build/out"
mkdir -p "$out"

echo "corpus: $corpus ($(find "$corpus" -type f | wc -l) files, $(du -sb "$corpus" | cut -f1) bytes), -$level"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Reading a file may move its access time, which is stored: one run
# first, so that every timed run sees the same times.
(cd "$(dirname "$corpus")" && "$tarnwick" create -q -1 --stub none -o "$out/settle.twk" "$(basename "$corpus")")
declare -A times
for ((round = 1; round <= rounds; ++round)); do
  # Each round starts with another count, so that no count always runs first.
  ordered=($counts)
  shift_by=$(((round - 1) % ${#ordered[@]}))
  ordered=("${ordered[@]:shift_by}" "${ordered[@]:0:shift_by}")
  for n in "${ordered[@]}"; do
    start=$(date +%s.%N)
    (cd "$(dirname "$corpus")" && "$tarnwick" create -q -$level -T "$n" --stub none -o "$out/t$n.twk" "$(basename "$corpus")")
    end=$(date +%s.%N)
    t=$(echo "$start $end" | awk '{printf "%.2f", $2 - $1}')
    times[$n]+="$t "
    echo "round $round: -T $n  $t s  $(stat -c %s "$out/t$n.twk") bytes"
  done
  first=""
  for n in $counts; do
    if [[ -z "$first" ]]; then first=$n; continue; fi
    cmp -s "$out/t$first.twk" "$out/t$n.twk" || { echo "-T $n DIFFERS FROM -T $first"; exit 1; }
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
base=""
for n in $counts; do
  m=$(echo "${times[$n]}" | median)
  [[ -z "$base" ]] && base=$m
  printf -- '-T %-3s median %7.2f s  %.3f x -T %s  (runs: %s)\n' "$n" "$m" "$(echo "$m $base" | awk '{print $1 / $2}')" \
    "${counts%% *}" "${times[$n]% }"
done
echo "same bytes for every count"
