# Writes zlib, raw deflate and gzip samples of SOURCE into OUTDIR with
# python's zlib and gzip modules. Usage: make_inflate_samples.py SOURCE OUTDIR
import gzip
import io
import os
import sys
import zlib

src, outdir = sys.argv[1], sys.argv[2]
data = open(src, 'rb').read()


def write(name, blob):
    with open(os.path.join(outdir, name), 'wb') as f:
        f.write(blob)


# Raw deflate (no wrapper).
c = zlib.compressobj(9, zlib.DEFLATED, -15)
write('text.deflate', c.compress(data) + c.flush())

# zlib data sync-flushed every 1000 bytes, then finished; and the same cut
# at its last sync point (all the data there, but no end of stream).
c = zlib.compressobj(6, zlib.DEFLATED, 15)
parts = []
for i in range(0, len(data), 1000):
    parts.append(c.compress(data[i:i + 1000]))
    parts.append(c.flush(zlib.Z_SYNC_FLUSH))
synced = b''.join(parts)
write('text.sync.zlib', synced + c.flush())
write('text.syncpart.zlib', synced)

# A whole zlib stream cut in the middle.
whole = zlib.compress(data, 9)
write('text.zlib', whole)
write('text.truncated.zlib', whole[:len(whole) // 2])
write('empty.zlib', zlib.compress(b''))

# gzip members: python's writer (file name, fixed time), and one with every
# optional header field (extra field, name, comment, header CRC).
buf = io.BytesIO()
with gzip.GzipFile(filename='text.bin', mode='wb', fileobj=buf, mtime=1234567890) as g:
    g.write(data)
write('text.py.gz', buf.getvalue())
write('empty.gz', gzip.compress(b'', mtime=0))

c = zlib.compressobj(9, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
header = bytearray(b'\x1f\x8b\x08\x1e') + (1234567890).to_bytes(4, 'little') + b'\x02\x03'
extra = b'AB\x04\x00abcd'
header += len(extra).to_bytes(2, 'little') + extra
header += b'text.bin\x00' + b'a comment\x00'
header += (zlib.crc32(bytes(header)) & 0xFFFF).to_bytes(2, 'little')
trailer = zlib.crc32(data).to_bytes(4, 'little') + (len(data) & 0xFFFFFFFF).to_bytes(4, 'little')
write('text.fields.gz', bytes(header) + body + trailer)
