#!/bin/bash
# Builds the page that reads archives in the browser into build/web/:
# index.html, tarnwick.js, style.css and tarnwick.wasm (the core and the C
# interface, built with clang for wasm32-wasi against wasi-libc). Installs
# the missing tools first; extra arguments go to cmake's configure step
# (e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache). Never reads standard input.
set -euo pipefail

cd "$(dirname "$0")/.."

source scripts/ensure_packages.sh
ensure_packages cmake ninja-build clang-14 lld-14 wasi-libc libclang-rt-14-dev-wasm32

cmake -S web -B build/wasm -G Ninja -DTARNWICK_WERROR=ON -DTARNWICK_WEB_OUTPUT="$PWD/build/web" "$@" </dev/null
cmake --build build/wasm -j2 </dev/null
echo "build/web: $(cd build/web && echo *) ($(stat -c %s build/web/tarnwick.wasm) bytes of wasm)"
