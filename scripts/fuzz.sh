#!/bin/bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each of them
# for SECONDS seconds (default 60), AddressSanitizer and
# UndefinedBehaviorSanitizer included:
#
#   tarnwick-fuzz-archive      an archive from memory through the C interface
#   tarnwick-fuzz-stream       entry records in a sound frame, the same way
#   tarnwick-fuzz-body         the decoder on raw bits from memory
#   tarnwick-fuzz-round-trip   bytes through the encoder and the decoder
#   tarnwick-fuzz-api-calls    the C interface's calls in an order the input chooses
#
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --corpus   writes the seed corpus (fuzz/corpus/) anew
#
# Each target starts from its seeds (fuzz/corpus/TARGET) and the inputs of
# earlier findings (fuzz/regressions/TARGET), and keeps what it learns in
# build/fuzz/corpus-TARGET for the next run. A finding is written to
# build/fuzz/findings/ and makes the script fail; commit its input under
# fuzz/regressions/TARGET/ (scripts/test.sh replays that folder) with the
# fix. The log of each run, with its coverage, goes to build/fuzz/logs/.
#
# Environment: FUZZ_TARGETS (default "archive stream body round-trip api-calls") chooses the
# targets; FUZZ_MAX_LEN (default 8192) caps the input size; FUZZ_FORK=N
# runs N fuzzing processes per target; TARNWICK_FUZZ_AVOID_PENDING=1 makes the
# api-calls target steer round the findings whose fixes are pending.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(cmake ninja-build clang libclang-rt-14-dev libgtest-dev)
source scripts/ensure_packages.sh
ensure_packages "${packages[@]}"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON \
  -DTARNWICK_BENCH=OFF </dev/null

if [[ "${1:-}" == --corpus ]]; then
  cmake --build build/fuzz -j2 --target tarnwick-make-corpus </dev/null
  build/fuzz/fuzz/tarnwick-make-corpus fuzz/corpus
  exit 0
fi

seconds="${1:-60}"
max_len="${FUZZ_MAX_LEN:-8192}"
fork="${FUZZ_FORK:-0}"
read -r -a targets <<<"${FUZZ_TARGETS:-archive stream body round-trip api-calls}"

cmake --build build/fuzz -j2 $(printf -- '--target tarnwick-fuzz-%s ' "${targets[@]}") </dev/null

mkdir -p build/fuzz/findings build/fuzz/logs
status=0
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus-$target"
  log="build/fuzz/logs/$target-$(date +%Y%m%d-%H%M%S).log"
  mkdir -p "$corpus" "fuzz/regressions/$target"
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=3072
           -artifact_prefix="build/fuzz/findings/$target-" -print_final_stats=1 -print_coverage=1)
  if ((fork > 0)); then options+=(-fork="$fork" -ignore_crashes=0); fi
  echo "== tarnwick-fuzz-$target: $seconds s, inputs up to $max_len bytes (log: $log)"
  if ! "build/fuzz/fuzz/tarnwick-fuzz-$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" \
       "fuzz/regressions/$target" </dev/null >"$log" 2>&1; then
    status=1
    echo "!! tarnwick-fuzz-$target found a problem:"
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|fuzz check failed|deadly signal|timeout after' "$log" | head -60 || true
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::' "$log" || tail -5 "$log"
done
exit "$status"
