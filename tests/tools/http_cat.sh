#!/bin/sh
# nimbo cat over http: a page and a gzip-compressed text from an nginx started
# here (stopped by its pid), compared with the files; -v prints both header
# blocks on standard error. Skipped (77) when nginx is not installed.
set -eu
nimbo="$1"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed (scripts/install-deps.sh): skipped"; exit 77; }
dir=$(mktemp -d)
chmod 755 "$dir"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
mkdir "$dir/www" "$dir/tmp"
printf '<html><body><p>Hello over HTTP</p></body></html>\n' > "$dir/www/page.html"
seq 1 20000 > "$dir/www/numbers.txt"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$dir/nginx.conf" <<CONF
daemon off; pid $dir/nginx.pid; error_log $dir/error.log; events {}
http { access_log off; types { text/html html; text/plain txt; }
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp; gzip on; gzip_types text/plain;
  server { listen 127.0.0.1:$port; root $dir/www; } }
CONF
"$nginx" -c "$dir/nginx.conf" -p "$dir" >/dev/null 2>&1 &
pid=$!
i=0
until "$nimbo" cat "http://127.0.0.1:$port/page.html" > "$dir/page.out" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "nginx did not start"; exit 1; }; sleep 0.05
done
cmp "$dir/page.out" "$dir/www/page.html"
"$nimbo" cat -v "http://127.0.0.1:$port/numbers.txt" > "$dir/numbers.out" 2> "$dir/headers"
cmp "$dir/numbers.out" "$dir/www/numbers.txt"
grep -q '^> GET /numbers.txt HTTP/1.1$' "$dir/headers"
grep -q '^> Accept-Encoding: gzip$' "$dir/headers"
grep -q '^< HTTP/1.1 200 OK$' "$dir/headers"
grep -q '^< Content-Encoding: gzip$' "$dir/headers"
echo "nimbo cat over http: ok"
