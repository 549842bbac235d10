#!/bin/bash
# Peak memory of tarnwick create on one large file: 400 MB of real,
# compressible bytes (the corpus of bench/compression_bench.sh as one tar,
# repeated: executables, shared libraries, headers and documentation, the
# way a disk image holds them), packed at each level with each thread
# count. Peak resident set size and wall time come from /usr/bin/time -v;
# every archive is tested, and two thread counts must give the same bytes.
#
#   bench/memory_bench.sh [--size BYTES] [--levels "6 9"] [--threads "1 2"]
#                         [--mixed] [--against REV] [--keep]
#
# --threads takes numbers and "default" (no -T: the machine's cores).
# --mixed also packs the large file beside the corpus, so that the other
# threads' records wait behind it while it is compressed. --against REV
# builds git revision REV too and measures its packer on the same inputs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${TARNWICK_BENCH_DIR:-$root/build/compression-bench}"
size=400000000
levels="6 9"
counts="1 2"
mixed=0
against=""
keep=0
usage() {
  echo "usage: $0 [--size BYTES] [--levels \"6 9\"] [--threads \"1 2\"] [--mixed] [--against REV] [--keep]" >&2
  exit 2
}
while (($#)); do
  case "$1" in
    --size) (($# >= 2)) || usage; size="$2"; shift ;;
    --levels) (($# >= 2)) || usage; levels="$2"; shift ;;
    --threads) (($# >= 2)) || usage; counts="$2"; shift ;;
    --mixed) mixed=1 ;;
    --against) (($# >= 2)) || usage; against="$2"; shift ;;
    --keep) keep=1 ;;
    *) usage ;;
  esac
  shift
done
[[ "$size" =~ ^[1-9][0-9]*$ ]] || usage
for level in $levels; do [[ "$level" =~ ^[1-9]$ ]] || usage; done
for n in $counts; do [[ "$n" =~ ^[1-9][0-9]*$ || "$n" == default ]] || usage; done

source "$root/scripts/ensure_packages.sh"
ensure_packages time

# --- the packers -------------------------------------------------------------
build="$root/build/memory-bench-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target tarnwick >/dev/null
packers=("$build/packer/tarnwick")
names=("this tree")
if [[ -n "$against" ]]; then
  other="$root/build/memory-bench-against"
  rm -rf "$other"
  git -C "$root" worktree prune
  git -C "$root" worktree add --detach -f "$other/src" "$against" >/dev/null
  cmake -S "$other/src" -B "$other/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF >/dev/null
  cmake --build "$other/build" -j2 --target tarnwick >/dev/null
  packers+=("$other/build/packer/tarnwick")
  names+=("$against ($(git -C "$root" rev-parse --short "$against"))")
fi

# --- inputs --------------------------------------------------------------------
"$root/bench/compression_bench.sh" --corpus-only
corpus="$work/corpus"
inputs="$work/memory"
rm -rf "$inputs"
mkdir -p "$inputs/large" "$inputs/mixed"
# The tar is made the same way every time (names sorted, fixed owners and
# times), so the same corpus gives the same large file.
tar -C "$work" -cf "$inputs/corpus.tar" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime='2024-01-01 00:00:00 UTC' corpus
large="$inputs/large/image.bin"
copies=$(( (size + $(stat -c %s "$inputs/corpus.tar") - 1) / $(stat -c %s "$inputs/corpus.tar") ))
for ((i = 0; i < copies; ++i)); do cat "$inputs/corpus.tar"; done 2>/dev/null | head -c "$size" >"$large" || true
rm -f "$inputs/corpus.tar"
[[ $(stat -c %s "$large") -eq $size ]] || { echo "could not make the $size-byte file" >&2; exit 1; }
touch -d '2024-01-01 00:00:00 UTC' "$large"
if ((mixed)); then
  ln "$large" "$inputs/mixed/image.bin"
  cp -a "$corpus" "$inputs/mixed/corpus"
fi
echo "large file: $size bytes, sha256 $(sha256sum "$large" | cut -d' ' -f1)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- runs ----------------------------------------------------------------------
out="$build/out"
mkdir -p "$out"
status=0
# One create under /usr/bin/time -v: prints a row, leaves the archive in $2.
measure() {
  local packer="$1" archive="$2" level="$3" n="$4" what="$5" label="$6"
  local threads=()
  [[ "$n" == default ]] || threads=(-T "$n")
  local report
  report=$(cd "$inputs/$what" && /usr/bin/time -v "$packer" create -q -"$level" "${threads[@]}" --stub none \
    -o "$archive" . 2>&1 >/dev/null)
  local rss wall cpu
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' <<<"$report")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' <<<"$report")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.1f", s}' <<<"$report")
  printf '%-24s %-6s -%s  -T %-8s %9s MiB  %9s wall  %8s s cpu  %12s bytes\n' "$label" "$what" "$level" "$n" \
    "$rss" "$wall" "$cpu" "$(stat -c %s "$archive")"
}
sets=(large)
((mixed)) && sets+=(mixed)
for what in "${sets[@]}"; do
  for level in $levels; do
    first=()
    for n in $counts; do
      for i in "${!packers[@]}"; do
        archive="$out/$what-$level-$n-$i.twk"
        measure "${packers[$i]}" "$archive" "$level" "$n" "$what" "${names[$i]}"
        # Each packer's first archive is tested; the others must be the
        # same bytes.
        if [[ -z "${first[$i]:-}" ]]; then
          first[$i]="$archive"
          if ! "${packers[0]}" test "$archive" >/dev/null; then
            echo "  $archive DOES NOT TEST CLEAN"
            status=1
          fi
        elif ! cmp -s "${first[$i]}" "$archive"; then
          echo "  $archive DIFFERS from ${first[$i]}"
          status=1
        fi
      done
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
((keep)) || rm -rf "$inputs" "$out"
exit $status
