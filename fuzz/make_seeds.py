#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/seeds/ that come from pictures: restart streams large
enough to be decoded and encoded on the worker pool, and streams heavy with APPn segments and
EXIF orientations stored in unusual ways. The pictures are drawn here (gradients and noise) and
compressed with cjpeg (libjpeg-turbo-progs).

    python3 fuzz/make_seeds.py      # rewrites the seeds it owns; the others stay
"""
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")


def picture(width, height, seed):
    """A PPM of gradients, a few edges and some noise, so that every block codes to something."""
    rng = random.Random(seed)
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            edge = 60 if (x // 37 + y // 23) % 2 else 0
            rows += bytes(((x * 255 // width + edge + rng.randrange(24)) & 255,
                           (y * 255 // height + rng.randrange(24)) & 255,
                           ((x + y) * 3 + edge) & 255))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(rows)


def cjpeg(width, height, *options, seed=1):
    with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
        ppm.write(picture(width, height, seed))
        ppm.flush()
        return subprocess.run(["cjpeg", *options, ppm.name], check=True, capture_output=True).stdout


def segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def with_segments(jpeg, segments):
    """The stream with `segments` after its SOI and JFIF header."""
    at = 2
    if jpeg[2:4] == b"\xff\xe0":
        at = 4 + struct.unpack(">H", jpeg[4:6])[0]
    return jpeg[:at] + b"".join(segments) + jpeg[at:]


def exif(motorola, entries):
    """An EXIF block whose IFD 0 lists (tag, type, count, value-or-offset) entries."""
    order = ">" if motorola else "<"
    body = (b"MM" if motorola else b"II") + struct.pack(order + "HI", 42, 8) + struct.pack(order + "H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3 and count == 1:
            body += struct.pack(order + "HHIHH", tag, kind, count, value, 0)
        else:
            body += struct.pack(order + "HHII", tag, kind, count, value)
    return segment(0xE1, b"Exif\0\0" + body + b"\0\0\0\0")


def appn_heavy(jpeg):
    segments = [exif(True, [(0x010F, 2, 4, 0x4B697600), (0x0112, 4, 1, 6)]),
                segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"),
                segment(0xE2, b"ICC_PROFILE\0\x01\x02" + bytes(range(256)) * 4),
                segment(0xE2, b"ICC_PROFILE\0\x02\x02" + bytes(range(255, -1, -1)) * 2)]
    segments += [segment(0xE0 + n, bytes([n]) * (40 * n)) for n in range(3, 14)]
    segments += [segment(0xEF, b"\xff" * 300), segment(0xFE, b"a comment")]
    return with_segments(jpeg, segments)


def write(target, name, data):
    os.makedirs(os.path.join(SEEDS, target), exist_ok=True)
    with open(os.path.join(SEEDS, target, name), "wb") as f:
        f.write(data)


def u16_dimension(value):
    return bytes((1,)) + struct.pack(">H", value)  # FuzzInput::dimension(), its 16-bit case


def bmp(width, height, bits, top_down=False, compression=0, masks=b""):
    """An uncompressed BMP of the picture's pixels (blue first), rows padded to four bytes."""
    ppm = picture(width, height, 9)
    rgb = ppm[len(b"P6\n%d %d\n255\n" % (width, height)):]
    row_bytes = (width * bits // 8 + 3) & ~3
    offset = 54 + len(masks)
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r, g, b = rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
            row += bytes((b, g, r)) + (b"\x80" if bits == 32 else b"")
        rows.append(bytes(row) + bytes(row_bytes - len(row)))
    if not top_down:
        rows.reverse()
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, compression, 0, 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", offset + row_bytes * height, 0, 0, offset) + info + masks + b"".join(rows)


def bmp8(width, height, colours):
    """An 8-bit BMP through a palette of `colours` hues, bottom-up, rows padded to four bytes."""
    row_bytes = (width + 3) & ~3
    palette = b"".join(bytes((255 - i * 255 // (colours - 1), i * 255 // (colours - 1), i * 37 & 255, 0))
                       for i in range(colours))
    offset = 54 + len(palette)
    rows = [bytes((x * 3 + y * 5) % colours for x in range(width)) + bytes(row_bytes - width)
            for y in range(height)]
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, 0, 0, 0, colours, 0)
    return (b"BM" + struct.pack("<IHHI", offset + row_bytes * height, 0, 0, offset) + info + palette +
            b"".join(reversed(rows)))


def pnm(width, height, grey, maxval):
    """A binary PGM or PPM of the picture, its samples scaled to `maxval`, with a comment."""
    rgb = picture(width, height, 8)[len(b"P6\n%d %d\n255\n" % (width, height)):]
    samples = rgb[::3] if grey else rgb
    body = bytearray()
    for v in samples:
        v = v * maxval // 255
        body += struct.pack(">H", v) if maxval > 255 else bytes((v,))
    return b"P%d\n# seed\n%d %d\n%d\n" % (5 if grey else 6, width, height, maxval) + bytes(body)


def main():
    small = cjpeg(48, 32, "-quality", "90")
    restart_row = cjpeg(640, 368, "-quality", "85", "-restart", "1", seed=2)
    restart_rows = cjpeg(1280, 720, "-quality", "40", "-restart", "2", seed=3)
    restart_mcus = cjpeg(656, 360, "-quality", "80", "-restart", "7B", seed=4)

    # The tool's metadata path: orientations stored as LONG, behind an entry libexif skips, in
    # two EXIF blocks, and a stream of many APPn segments.
    write("tool_metadata", "orientation-long-motorola.jpg",
          with_segments(small, [exif(True, [(0x010F, 2, 4, 0x4B697600), (0x0112, 4, 1, 6)])]))
    write("tool_metadata", "orientation-after-unknown-type.jpg",
          with_segments(small, [exif(False, [(0x0112, 0, 1, 6), (0x0112, 3, 1, 3)])]))
    write("tool_metadata", "orientation-two-exif-blocks.jpg",
          with_segments(small, [exif(False, [(0x0112, 3, 1, 8)]), exif(True, [(0x0112, 3, 1, 5)])]))
    write("tool_metadata", "appn-heavy.jpg", appn_heavy(small))

    # The parallel decode against libjpeg: one settings byte after the stream (0 = NV21), and
    # recipes of streams the target encodes (three empty edits, width, height, restart, quality).
    for name, stream in (("restart-per-row", restart_row), ("restart-every-two-rows", restart_rows),
                         ("restart-inside-rows", restart_mcus)):
        write("parallel_decode", name + ".jpg", stream + b"\0")
    write("parallel_decode", "recipe-restart-per-row", bytes(15) + bytes((0, 0, 0, 50)) + bytes(range(97)))
    write("parallel_decode", "recipe-restart-in-mcus", bytes(15) + bytes((160, 180, 27, 60)) + bytes(range(61)))

    # The decoders: restart streams and APPn segments, with the settings each target reads at its end.
    nv21_job = bytes((2,)) + u16_dimension(640) + u16_dimension(368) + bytes((0,))  # libjpeg_decoder
    write("libjpeg_decoder", "restart-per-row.jpg", restart_row + nv21_job)
    write("libjpeg_decoder", "appn-heavy.jpg", appn_heavy(restart_row) + nv21_job)
    write("onecall_decode", "restart-per-row.jpg", restart_row + b"\0")
    write("onecall_decode", "appn-heavy.jpg", appn_heavy(restart_row) + b"\0")
    write("header_probe", "appn-heavy.jpg", appn_heavy(small))

    # The encoders at sizes that are spread over the pool: format, width, height, quality,
    # capacity, then pixels repeated to fill the frame.
    pixels = bytes(random.Random(5).randrange(256) for _ in range(331))
    for name, fmt, w, h in (("nv21-640x360", 2, 640, 360), ("nv12-1280x720", 1, 1280, 720),
                            ("yuyv-640x480", 0, 640, 480), ("uyvy-1024x768", 3, 1024, 768)):
        write("libjpeg_encoder", name, bytes((fmt,)) + u16_dimension(w) + u16_dimension(h) + bytes((4, 0)) + pixels)
    # The codec interface's decode of PNM and BMP: three settings bytes at the end (layout, then
    # a format pick and the flags; 0 asks for the file's own layout).
    for name, data, tail in (("p6-8bit.ppm", pnm(37, 21, False, 255), b"\0\0\0"),
                             ("p5-16bit.pgm", pnm(19, 11, True, 65535), b"\0\0\0"),
                             ("p6-maxval-1000-region.ppm", pnm(24, 16, False, 1000), b"\x13\0\x9a"),
                             ("p6-into-nv21.ppm", pnm(24, 16, False, 255), b"\x01\x0e\0"),
                             ("bmp24-odd-width.bmp", bmp(37, 21, 24), b"\0\0\0"),
                             ("bmp32-top-down.bmp", bmp(20, 9, 32, top_down=True), b"\x01\x05\0"),
                             ("bmp32-bitfields.bmp",
                              bmp(16, 8, 32, compression=3, masks=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)),
                              b"\0\0\x01"),
                             ("bmp8-palette.bmp", bmp8(23, 9, 12), b"\0\0\0")):
        write("kivcodec_decode", name, data + tail)

    for name, bgra, w, h in (("nv21-640x360", 0, 640, 360), ("bgra-800x600", 1, 800, 600)):
        write("onecall_encode", name, bytes((bgra,)) + u16_dimension(w) + u16_dimension(h) + bytes((2,)) + pixels)


if __name__ == "__main__":
    main()
