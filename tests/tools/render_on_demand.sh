#!/bin/sh
# nimbo render lays out only the pages up to the one it shows and shows that
# page as soon as it is whole, while the rest of a file may still be loading:
# page 3 of a 3.5 MB text file, and of the same file served over HTTP with a
# pause after its first 12 KB (page 3 is not whole before the pause), gives
# the same pixels as page 3 of its first 40 KB; a page beyond the end of the
# short file is refused with the page count. With "page.on.demand" set, a
# PDF and a presentation converted a page at a time show a later page as
# they show it when converted whole.
# Usage: render_on_demand.sh NIMBO WORKDIR
set -eu
nimbo="$1"
dir="$2"
here=$(dirname "$0")
mkdir -p "$dir"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null' EXIT
. "$here/big_text.sh"
"$nimbo" render "$small" --page 3 --size 400x300 -o "$dir/small-3.png"
"$nimbo" render "$big" --page 3 --size 400x300 -o "$dir/big-3.png"
cmp "$dir/big-3.png" "$dir/small-3.png"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$here/slow_text_server.py" "$port" "$big" 12000 3 &
pid=$!
i=0
until /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "the server did not start"; exit 1; }; sleep 0.05
done
"$nimbo" render "http://127.0.0.1:$port/big.txt" --page 3 --size 400x300 -o "$dir/http-3.png"
cmp "$dir/http-3.png" "$dir/small-3.png"

if "$nimbo" render "$small" --page 40 --size 400x300 -o "$dir/none.png" 2> "$dir/none.txt"; then
  echo "page 40 of a short file rendered"
  exit 1
fi
grep -q "laid-out pages; there is no page 40" "$dir/none.txt"

testdata="$here/../../testdata"
XDG_CONFIG_HOME="$dir/config"
export XDG_CONFIG_HOME
for f in pdf/ten-pages.pdf:4 office/ppt/deck.ppt:2; do
  file="$testdata/${f%:*}" page="${f#*:}"
  "$nimbo" settings set-int uMO page.on.demand 0
  "$nimbo" render "$file" --page "$page" --size 400x300 -o "$dir/whole.png"
  "$nimbo" settings set-int uMO page.on.demand 1
  "$nimbo" render "$file" --page "$page" --size 400x300 -o "$dir/paged.png"
  cmp "$dir/whole.png" "$dir/paged.png"
done
echo "pages on demand: ok"
