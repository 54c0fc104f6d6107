import zlib, sys
# Writes flate-bomb.pdf: one page whose 236-byte content stream is 2 GiB of
# spaces behind three Flate filters (the PDF resource bound test).
# Made with: python3 testdata/pdf/make_flate_bomb.py testdata/pdf/flate-bomb.pdf
total = 2 << 30
chunk = b' ' * (1 << 20)
c = zlib.compressobj(9)
first = b''.join(c.compress(chunk) for _ in range(total // len(chunk))) + c.flush()
second = zlib.compress(first, 9)
third = zlib.compress(second, 9)
print(len(first), len(second), len(third), file=sys.stderr)
objs = []
objs.append(b'<< /Type /Catalog /Pages 2 0 R >>')
objs.append(b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>')
objs.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>')
objs.append(b'<< /Length %d /Filter [/FlateDecode /FlateDecode /FlateDecode] >>\nstream\n' % len(third) + third + b'\nendstream')
out = b'%PDF-1.4\n'
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += b'%d 0 obj\n' % (i + 1) + o + b'\nendobj\n'
xref = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
for o in offs:
    out += b'%010d 00000 n \n' % o
out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
open(sys.argv[1], 'wb').write(out)
