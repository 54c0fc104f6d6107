#!/bin/sh
# A page loaded over http whose style sheet is linked twice: the second link
# is served by the cache (the sheet is fresh for 60 s), so nginx's access log
# shows one request for the page and one for the sheet. Skipped (77) when
# nginx is not installed.
set -eu
nimbo="$1"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed (scripts/install-deps.sh): skipped"; exit 77; }
dir=$(mktemp -d)
chmod 755 "$dir"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
mkdir "$dir/www" "$dir/tmp" "$dir/config"
cat > "$dir/www/page.html" <<'PAGE'
<html><head><link rel="stylesheet" href="s.css"><link rel="stylesheet" href="s.css"></head>
<body><p class="x">Styled twice over HTTP</p></body></html>
PAGE
printf 'p.x { color: green }\n' > "$dir/www/s.css"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$dir/nginx.conf" <<CONF
daemon off; pid $dir/nginx.pid; error_log $dir/error.log; events {}
http { log_format paths '\$request \$status'; access_log $dir/access.log paths;
  types { text/html html; text/css css; }
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  server { listen 127.0.0.1:$port; root $dir/www; add_header Cache-Control "max-age=60"; } }
CONF
"$nginx" -c "$dir/nginx.conf" -p "$dir" >/dev/null 2>&1 &
pid=$!
i=0
until /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "nginx did not start"; exit 1; }; sleep 0.05
done
XDG_CONFIG_HOME="$dir/config" "$nimbo" dump "http://127.0.0.1:$port/page.html" > "$dir/dump.out"
grep -q 'Styled twice over HTTP' "$dir/dump.out"
sleep 0.1
pages=$(grep -c '^GET /page.html HTTP/1.1 200$' "$dir/access.log" || true)
sheets=$(grep -c '^GET /s.css HTTP/1.1 200$' "$dir/access.log" || true)
[ "$pages" = 1 ] || { echo "page requested $pages times"; cat "$dir/access.log"; exit 1; }
[ "$sheets" = 1 ] || { echo "style sheet requested $sheets times"; cat "$dir/access.log"; exit 1; }
echo "a style sheet linked twice is fetched once: ok"
