#!/bin/bash
# Expansion speed against the peers, on a fixed corpus: by default that of
# bench/compression_bench.sh (real executables, shared libraries, headers and
# documentation, about 171 MB in about 4,000 files); with --corpus windows the
# Windows DLLs and programs that Debian's wine packages install (libwine's
# x86_64-windows and i386-windows folders), those of at most 1 MiB each
# (about 150 MB in about 525 files; the larger ones, up to 27 MB of debug
# information, would make a run four times as long).
#
#   bench/expansion_bench.sh [--corpus base|windows] [--rounds 5] [--levels "1 6 9"]
#                            [--quick] [--keep] [--against REV]
#
# Packs the corpus with `tarnwick create --stub none` at each level, with
# `zip -9 -r` and with `tar -czf`, then times in one run, the commands taking
# turns round after round:
#   - expansion to disk: `tarnwick-sfx /e` of each archive, `unzip -o -q`,
#     `tar -xzf`, each into a fresh folder on the same file system (the
#     previous output removed and synced outside the timing);
#   - decoding the whole corpus without writing it: `tarnwick test` of each
#     archive beside `unzip -tq` of the zip archive;
#   - decoding one file, all corpus files concatenated, to nothing:
#     `tarnwick test` of a one-entry archive at each level beside
#     `gzip -dc file.gz >/dev/null` (gzip -9).
# Prints the medians (wall seconds; MB/s for the decoding, MB = 10^6 bytes)
# and the ratios: our time / unzip's and / tar's, our throughput / gzip's.
# --quick uses a subset (the base corpus's headers, about 25 MB; every
# sixth Windows file, about 25 MB), for a check.
# --against REV also builds the extractor and packer of git revision REV
# and times them in the same rounds (same archives), to show a change's
# effect free of the machine's drift from run to run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${TARNWICK_BENCH_DIR:-$root/build/expansion-bench}"
levels="1 6 9"
corpus_kind=base
rounds=5
quick=0
keep=0
against=""
usage() { echo "usage: $0 [--corpus base|windows] [--rounds N] [--levels \"1 6 9\"] [--quick] [--keep] [--against REV]" >&2; exit 2; }
while (($#)); do
  case "$1" in
    --corpus) (($# >= 2)) || usage; corpus_kind="$2"; shift ;;
    --rounds) (($# >= 2)) || usage; rounds="$2"; shift ;;
    --levels) (($# >= 2)) || usage; levels="$2"; shift ;;
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --against) (($# >= 2)) || usage; against="$2"; shift ;;
    *) usage ;;
  esac
  shift
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$corpus_kind" == base || "$corpus_kind" == windows ]] || usage
for level in $levels; do [[ "$level" =~ ^[1-9]$ ]] || usage; done

# --- peers -------------------------------------------------------------------
source "$root/scripts/ensure_packages.sh"
ensure_packages zip unzip gzip tar

# --- tarnwick ----------------------------------------------------------------
build="$root/build/bench-release"
# Builds share compiled objects through ccache where it is installed.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target tarnwick tarnwick-sfx >/dev/null
tarnwick="$build/packer/tarnwick"
sfx="$build/tarnwick-sfx"
if [[ -n "$against" ]]; then
  # The other revision, checked out beside the build and built the same way.
  other="$root/build/bench-against"
  rm -rf "$other"
  git -C "$root" worktree prune
  git -C "$root" worktree add --detach -f "$other/src" "$against" >/dev/null
  cmake -S "$other/src" -B "$other/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$other/build" -j2 --target tarnwick tarnwick-sfx >/dev/null
  echo "against: $against ($(git -C "$root" rev-parse --short "$against"))"
fi

# --- corpus --------------------------------------------------------------------
mkdir -p "$work"
if [[ "$corpus_kind" == base ]]; then
  # The corpus script installs the packages, reports version differences and
  # prints the corpus digest; it leaves the files in $work/corpus.
  TARNWICK_BENCH_DIR="$work" "$root/bench/compression_bench.sh" --corpus-only
  if ((quick)); then
    # The headers alone, hard-linked, under the same top name.
    rm -rf "$work/quick"
    mkdir -p "$work/quick/corpus/usr"
    cp -al "$work/corpus/usr/include" "$work/quick/corpus/usr/include"
    base="$work/quick"
    echo "quick: the headers only"
  else
    base="$work"
  fi
else
  # wine's Windows DLLs and programs of at most 1 MiB, in name order (every
  # sixth with --quick), with fixed times.
  wine_version=8.0~repack-4  # the version the recorded figures were measured with
  ensure_packages wine64 libwine
  have="$(dpkg-query -W -f='${Version}' libwine)"
  [[ "$have" == "$wine_version" ]] || echo "note: libwine is $have here, the recorded figures are for $wine_version: the corpus differs"
  base="$work/windows"
  rm -rf "$base"
  mkdir -p "$base/corpus"
  dpkg -L libwine | LC_ALL=C sort | grep -E '/wine/(x86_64|i386)-windows/[^/]+$' |
    while IFS= read -r f; do
      [[ -f "$f" && ! -L "$f" ]] && (($(stat -c %s "$f") <= 1048576)) && printf '%s\n' "$f"
    done | awk -v step=$((quick ? 6 : 1)) '(NR - 1) % step == 0' >"$base/corpus.list"
  tar -cf - --no-recursion -T "$base/corpus.list" 2>/dev/null | tar -xf - -C "$base/corpus"
  find "$base/corpus" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
  digest=$(cd "$base/corpus" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
  echo "windows corpus: sha256 of the file list with contents: $digest"
fi
files=$(cd "$base/corpus" && find . -type f | wc -l)
bytes=$(cd "$base/corpus" && find . -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
echo "measured set: $files files, $bytes bytes"

# The single file: every corpus file in name order, one after another.
single="$base/single.bin"
(cd "$base/corpus" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 cat) >"$single"
single_bytes=$(stat -c %s "$single")

# --- archives ------------------------------------------------------------------
arch="$base/archives"
rm -rf "$arch"
mkdir -p "$arch"
echo "packing..."
for level in $levels; do
  (cd "$base" && "$tarnwick" create --stub none -q -"$level" -o "$arch/corpus-$level.twk" corpus)
  (cd "$base" && "$tarnwick" create --stub none -q -"$level" -o "$arch/single-$level.twk" single.bin)
done
(cd "$base" && zip -9 -r -q "$arch/corpus.zip" corpus)
(cd "$base" && tar -czf "$arch/corpus.tar.gz" corpus)
gzip -9 -c "$single" >"$arch/single.bin.gz"
for f in "$arch"/*; do printf '  %-18s %12s bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"; done

# --- timing --------------------------------------------------------------------
out="$base/out"
declare -A times

# Wall seconds of a command with stdin from /dev/null and output discarded.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" </dev/null >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}'
}

# A fresh, empty output folder; the previous output is gone and on disk.
fresh() {
  rm -rf "$out"
  sync
  mkdir -p "$out"
}

# The expanded tree must be the corpus, byte for byte (first round only).
check() {
  if ! diff -r -q "$base/corpus" "$out/corpus" >/dev/null; then
    echo "$1 DOES NOT EXPAND TO THE SAME BYTES" >&2
    exit 1
  fi
}

gz_test() { gzip -dc "$arch/single.bin.gz" >/dev/null; }
unzip_test() { unzip -tq "$arch/corpus.zip" >/dev/null; }

# One expansion of a level's archive by `program`, its time added to `key`.
expand_with() {
  local key="$1" program="$2" name="$3"
  fresh
  ln "$arch/corpus-$level.twk" "$out/corpus.twk"
  times["$key"]+=" $(timed "$program" /e "$out/corpus.twk")"
  if ((round == 1)); then check "$name"; fi
}
expand_ours() {
  for level in $levels; do
    # This build and the other revision take turns in going first.
    if [[ -n "$against" ]] && ((round % 2 == 0)); then
      expand_with "against$level" "$other/build/tarnwick-sfx" "$against -$level"
    fi
    expand_with "sfx$level" "$sfx" "tarnwick -$level"
    if [[ -n "$against" ]] && ((round % 2)); then
      expand_with "against$level" "$other/build/tarnwick-sfx" "$against -$level"
    fi
  done
}
expand_peers() {
  fresh
  times[unzip]+=" $(cd "$out" && timed unzip -o -q "$arch/corpus.zip")"
  if ((round == 1)); then check "unzip"; fi
  fresh
  times[tar]+=" $(cd "$out" && timed tar -xzf "$arch/corpus.tar.gz")"
  if ((round == 1)); then check "tar -xzf"; fi
}

for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds"
  # Ours first in odd rounds, the peers first in even ones.
  if ((round % 2)); then
    expand_ours
    expand_peers
  else
    expand_peers
    expand_ours
  fi
  # The removal reaches the disk before the decoders run, and gzip and
  # unzip -t go first in odd rounds and last in even ones.
  rm -rf "$out"
  sync
  ((round % 2)) && times[gzip]+=" $(timed gz_test)"
  ((round % 2)) && times[unzipt]+=" $(timed unzip_test)"
  for level in $levels; do
    for key in all test; do
      # The whole corpus (beside unzip -t), then the single file (beside gzip).
      archive="$arch/corpus-$level.twk"
      [[ "$key" == test ]] && archive="$arch/single-$level.twk"
      if [[ -n "$against" ]] && ((round % 2 == 0)); then
        times["against$key$level"]+=" $(timed "$other/build/packer/tarnwick" test -q "$archive")"
      fi
      times["$key$level"]+=" $(timed "$tarnwick" test -q "$archive")"
      if [[ -n "$against" ]] && ((round % 2)); then
        times["against$key$level"]+=" $(timed "$other/build/packer/tarnwick" test -q "$archive")"
      fi
    done
  done
  ((round % 2)) || times[unzipt]+=" $(timed unzip_test)"
  ((round % 2)) || times[gzip]+=" $(timed gz_test)"
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {m = int((NR + 1) / 2); printf "%.3f", NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN {printf "%.1f", n / 1e6 / t}'; }

unzip_m=$(median <<<"${times[unzip]}")
tar_m=$(median <<<"${times[tar]}")
gzip_m=$(median <<<"${times[gzip]}")
gzip_rate=$(rate "$single_bytes" "$gzip_m")
unzipt_m=$(median <<<"${times[unzipt]}")

echo
echo "Medians of $rounds round(s); $corpus_kind corpus, $files files, $bytes bytes; lower ratio is better."
echo "Expansion to disk:"
printf '  %-26s %8s s\n' "unzip -o -q (zip -9)" "$unzip_m" "tar -xzf" "$tar_m"
for level in $levels; do
  m=$(median <<<"${times[sfx$level]}")
  printf '  %-26s %8s s   %s x unzip   %s x tar\n' "tarnwick-sfx /e (-$level)" "$m" "$(ratio "$m" "$unzip_m")" "$(ratio "$m" "$tar_m")"
  if [[ -n "$against" ]]; then
    a=$(median <<<"${times[against$level]}")
    printf '  %-26s %8s s   %s x unzip   this build: %s x it\n' "  $against (-$level)" "$a" "$(ratio "$a" "$unzip_m")" "$(ratio "$m" "$a")"
  fi
done
echo "Decoding every file without writing it:"
printf '  %-26s %8s s\n' "unzip -tq (zip -9)" "$unzipt_m"
for level in $levels; do
  m=$(median <<<"${times[all$level]}")
  printf '  %-26s %8s s   %s x unzip -t\n' "tarnwick test (-$level)" "$m" "$(ratio "$m" "$unzipt_m")"
  if [[ -n "$against" ]]; then
    a=$(median <<<"${times[againstall$level]}")
    printf '  %-26s %8s s   %s x unzip -t   this build: %s x it\n' "  $against (-$level)" "$a" "$(ratio "$a" "$unzipt_m")" "$(ratio "$m" "$a")"
  fi
done
echo "Decoding one file of $single_bytes bytes to nothing (higher ratio is better):"
printf '  %-26s %8s s  %7s MB/s\n' "gzip -dc (gzip -9)" "$gzip_m" "$gzip_rate"
for level in $levels; do
  m=$(median <<<"${times[test$level]}")
  r=$(rate "$single_bytes" "$m")
  printf '  %-26s %8s s  %7s MB/s   %s x gzip\n' "tarnwick test (-$level)" "$m" "$r" "$(ratio "$r" "$gzip_rate")"
  if [[ -n "$against" ]]; then
    a=$(median <<<"${times[againsttest$level]}")
    printf '  %-26s %8s s  %7s MB/s   this build: %s x it\n' "  $against (-$level)" "$a" "$(rate "$single_bytes" "$a")" "$(ratio "$r" "$(rate "$single_bytes" "$a")")"
  fi
done

((keep)) || rm -rf "$arch" "$single" "$out" "$work/quick" "$work/windows"
if [[ -n "$against" ]]; then
  git -C "$root" worktree remove --force "$other/src" >/dev/null 2>&1 || true
fi
