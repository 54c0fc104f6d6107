#!/bin/sh
# `nimbo cat` of a 200 MB file against cat, both writing into a pipe
# (hyperfine's --output=pipe), medians of interleaved runs. The file scheme
# hands out small windows but reads the file in growing blocks behind them.
# Usage: bench/file_read.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
file="${TMPDIR:-/tmp}/nimbo-file-read-200mb.bin"
[ -f "$file" ] || head -c 200000000 /dev/urandom > "$file"
hyperfine -N -w 2 -r 20 --output=pipe "$nimbo cat $file" "cat $file"
