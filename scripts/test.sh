#!/bin/bash
# Builds the extractor and the packer for Windows (i686 and x86_64,
# cross-compiled with MinGW-w64) and natively, then runs every test: unit tests, and end-to-end
# runs of the native program and, under wine64, of the x86_64 Windows one.
# Then the page for the browser (the library built for WebAssembly), tested
# in headless Chromium, and the native build and its tests once more under
# the sanitizers.
# Every build treats warnings as errors. Installs missing build tools
# first. Never reads standard input.
set -euo pipefail

cd "$(dirname "$0")/.."
root="$(pwd)"

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev
          g++-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64
          locales pkg-config icoutils osslsigncode openssl python3
          clang-14 lld-14 wasi-libc libclang-rt-14-dev-wasm32 chromium nodejs
          dpkg-dev unzip groff-base)

source scripts/ensure_packages.sh
ensure_packages "${packages[@]}"

jobs=2

# i686 first: the x86_64 build puts its extractor beside tarnwick.exe, which
# the wine tests run.
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTARNWICK_WERROR=ON </dev/null
cmake --build build/win32 -j"$jobs" </dev/null
cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DTARNWICK_WERROR=ON \
  -DTARNWICK_WIN32_SFX="$root/build/win32/tarnwick-sfx.exe" </dev/null
cmake --build build/win64 -j"$jobs" </dev/null

cmake -S . -B build/native -G Ninja -DTARNWICK_WERROR=ON \
  -DTARNWICK_WIN64_SFX="$root/build/win64/tarnwick-sfx.exe" \
  -DTARNWICK_WIN32_SFX="$root/build/win32/tarnwick-sfx.exe" </dev/null
cmake --build build/native -j"$jobs" </dev/null

ctest --test-dir build/native --output-on-failure -j"$jobs" </dev/null
scripts/check_examples.sh build/native </dev/null

# The page in build/web, driven in Debian's Chromium by playwright-core
# (from the lock file; it downloads no browser), with archives made by the
# native packer.
scripts/build_web.sh </dev/null
command -v npm >/dev/null || ensure_packages npm
(cd tests/web && npm ci --no-audit --no-fund </dev/null)
node --test tests/web/browser.test.mjs </dev/null

# The packages hold what they should, and both man pages render without a
# warning.
scripts/package.sh </dev/null
deb=(build/packages/tarnwick_*.deb)
zip=(build/packages/tarnwick-*-win64.zip)
deb_files="$(dpkg-deb -c "${deb[0]}" | awk '{print $6}')"
for path in ./usr/bin/tarnwick ./usr/bin/tarnwick-sfx ./usr/bin/tarnwick-sfx-win32.exe \
            ./usr/bin/tarnwick-sfx-win64.exe ./usr/share/man/man1/tarnwick.1.gz \
            ./usr/share/man/man1/tarnwick-sfx.1.gz ./usr/share/doc/tarnwick/README.md \
            ./usr/share/doc/tarnwick/docs/format.md ./usr/share/doc/tarnwick/docs/library.md \
            ./usr/share/doc/tarnwick/docs/performance.md ./usr/share/doc/tarnwick/docs/decisions.md; do
  grep -qx -- "$path" <<<"$deb_files" || { echo "${deb[0]} lacks $path" >&2; exit 1; }
done
zip_files="$(unzip -Z1 "${zip[0]}" | sed 's|^[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')"
if [[ "$zip_files" != "README.md tarnwick-sfx-win32.exe tarnwick-sfx-win64.exe tarnwick-sfx.txt tarnwick.exe tarnwick.txt " ]]; then
  echo "${zip[0]} holds: $zip_files" >&2
  exit 1
fi
for page in man/tarnwick.1 man/tarnwick-sfx.1; do
  man_warnings="$(groff -man -ww -z "$page" 2>&1)"
  [[ -z "$man_warnings" ]] || { echo "$page: $man_warnings" >&2; exit 1; }
done

# The native build again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the extractor included: unit tests and the native end-to-end tests (the
# Windows programs are not given to it, so the tests under wine skip). A
# finding ends the program with an exit code of its own that no test takes
# for the program's.
cmake -S . -B build/asan -G Ninja -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF -DTARNWICK_WERROR=ON </dev/null
cmake --build build/asan -j"$jobs" </dev/null
ASAN_OPTIONS=exitcode=86:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
UBSAN_OPTIONS=exitcode=87:print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs" </dev/null
