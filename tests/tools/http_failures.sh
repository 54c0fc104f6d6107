#!/bin/sh
# The failure cases of a URL input, against a server on 127.0.0.1: nimbo cat
# of a page answered with status 404 writes the body and exits 1 with the
# status on standard error; cat --timeout gives up on a silent server with
# the socket's error in words; js reads a URL as it reads a file and
# refuses a 404 answer as its script, also after a local script.
# Usage: http_failures.sh NIMBO WORKDIR
set -eu
nimbo="$1"
dir="$2"
here=$(dirname "$0")
rm -rf "$dir"
mkdir -p "$dir"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null' EXIT
/usr/bin/python3 "$here/status_server.py" > "$dir/ports" &
pid=$!
i=0
until [ -s "$dir/ports" ]; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "the server did not start"; exit 1; }; sleep 0.05
done
read -r port silent < "$dir/ports"
fail() { echo "FAILED: $*"; cat "$dir/err" 2>/dev/null; exit 1; }

status=0
"$nimbo" cat "http://127.0.0.1:$port/missing.txt" > "$dir/out" 2> "$dir/err" || status=$?
[ "$status" = 1 ] || fail "cat of a 404 answer exited $status"
[ "$(cat "$dir/out")" = "no page here" ] || fail "cat of a 404 answer did not write its body"
grep -q "missing.txt: the server answered with status 404" "$dir/err" || fail "cat named no status"

status=0
"$nimbo" cat --timeout 1 "http://127.0.0.1:$silent/x" > "$dir/out" 2> "$dir/err" || status=$?
[ "$status" = 1 ] || fail "cat of a silent server exited $status"
grep -q "http://127.0.0.1:$silent/x: error [0-9]* (sockets: Err_socketTimeout)" "$dir/err" || fail "no time-out in words"

status=0
"$nimbo" js "http://127.0.0.1:$port/missing.js" > "$dir/out" 2> "$dir/err" || status=$?
[ "$status" = 1 ] || fail "js of a 404 page exited $status"
grep -q "nimbo js: cannot open http://127.0.0.1:$port/missing.js: the server answered with status 404" "$dir/err" ||
  fail "js named no status"
# A local script before the URL: the URL is still read over the network.
echo 'print("local ran")' > "$dir/local.js"
status=0
"$nimbo" js "$dir/local.js" "http://127.0.0.1:$port/missing.js" > "$dir/out" 2> "$dir/err" || status=$?
[ "$status" = 1 ] || fail "js of a local script and a 404 page exited $status"
[ "$(cat "$dir/out")" = "local ran" ] || fail "the local script did not run before the URL"
grep -q "nimbo js: cannot open http://127.0.0.1:$port/missing.js: the server answered with status 404" "$dir/err" ||
  fail "js after a local script named no status"
echo "URL failures as expected"
