#!/bin/sh
# First page of a 1 MB and a 20 MB text file through `nimbo render`, a later
# page cold, the first view of both as one continuous view (--continuous:
# only what the view shows is laid out), and the peak memory of each run
# (/usr/bin/time -v). The goal: a text file's first page on screen in under
# 150 ms. The texts
# are the GPL-3 licence repeated. Usage: bench/render_text.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-render-bench"
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import sys
src = open('/usr/share/common-licenses/GPL-3', 'rb').read()
for name, size in (('1mb.txt', 1 << 20), ('20mb.txt', 20 << 20)):
    open(f'{sys.argv[1]}/{name}', 'wb').write((src * (size // len(src) + 1))[:size])
PY
run() {
  echo "== $*"
  /usr/bin/time -v "$nimbo" render "$@" --size 800x600 --time -o "$dir/out.png" 2> "$dir/time.txt" || true
  grep -E 'Elapsed|Maximum resident' "$dir/time.txt"
  grep -v -E '^\s' "$dir/time.txt" | grep -v 'Command being timed' || true
}
run "$dir/1mb.txt"
run "$dir/20mb.txt"
run "$dir/20mb.txt" --page 300
run "$dir/1mb.txt" --continuous
run "$dir/20mb.txt" --continuous
