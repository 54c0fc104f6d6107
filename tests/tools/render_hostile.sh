#!/bin/sh
# nimbo render: a text file with invalid UTF-8, NUL bytes and a line of a
# megabyte renders to a PNG (no crash, no hang).
# Usage: render_hostile.sh NIMBO WORKDIR
set -eu
nimbo="$1"
dir="$2"
mkdir -p "$dir"
file="$dir/hostile.txt"
printf 'bad \303\050 bytes \377\376 and a NUL \000 here\n' > "$file"
head -c 1048576 /dev/zero | tr '\0' 'x' >> "$file"
printf '\nlast line\n' >> "$file"
"$nimbo" render "$file" --size 400x300 -o "$dir/hostile.png"
[ "$(identify -format '%wx%h' "$dir/hostile.png")" = "400x300" ]
