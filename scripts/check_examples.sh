#!/bin/bash
# Checks the installed library from the outside, as a user sees it: installs
# a built tree into a temporary prefix, builds examples/ against it (CMake
# package, and pkg-config with the shared and the static library), packs two
# small archives with the tree's packer and lists both in one run of each
# list_entries, then lists a damaged copy between them; expands one twice
# with each expand_archive, and a missing one.
#
#     scripts/check_examples.sh [BUILD]     (default: build/native, built)
#
# Never reads standard input; leaves nothing behind.
set -euo pipefail

cd "$(dirname "$0")/.."
root="$(pwd)"
build="$(cd "${1:-build/native}" && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check_examples: $*" >&2
  exit 1
}

# An archive's lines in a listing: its heading and the entry lines under it.
section() {
  awk -v heading="$2" '$0 == heading { on = 1; print; next } /^[^ ]/ { on = 0 } on' "$1"
}

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" </dev/null >/dev/null

# find_package(tarnwick): the shared library.
cmake -S examples -B "$scratch/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" </dev/null >/dev/null
cmake --build "$scratch/examples" </dev/null >/dev/null

# pkg-config: the shared library, and the static one, which needs nothing
# but the C library.
pc="$(find "$prefix" -name tarnwick.pc)"
[[ -n "$pc" ]] || fail "no tarnwick.pc installed"
libdir="$(dirname "$(dirname "$pc")")"
export PKG_CONFIG_PATH="$(dirname "$pc")"
read -ra pc_flags <<<"$(pkg-config --cflags --libs tarnwick)"
cc -std=c99 -Wall -Wextra -Werror examples/list_entries.c "${pc_flags[@]}" -Wl,-rpath,"$libdir" \
  -o "$scratch/list_entries_pc"
read -ra pc_cflags <<<"$(pkg-config --cflags tarnwick)"
for example in list_entries expand_archive; do
  cc -std=c99 -Wall -Wextra -Werror "examples/$example.c" "${pc_cflags[@]}" "$libdir/libtarnwick.a" \
    -o "$scratch/${example}_static"
  if ldd "$scratch/${example}_static" | grep -q 'libtarnwick\|libstdc++'; then
    fail "the statically linked $example still needs: $(ldd "$scratch/${example}_static" | grep 'libtarnwick\|libstdc++')"
  fi
done

# Two archives: files at the top and an empty folder; a named folder with a
# subfolder.
mkdir -p "$scratch/one/empty" "$scratch/two/sub"
printf 'hello\n' >"$scratch/one/hello.txt"
seq 1 2000 >"$scratch/one/numbers.txt"
printf 'int main(void) { return 0; }\n' >"$scratch/two/main.c"
seq 1 100 >"$scratch/two/sub/lines.txt"
packer="$build/packer/tarnwick"
(cd "$scratch" && "$packer" create --stub none -q -o "$scratch/one.bin" one/ </dev/null)
(cd "$scratch" && "$packer" create --stub none -q -o "$scratch/two.bin" two </dev/null)

# A flipped byte in the middle of the data, where a block check fails.
cp "$scratch/one.bin" "$scratch/damaged.bin"
size="$(stat -c %s "$scratch/damaged.bin")"
byte="$(od -An -tu1 -j $((size / 2)) -N1 "$scratch/damaged.bin" | tr -d ' ')"
printf "\\$(printf '%03o' $((byte ^ 0x10)))" |
  dd of="$scratch/damaged.bin" bs=1 seek=$((size / 2)) conv=notrunc status=none

expected_one="$scratch/one.bin:
           6  hello.txt
        8893  numbers.txt
           -  empty\\"
expected_two="$scratch/two.bin:
          29  two\\main.c
         292  two\\sub\\lines.txt"

for program in "$scratch/examples/list_entries" "$scratch/list_entries_pc" "$scratch/list_entries_static"; do
  name="list_entries (${program##*/})"

  status=0
  "$program" "$scratch/one.bin" "$scratch/two.bin" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  ((status == 0)) || fail "$name: exit code $status on two good archives: $(cat "$scratch/err")"
  [[ ! -s "$scratch/err" ]] || fail "$name: wrote to standard error: $(cat "$scratch/err")"
  diff -u <(printf '%s\n%s\n' "$expected_one" "$expected_two") "$scratch/out" ||
    fail "$name: unexpected listing of two archives"

  # The damaged one is reported; the ones after it are still listed.
  status=0
  "$program" "$scratch/two.bin" "$scratch/damaged.bin" "$scratch/one.bin" \
    >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  ((status == 1)) || fail "$name: exit code $status with a damaged archive (1 expected)"
  grep -Eqx "list_entries: $scratch/damaged\\.bin: damaged block \\(block [0-9]+\\)" "$scratch/err" &&
    [[ "$(wc -l <"$scratch/err")" -eq 1 ]] ||
    fail "$name: unexpected message for the damaged archive: $(cat "$scratch/err")"
  diff -u <(printf '%s\n' "$scratch/two.bin:" "$scratch/damaged.bin:" "$scratch/one.bin:") \
    <(grep -v '^ ' "$scratch/out") || fail "$name: not every archive was listed"
  diff -u <(printf '%s\n' "$expected_two") <(section "$scratch/out" "$scratch/two.bin:") ||
    fail "$name: unexpected listing before the damaged archive"
  diff -u <(printf '%s\n' "$expected_one") <(section "$scratch/out" "$scratch/one.bin:") ||
    fail "$name: unexpected listing after the damaged archive"
done

# Expanded twice: the files are written, then kept; a folder is made both
# times. A missing archive is named with the system's words.
for program in "$scratch/examples/expand_archive" "$scratch/expand_archive_static"; do
  name="expand_archive (${program##*/})"
  out="$scratch/out-${program##*/}"
  wrote="wrote $out/hello.txt (6 bytes)
wrote $out/numbers.txt (8893 bytes)
made $out/empty/"
  kept="kept $out/hello.txt
kept $out/numbers.txt
made $out/empty/"
  for expected in "$wrote" "$kept"; do
    status=0
    "$program" "$scratch/one.bin" "$out" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    ((status == 0)) || fail "$name: exit code $status: $(cat "$scratch/err")"
    diff -u <(printf '%s\n' "$expected") "$scratch/out" || fail "$name: unexpected lines"
  done
  diff -r "$scratch/one" "$out" || fail "$name: the expanded files differ from the packed ones"

  status=0
  "$program" "$scratch/none.bin" "$out" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  ((status == 1)) || fail "$name: exit code $status for a missing archive (1 expected)"
  [[ "$(cat "$scratch/err")" == "expand_archive: $scratch/none.bin: read error ($scratch/none.bin: No such file or directory)" ]] ||
    fail "$name: unexpected message for a missing archive: $(cat "$scratch/err")"
done

echo "check_examples: examples/ built against the installed library (CMake, pkg-config, static) and checked"
