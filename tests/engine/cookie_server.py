#!/usr/bin/python3
"""A page server for the document cookie tests, on 127.0.0.1 at the port
given. /page.html sets three cookies (plain, Secure, HttpOnly) and runs a
script that sets one more, reads them and goes on to b.html; /b.html shows
the Cookie header it was sent as its title."""
import html
import http.server
import sys

PAGE = b"""<html><body><script>
document.cookie = 'js=4';
document.cookie = 'ho=replaced';
alert('page:' + document.cookie);
location.href = 'b.html';
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/page.html':
            body = PAGE
            cookies = ['plain=1', 'sec=2; Secure', 'ho=3; HttpOnly']
        elif self.path == '/b.html':
            sent = html.escape(self.headers.get('Cookie', ''))
            body = ('<html><head><title>%s</title></head><body><script>'
                    "alert('b:' + document.title + '|' + document.cookie)"
                    '</script></body></html>' % sent).encode()
            cookies = []
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        for c in cookies:
            self.send_header('Set-Cookie', c)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
