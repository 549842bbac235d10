#!/bin/bash
# Builds the two packages into build/packages/:
#   tarnwick_VERSION_ARCH.deb    the packer, the native extractor, both
#                                Windows extractors, the two man pages and
#                                the documents (/usr)
#   tarnwick-VERSION-win64.zip   tarnwick.exe (x86_64), both Windows
#                                extractors, the README and the two manuals
#                                as plain text
# from the builds scripts/test.sh makes (build/win32, build/win64,
# build/native), configuring and building only what the packages need.
# Installs missing build tools first. Never reads standard input.
set -euo pipefail

cd "$(dirname "$0")/.."
root="$(pwd)"

source scripts/ensure_packages.sh
ensure_packages cmake ninja-build g++ g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
                binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 dpkg-dev groff-base python3

jobs=2

# i686 first: its extractor goes beside tarnwick.exe in the x86_64 build.
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTARNWICK_WERROR=ON </dev/null
cmake --build build/win32 -j"$jobs" --target tarnwick-sfx </dev/null
cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DTARNWICK_WERROR=ON \
  -DTARNWICK_WIN32_SFX="$root/build/win32/tarnwick-sfx.exe" </dev/null
cmake --build build/win64 -j"$jobs" --target tarnwick </dev/null
cmake -S . -B build/native -G Ninja -DTARNWICK_WERROR=ON \
  -DTARNWICK_WIN64_SFX="$root/build/win64/tarnwick-sfx.exe" \
  -DTARNWICK_WIN32_SFX="$root/build/win32/tarnwick-sfx.exe" </dev/null
cmake --build build/native -j"$jobs" --target tarnwick tarnwick-sfx </dev/null

rm -rf build/packages
cpack --config build/native/CPackConfig.cmake -B build/packages </dev/null
cpack --config build/win64/CPackConfig.cmake -B build/packages </dev/null
rm -rf build/packages/_CPack_Packages
ls -l build/packages
