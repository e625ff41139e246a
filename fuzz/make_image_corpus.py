#!/usr/bin/env python3
"""Writes the seed corpus of the image fuzz target (fuzz/corpus/image/):
small PNG and PGM heightmaps made byte by byte here, the good kinds and the
kinds the reader must refuse.

Deterministic, so the committed files can be made again:
    python3 fuzz/make_image_corpus.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "image")


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour_type, rows, extra=b"", palette=None):
    """rows: the raw bytes of each row, without the filter byte."""
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    data = b"".join(b"\x00" + row for row in rows)
    body = chunk(b"IHDR", header) + extra
    if palette is not None:
        body += chunk(b"PLTE", palette)
    body += chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body


def write(name: str, data: bytes) -> None:
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main() -> None:
    os.makedirs(OUT, exist_ok=True)
    hills = [bytes((x * 40 + y * 9) % 256 for x in range(4)) for y in range(4)]
    write("grey8.png", png(4, 4, 8, 0, hills))
    deep = [b"".join(struct.pack(">H", v) for v in (0, 1, 385, 65535)),
            b"".join(struct.pack(">H", v) for v in (32767, 32768, 257, 2))]
    write("grey16.png", png(4, 2, 16, 0, deep))
    write("grey1.png", png(8, 2, 1, 0, [b"\xa5", b"\x3c"]))
    write("grey4.png", png(2, 2, 4, 0, [b"\x0f", b"\x71"]))
    write("gamma.png", png(4, 4, 8, 0, hills, extra=chunk(b"gAMA", struct.pack(">I", 100000))))
    write("rgb.png", png(2, 1, 8, 2, [b"\x10\x20\x30\x40\x50\x60"]))
    write("grey_alpha.png", png(1, 1, 8, 4, [b"\x80\xff"]))
    write("palette.png", png(2, 1, 8, 3, [b"\x00\x01"], palette=b"\x00\x00\x00\xff\xff\xff"))
    write("trns.png", png(2, 1, 8, 0, [b"\x00\x09"], extra=chunk(b"tRNS", b"\x00\x09")))
    write("wide.png", png(128, 1, 8, 0, [bytes(range(128))]))
    whole = png(4, 4, 8, 0, hills)
    write("truncated.png", whole[: len(whole) - 20])
    write("cut_rows.png", whole[: whole.index(b"IDAT") + 6])
    # Image data that goes on past the last row: the reader stops at the row.
    surplus = zlib.compress(b"".join(b"\x00" + row for row in hills) + bytes(65536))
    write("surplus.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0))
          + chunk(b"IDAT", surplus) + chunk(b"IEND", b""))
    write("grey8.pgm", b"P5\n# hills\n4 2\n255\n" + bytes((1, 2, 3, 0, 255, 128, 7, 9)))
    write("grey16.pgm", b"P5 3 1 65535\n" + struct.pack(">HHH", 0, 1, 65535))
    write("maxval1000.pgm", b"P5 2 2 1000\n" + struct.pack(">HHHH", 0, 2, 500, 1000))
    write("short.pgm", b"P5 3 3 255\n\x01\x02")
    write("comments.pgm", b"P5#made by hand\n2 2 255#top row first\n\x01\x02\x03\x04")


if __name__ == "__main__":
    main()
