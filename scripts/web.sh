#!/bin/bash
# Serves build/web/ on 127.0.0.1 with python3's http.server, on port 8000
# or the one given, building it first when it is missing.
set -euo pipefail

cd "$(dirname "$0")/.."
port="${1:-8000}"
[[ -f build/web/tarnwick.wasm ]] || scripts/build_web.sh
echo "Open http://127.0.0.1:$port/ (Ctrl+C stops the server)"
exec python3 -m http.server --bind 127.0.0.1 --directory build/web "$port"
