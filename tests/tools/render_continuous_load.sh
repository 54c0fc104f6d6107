#!/bin/sh
# nimbo render --continuous shows a text file's first screen as soon as a
# line starts below the view, while the rest may still be loading, and that
# screen is the one of the whole file: a 3.5 MB text file, and the same file
# served over HTTP with a long pause after its first 12 KB (the render ends
# before the rest is sent), give the pixels of its first 40 KB. A load that
# fails before the view is filled ends with the load's error, not a hang.
# Usage: render_continuous_load.sh NIMBO WORKDIR
set -eu
nimbo="$1"
dir="$2"
here=$(dirname "$0")
rm -rf "$dir"
mkdir -p "$dir"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null' EXIT
. "$here/big_text.sh"
view="--continuous --size 480x640"
"$nimbo" render "$small" $view -o "$dir/small.png"
"$nimbo" render "$big" $view -o "$dir/big.png"
cmp "$dir/big.png" "$dir/small.png"

serve() {
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  /usr/bin/python3 "$here/slow_text_server.py" "$port" "$big" "$@" &
  pid=$!
  i=0
  until /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 200 ] || { echo "the server did not start"; exit 1; }; sleep 0.05
  done
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

serve 12000 30 "$dir/rest-sent"
"$nimbo" render "http://127.0.0.1:$port/big.txt" $view -o "$dir/http.png"
if [ -e "$dir/rest-sent" ]; then
  echo "the render waited for the rest of the file"
  exit 1
fi
cmp "$dir/http.png" "$dir/small.png"
stop

# The first 1500 bytes are some 25 lines, fewer than the view holds.
serve 1500 0.5 cut
if "$nimbo" render "http://127.0.0.1:$port/big.txt" $view -o "$dir/cut.png" 2> "$dir/cut.txt"; then
  echo "a load cut before the view was filled rendered"
  exit 1
fi
grep -q "loading http://127.0.0.1:$port/big.txt: error" "$dir/cut.txt" || { cat "$dir/cut.txt"; exit 1; }
stop
echo "continuous while loading: ok"
