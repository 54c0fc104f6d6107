#!/bin/sh
# torvex --headless on documents that cannot be displayed: exit 1 with the
# load's message, its reason in words and the engine's error, for a missing
# file, a file that is not what its name says, a refused connection and a
# host name that does not exist, an unknown scheme; with
# "DisplayVerboseErrors" the error's
# template is filled with its number, module and meaning.
# Usage: torvex_missing.sh TORVEX NIMBO
home=$(mktemp -d) || exit 1
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device"
printf 'plain text, not a compound file\n' > "$home/letter.doc"
printf '%%PDF-1.4\n1 0 obj << >> endobj\n' > "$home/cut.pdf"
# A port on 127.0.0.1 bound by a socket that never listens refuses every
# connection while the socket is open.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(600)' > "$home/port" &
server=$!
while [ ! -s "$home/port" ]; do sleep 0.1; done
port=$(cat "$home/port")

failed=0
# expect DOCUMENT TEXT...: the run exits 1 and its message holds each text.
expect() {
    document=$1
    shift
    out=$("$TORVEX" --headless "$document" 2>&1)
    status=$?
    echo "$out"
    if [ "$status" -ne 1 ]; then
        echo "  FAILED: $document: exit status $status, wanted 1"
        failed=1
    fi
    for text in "$@"; do
        case "$out" in
        *"$text"*) ;;
        *) echo "  FAILED: $document: no \"$text\""; failed=1 ;;
        esac
    done
}
TORVEX=$1
expect /nonexistent/torvex/missing.html "missing.html: Document could not be displayed: No such file or folder" \
    "error 780 (files and streams: Err_vfsCannotOpen)"
expect "$home/letter.doc" "Document could not be displayed: The compound-file header is shorter than 512 bytes" \
    "error 3595 (compound files: Err_cfbShortHeader)"
expect "$home/cut.pdf" "Document could not be displayed: No %%EOF end marker" "(PDF importer: Err_pdfNoEndMarker)"
expect "http://127.0.0.1:$port/page.html" "Document could not be displayed: Waiting for the connection failed" \
    "(sockets: Err_socketConnectWait)"
expect "http://no-such-host.invalid/page.html" "Document could not be displayed: Host name not found" \
    "(sockets: Err_socketHostNotFound)"
# An address of a scheme the browser does not serve is not read as a file
# name.
expect "foo://bar/x" "foo://bar/x: Document could not be displayed: The scheme \"foo:\" is not supported"

# The verbose setting adds the error's template, filled.
"$2" settings set-int - DisplayVerboseErrors 1 >/dev/null || exit 1
expect /nonexistent/torvex/missing.html \
    "No such file or folder: Unknown error (780,files and streams,cannot be opened (not found, unknown about: page, ...))"
case "$out" in *"%1"*) echo "  FAILED: the template is left unfilled"; failed=1 ;; esac
exit $failed
