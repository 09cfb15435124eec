#!/usr/bin/env bash
# The README's commands on the demo's files: runs scripts/demo against the
# binaries under test (its package check and its build replaced by no-ops,
# one iteration), then every README code block whose first line starts with
# "cd demo", in README order, each in a fresh shell from the root of that
# copy.  A block that fails, or a README without such blocks, fails the test.
# Usage: readme_commands.sh MVA MAKE_EXAMPLE SOURCE_DIR
set -euo pipefail
mva=$1 make_example=$2 src=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/mva-readme.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/build" "$root/scripts" "$root/stub"
ln -s "$mva" "$root/build/mva"
ln -s "$make_example" "$root/build/make_example"
# One iteration instead of the demo's several keeps the suite short; the
# files and their layout are the same.
sed -E 's/max_iters=[0-9]+/max_iters=1/' "$src/scripts/demo" > "$root/scripts/demo"
chmod +x "$root/scripts/demo"
for stub in "$root/scripts/setup" "$root/stub/cmake"; do
  printf '#!/bin/sh\nexit 0\n' > "$stub"
  chmod +x "$stub"
done

# Four threads at most where the demo leaves the count to OpenMP: the suite
# runs several tests at once.
if ! (cd "$root" && PATH="$root/stub:$PATH" OMP_NUM_THREADS=4 scripts/demo) > "$root/demo.log" 2>&1; then
  cat "$root/demo.log"
  echo "scripts/demo failed"
  exit 1
fi

# Blocks: runs of lines indented by four blanks, dedented.
mkdir "$root/blocks"
awk -v dir="$root/blocks" '
  /^    / { if (!inblock) { inblock = 1; n++; first = 1 }
            line = substr($0, 5)
            if (first) { keep = (line ~ /^cd demo/); first = 0 }
            if (keep) print line > (dir "/" sprintf("%03d", n) ".sh")
            next }
  { if (inblock) { if (keep) close(dir "/" sprintf("%03d", n) ".sh"); inblock = 0 } }
' "$src/README.md"

count=0
for block in "$root"/blocks/*.sh; do
  [ -e "$block" ] || break
  count=$((count + 1))
  if ! out=$(cd "$root" && bash -euo pipefail "$block" 2>&1); then
    echo "README block failed:"
    sed 's/^/    /' "$block"
    echo "its output:"
    echo "$out"
    exit 1
  fi
  echo "ran:"
  sed 's/^/    /' "$block"
  echo "$out" | sed 's/^/  | /'
done
if [ "$count" -eq 0 ]; then
  echo "no README block starts with 'cd demo'"
  exit 1
fi
echo "$count README blocks ran on the demo's files"
