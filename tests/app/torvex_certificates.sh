#!/bin/sh
# torvex --headless against openssl s_server on 127.0.0.1 with certificates
# made here: one of a test authority the run trusts is displayed (exit 0);
# a self-signed one, one for another name and an expired one are questions
# nobody answers, so the page is refused with error 817 and the problem in
# words (exit 1).
# Usage: torvex_certificates.sh TORVEX
torvex=$1
command -v openssl >/dev/null || { echo "openssl is not installed (scripts/install-deps.sh)"; exit 0; }
dir=$(mktemp -d) || exit 1
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1

# The authority, and leaves it signs: for 127.0.0.1, for another name, and
# for 127.0.0.1 but valid only in 2020.
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*"; exit 1; }; }
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
quiet openssl req -x509 $ec -days 2 -subj "/CN=Torvex Test CA" -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
: > index.txt
echo 1000 > serial
cat > ca.cnf <<EOF
[ ca ]
default_ca = testca
[ testca ]
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = optional
[ here ]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1
[ elsewhere ]
basicConstraints = CA:FALSE
subjectAltName = DNS:elsewhere.example
EOF
leaf() {  # name extensions [ca options...]
    name=$1 extensions=$2
    shift 2
    quiet openssl req -new $ec -subj "/CN=$name" -keyout "$name.key" -out "$name.csr"
    quiet openssl ca -batch -notext -config ca.cnf -extensions "$extensions" -in "$name.csr" -out "$name.pem" "$@"
}
leaf good here -days 2
leaf othername elsewhere -days 2
leaf expired here -startdate 20200101000000Z -enddate 20210101000000Z
quiet openssl req -x509 $ec -days 2 -subj "/CN=127.0.0.1" -addext subjectAltName=IP:127.0.0.1 \
    -keyout self.key -out self.pem

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

failed=0
# run NAME STATUS TEXT: serves NAME.pem and checks torvex's exit status and
# that its output holds TEXT.
run() {
    name=$1 want=$2 text=$3
    port=$(free_port)
    openssl s_server -accept "$port" -cert "$name.pem" -key "$name.key" -www -naccept 20 >"s_server-$name.log" 2>&1 &
    server=$!
    tries=0
    until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || { echo "$name: s_server did not start"; cat "s_server-$name.log"; exit 1; }
        sleep 0.05
    done
    out=$(XDG_CONFIG_HOME="$dir/config-$name" NIMBO_DIRECTORY="$dir/device-$name" NIMBO_EXTRA_CA_FILE="$dir/ca.pem" \
        "$torvex" --headless "https://127.0.0.1:$port/" 2>&1)
    status=$?
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=
    echo "$name: exit $status: $out"
    if [ "$status" -ne "$want" ]; then
        echo "$name: exit status $status, wanted $want"
        failed=1
    fi
    if ! echo "$out" | grep -q -- "$text"; then
        echo "$name: no \"$text\" in the output"
        failed=1
    fi
}

run good 0 "displayed: 1 page laid out"
run self 1 "error 817 (Err_httpCertRefused) a certificate problem was not accepted: This certificate was issued by a company you have not chosen to trust\."
run othername 1 "error 817 (Err_httpCertRefused) .*: The name on this certificate does not match the name of the site\."
run expired 1 "error 817 (Err_httpCertRefused) .*: This certificate has expired or is not yet valid\."
exit $failed
