#!/bin/bash
# Listing and testing a 50 MB archive in the page, in headless Chromium,
# beside the native `tarnwick test` on the same archive.
#
#   bench/web_bench.sh [--archive FILE] [--rounds N]
#
# The archive: the fixed corpus of bench/compression_bench.sh (4,037 files,
# 171,490,779 bytes) packed by `tarnwick create -6` behind the native
# extractor, 49.8 MB; or FILE. Builds the packer and the page, and installs
# what is missing (Chromium, clang for WebAssembly, playwright-core).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="$root/build/web-bench"
archive=""
rounds=5
while (($#)); do
  case "$1" in
    --archive) archive="$(realpath "$2")"; shift ;;
    --rounds) rounds="$2"; shift ;;
    *) echo "usage: $0 [--archive FILE] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done

source "$root/scripts/ensure_packages.sh"
ensure_packages cmake ninja-build g++ chromium nodejs time
cd "$root"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null </dev/null
cmake --build build/native -j2 --target tarnwick tarnwick-sfx >/dev/null </dev/null
scripts/build_web.sh >/dev/null </dev/null
[[ -d tests/web/node_modules/playwright-core ]] || (cd tests/web && npm ci --no-audit --no-fund </dev/null)

if [[ -z "$archive" ]]; then
  TARNWICK_BENCH_DIR="$work" bench/compression_bench.sh --corpus-only </dev/null
  archive="$work/setup.bin"
  (cd "$work" && "$root/build/native/packer/tarnwick" create -q -6 --stub native -o "$archive" corpus)
fi
node bench/web_bench.mjs "$archive" --rounds "$rounds"
