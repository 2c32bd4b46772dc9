#!/usr/bin/env python3
"""Writes the loader's test corpus into this folder (run once; the results are checked in).

Every good file gets a line in corpus.txt: file, width, height, tolerance, reference. The
reference is raw RGBA (fully transparent pixels zeroed) written here from the pixels that
went into the file, or read back by ImageMagick where a tool chose the pixels (quantised
palettes, lossy codecs). Bad files are listed in bad.txt with the error text they must give.
"""
import os, struct, subprocess, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
W, H = 13, 7
manifest, bad = [], []


def rgb_at(x, y):
    return (x * 19 % 256, y * 37 % 256, (x + y) * 13 % 256)


def rgba_at(x, y):
    r, g, b = rgb_at(x, y)
    a = 0 if x == 0 or y == 6 else (128 if x == 1 else (200 if x == 2 else 255))
    return (r, g, b, a)


BASE = [[rgb_at(x, y) + (255,) for x in range(W)] for y in range(H)]
BASE_A = [[rgba_at(x, y) for x in range(W)] for y in range(H)]
PAL16 = [((i * 16) % 256, (255 - i * 16) % 256, (i * 53) % 256) for i in range(16)]
IDX = [[(x + 2 * y) % 16 for x in range(W)] for y in range(H)]
IDXIMG = [[PAL16[IDX[y][x]] + (255,) for x in range(W)] for y in range(H)]


def zeroed(p):
    return (0, 0, 0, 0) if p[3] == 0 else p


def write_ref(name, img):
    with open(name + ".rgba", "wb") as f:
        for row in img:
            for p in row:
                f.write(bytes(zeroed(p)))


def good(name, img, tol=0):
    """Registers a file whose expected pixels are `img`."""
    write_ref(name, img)
    manifest.append(f"{name} {len(img[0])} {len(img)} {tol} {name}.rgba")


def good_im(name, tol=0, frame=""):
    """Registers a file whose expected pixels ImageMagick reads back."""
    out = subprocess.run(["convert", name + frame, "-depth", "8", "rgba:-"], check=True,
                         capture_output=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h\n", name + frame], check=True,
                          capture_output=True, text=True).stdout.split("\n")[0].split()
    w, h = int(size[0]), int(size[1])
    img = [[tuple(out[(y * w + x) * 4:(y * w + x) * 4 + 4]) for x in range(w)] for y in range(h)]
    good(name, img, tol)


def good_netpbm(name, reader):
    """Registers a file whose expected pixels a netpbm reader gives (opaque)."""
    out = subprocess.run(["sh", "-c", f"{reader} {name} 2>/dev/null | ppmtoppm"], check=True,
                         capture_output=True).stdout
    head = out.split(b"\n", 3)
    w, h = map(int, head[1].split())
    px = head[3]
    good(name, [[tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3]) + (255,) for x in range(w)]
                for y in range(h)])


def run(*args):
    subprocess.run(list(args), check=True)


def ppm(name, img):
    with open(name, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(img[0]), len(img)))
        for row in img:
            for p in row:
                f.write(bytes(p[:3]))


def pam(name, img):
    with open(name, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (len(img[0]), len(img)))
        for row in img:
            for p in row:
                f.write(bytes(p))


# ---- PNG: every colour type and depth, written directly --------------------------------
def chunk(t, data):
    return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data))


def png_bytes(w, h, depth, ctype, rows, plte=None, trns=None, first=None):
    out = b"\x89PNG\r\n\x1a\n"
    if first:
        out += chunk(first, b"\0\0\0\1")
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0))
    if plte:
        out += chunk(b"PLTE", plte)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    raw = b"".join(b"\0" + r for r in rows)
    out += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    return out


def pack(values, bits):
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc = acc << bits | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def make_png():
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        vals = [[(x * 7 + y * 3) % (top + 1) for x in range(W)] for y in range(H)]
        if depth < 8:
            rows = [pack(r, depth) for r in vals]
        elif depth == 8:
            rows = [bytes(r) for r in vals]
        else:
            vals = [[(x * 5003 + y * 977) % 65536 for x in range(W)] for y in range(H)]
            rows = [b"".join(struct.pack(">H", v) for v in r) for r in vals]
        img = [[(round(v * 255 / top),) * 3 + (255,) for v in r] for r in vals]
        name = f"png-gray-{depth}.png"
        open(name, "wb").write(png_bytes(W, H, depth, 0, rows))
        good(name, img, 1 if depth == 16 else 0)
    # Grey with a transparent level.
    vals = [[(x + y) % 4 for x in range(W)] for y in range(H)]
    img = [[(v * 85,) * 3 + (0 if v == 2 else 255,) for v in r] for r in vals]
    open("png-gray-2-trns.png", "wb").write(
        png_bytes(W, H, 2, 0, [pack(r, 2) for r in vals], trns=struct.pack(">H", 2)))
    good("png-gray-2-trns.png", img)
    # RGB 8 and 16, RGB with a transparent colour.
    open("png-rgb-8.png", "wb").write(
        png_bytes(W, H, 8, 2, [b"".join(bytes(p[:3]) for p in r) for r in BASE]))
    good("png-rgb-8.png", BASE)
    rows16 = [b"".join(struct.pack(">HHH", *(c * 257 + 100 if c < 255 else 65535 for c in p[:3]))
                       for p in r) for r in BASE]
    img16 = [[tuple(round((c * 257 + 100 if c < 255 else 65535) * 255 / 65535) for c in p[:3])
              + (255,) for p in r] for r in BASE]
    open("png-rgb-16.png", "wb").write(png_bytes(W, H, 16, 2, rows16))
    good("png-rgb-16.png", img16, 1)
    key = BASE[3][4][:3]
    img = [[p if p[:3] != key else p[:3] + (0,) for p in r] for r in BASE]
    open("png-rgb-8-trns.png", "wb").write(
        png_bytes(W, H, 8, 2, [b"".join(bytes(p[:3]) for p in r) for r in BASE],
                  trns=struct.pack(">HHH", *key)))
    good("png-rgb-8-trns.png", img)
    # Palettes of every depth with partial transparency.
    for depth in (1, 2, 4, 8):
        n = min(1 << depth, 16)
        plte = b"".join(bytes(PAL16[i]) for i in range(n))
        trns = bytes([0, 128] + [255] * (n - 2))
        vals = [[(x + 2 * y) % n for x in range(W)] for y in range(H)]
        rows = [pack(r, depth) if depth < 8 else bytes(r) for r in vals]
        img = [[PAL16[v] + (trns[v],) for v in r] for r in vals]
        name = f"png-palette-{depth}-trns.png"
        open(name, "wb").write(png_bytes(W, H, depth, 3, rows, plte=plte, trns=trns))
        good(name, img)
    # Grey with alpha and RGBA, 8 and 16 bits.
    open("png-graya-8.png", "wb").write(png_bytes(
        W, H, 8, 4, [b"".join(bytes([p[1], p[3]]) for p in r) for r in BASE_A]))
    good("png-graya-8.png", [[(p[1],) * 3 + (p[3],) for p in r] for r in BASE_A])
    open("png-graya-16.png", "wb").write(png_bytes(
        W, H, 16, 4, [b"".join(struct.pack(">HH", p[1] * 257, p[3] * 257) for p in r)
                      for r in BASE_A]))
    good("png-graya-16.png", [[(p[1],) * 3 + (p[3],) for p in r] for r in BASE_A])
    open("png-rgba-8.png", "wb").write(
        png_bytes(W, H, 8, 6, [b"".join(bytes(p) for p in r) for r in BASE_A]))
    good("png-rgba-8.png", BASE_A)
    open("png-rgba-16.png", "wb").write(png_bytes(
        W, H, 16, 6, [b"".join(struct.pack(">HHHH", *(c * 257 for c in p)) for p in r)
                      for r in BASE_A]))
    good("png-rgba-16.png", BASE_A)
    run("convert", "png-rgba-8.png", "-interlace", "PNG", "-define", "png:color-type=6",
        "png-rgba-8-interlaced.png")
    good("png-rgba-8-interlaced.png", BASE_A)
    # The content outweighs the extension.
    open("png-with-jpeg-extension.jpg", "wb").write(open("png-rgb-8.png", "rb").read())
    good("png-with-jpeg-extension.jpg", BASE)
    open("png-first-chunk-gama.png", "wb").write(
        png_bytes(W, H, 8, 2, [b"".join(bytes(p[:3]) for p in r) for r in BASE], first=b"gAMA"))
    bad.append("png-first-chunk-gama.png|Header chunk expected but gAMA found")
    data = bytearray(open("png-rgb-8.png", "rb").read())
    data[-20] ^= 0xFF  # inside IDAT: the CRC no longer matches
    open("png-bad-crc.png", "wb").write(data)
    bad.append("png-bad-crc.png|*")


# ---- Windows bitmaps, written directly -----------------------------------------------
def bmp_file(header, palette, pixels, extra=b""):
    off = 14 + len(header) + len(extra) + len(palette)
    body = header + extra + palette + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, off) + body


def info40(w, h, bpp, comp=0, colors=0, size=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, comp, size, 2835, 2835, colors, 0)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def bmp_rows(img, fn, top_down=False):
    rows = img if top_down else img[::-1]
    return b"".join(pad4(fn(r)) for r in rows)


def make_bmp():
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in PAL16)
    bw = [(0, 0, 0), (255, 255, 255)]
    vals1 = [[(x ^ y) & 1 for x in range(W)] for y in range(H)]
    img1 = [[bw[v] + (255,) for v in r] for r in vals1]
    open("bmp-1bit.bmp", "wb").write(bmp_file(
        info40(W, H, 1), b"\0\0\0\0\xff\xff\xff\0",
        b"".join(pad4(pack(r, 1)) for r in vals1[::-1])))
    good("bmp-1bit.bmp", img1)
    open("bmp-4bit.bmp", "wb").write(bmp_file(
        info40(W, H, 4, colors=16), pal, b"".join(pad4(pack(r, 4)) for r in IDX[::-1])))
    good("bmp-4bit.bmp", IDXIMG)
    open("bmp-8bit.bmp", "wb").write(bmp_file(
        info40(W, H, 8, colors=16), pal, b"".join(pad4(bytes(r)) for r in IDX[::-1])))
    good("bmp-8bit.bmp", IDXIMG)
    bgr = lambda r: b"".join(bytes((p[2], p[1], p[0])) for p in r)
    open("bmp-24bit.bmp", "wb").write(bmp_file(info40(W, H, 24), b"", bmp_rows(BASE, bgr)))
    good("bmp-24bit.bmp", BASE)
    hdr = info40(W, -H, 24)
    open("bmp-24bit-topdown.bmp", "wb").write(bmp_file(hdr, b"", bmp_rows(BASE, bgr, True)))
    good("bmp-24bit-topdown.bmp", BASE)
    bgra = lambda r: b"".join(bytes((p[2], p[1], p[0], p[3])) for p in r)
    open("bmp-32bit-alpha.bmp", "wb").write(bmp_file(info40(W, H, 32), b"", bmp_rows(BASE_A, bgra)))
    good("bmp-32bit-alpha.bmp", BASE_A)
    bgr0 = lambda r: b"".join(bytes((p[2], p[1], p[0], 0)) for p in r)
    open("bmp-32bit-no-alpha.bmp", "wb").write(bmp_file(info40(W, H, 32), b"", bmp_rows(BASE, bgr0)))
    good("bmp-32bit-no-alpha.bmp", BASE)
    # 16 bits: 5-5-5 by default, 5-6-5 through bit fields.
    s5 = lambda v: round(v * 255 / 31)
    s6 = lambda v: round(v * 255 / 63)
    q555 = lambda p: (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3
    q565 = lambda p: (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3
    open("bmp-16bit-555.bmp", "wb").write(bmp_file(info40(W, H, 16), b"", bmp_rows(
        BASE, lambda r: b"".join(struct.pack("<H", q555(p)) for p in r))))
    good("bmp-16bit-555.bmp", [[(s5(p[0] >> 3), s5(p[1] >> 3), s5(p[2] >> 3), 255) for p in r]
                               for r in BASE])
    open("bmp-16bit-565-bitfields.bmp", "wb").write(bmp_file(
        info40(W, H, 16, comp=3), b"", bmp_rows(
            BASE, lambda r: b"".join(struct.pack("<H", q565(p)) for p in r)),
        extra=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    good("bmp-16bit-565-bitfields.bmp",
         [[(s5(p[0] >> 3), s6(p[1] >> 2), s5(p[2] >> 3), 255) for p in r] for r in BASE])
    # Version 5 header with an alpha mask, alpha in the low byte (RGBA order).
    v5 = struct.pack("<IiiHHIIiiII", 124, W, H, 1, 32, 3, 0, 2835, 2835, 0, 0)
    v5 += struct.pack("<IIII", 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF)
    v5 += b"sRGB" + b"\0" * (124 - len(v5) - 4)
    open("bmp-v5-alpha-bitfields.bmp", "wb").write(bmp_file(v5, b"", bmp_rows(
        BASE_A, lambda r: b"".join(struct.pack("<I", p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                   for p in r))))
    good("bmp-v5-alpha-bitfields.bmp", BASE_A)
    # Version 4 header (108 bytes), alpha in the top byte.
    v4 = struct.pack("<IiiHHIIiiII", 108, W, H, 1, 32, 3, 0, 2835, 2835, 0, 0)
    v4 += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    v4 += b"sRGB" + b"\0" * (108 - len(v4) - 4)
    open("bmp-v4-alpha.bmp", "wb").write(bmp_file(v4, b"", bmp_rows(BASE_A, bgra)))
    good("bmp-v4-alpha.bmp", BASE_A)
    # OS/2 2.x: a 64-byte header, 24 bits.
    os2v2 = info40(W, H, 24) [:40] + b"\0" * 24
    os2v2 = struct.pack("<I", 64) + os2v2[4:]
    open("bmp-os2v2-24bit.bmp", "wb").write(bmp_file(os2v2, b"", bmp_rows(BASE, bgr)))
    good("bmp-os2v2-24bit.bmp", BASE)
    # OS/2 1.x: 12-byte header, 3-byte palette entries.
    core = struct.pack("<IHHHH", 12, W, H, 1, 8)
    open("bmp-os2-8bit.bmp", "wb").write(bmp_file(
        core, b"".join(bytes((b, g, r)) for r, g, b in PAL16) + b"\0" * 3 * 240,
        b"".join(pad4(bytes(r)) for r in IDX[::-1])))
    good("bmp-os2-8bit.bmp", IDXIMG)
    # RLE8: literal groups, an end of line, a jump over pixels and an end of bitmap. File
    # row 3 jumps 5 right and 1 up, then fills row 4 from x = 5 with a run of one and a run
    # of the rest: row 3 and the start of row 4 stay empty.
    rows = IDX[::-1]
    exp = [[(0, 0, 0, 0)] * W for _ in range(H)]
    for y, r in enumerate(rows):
        if y != 3 and y != 4:
            exp[H - 1 - y] = [PAL16[v] + (255,) for v in r]
    r3 = rows[3]
    exp[H - 1 - 4] = ([(0, 0, 0, 0)] * 5 + [PAL16[r3[5]] + (255,)] +
                      [PAL16[r3[6]] + (255,)] * (W - 6))
    rle = bytearray()
    for y, r in enumerate(rows):
        if y == 3:
            rle += b"\0\2\5\1" + bytes([1, r[5], W - 6, r[6]]) + b"\0\0"
            continue
        if y == 4:
            continue
        rle += b"\0" + bytes([W]) + bytes(r) + b"\0" + b"\0\0"
    rle += b"\0\1"
    # After the jump lands in row 4 at x = 5 and its end of line, row 5 follows.
    open("bmp-rle8.bmp", "wb").write(bmp_file(info40(W, H, 8, comp=1, colors=16), pal, bytes(rle)))
    good("bmp-rle8.bmp", exp)
    # RLE4: a run alternates two indices; a literal group packs two per byte.
    rle = bytearray()
    for r in IDX[::-1]:
        rle += bytes([4, (r[0] << 4) | r[1]])
        lit = r[4:]
        rle += b"\0" + bytes([len(lit)]) + pack(lit, 4)
        rle += b"\0" * (-(len(pack(lit, 4))) % 2) + b"\0\0"
    rle += b"\0\1"
    exp = [[PAL16[r[x % 2]] + (255,) if x < 4 else PAL16[r[x]] + (255,) for x in range(W)]
           for r in IDX]
    open("bmp-rle4.bmp", "wb").write(bmp_file(info40(W, H, 4, comp=2, colors=16), pal, bytes(rle)))
    good("bmp-rle4.bmp", exp)
    # ImageMagick's own bitmaps (version 3 and 5 headers).
    pam("base-alpha.pam", BASE_A)
    ppm("base.ppm", BASE)
    run("convert", "base.ppm", "BMP3:bmp-imagemagick-v3.bmp")
    good("bmp-imagemagick-v3.bmp", BASE)
    run("convert", "base-alpha.pam", "BMP:bmp-imagemagick-v5-alpha.bmp")
    good("bmp-imagemagick-v5-alpha.bmp", BASE_A)
    # Detection edge: a bitmap named .png with a wrong size field.
    data = bytearray(open("bmp-24bit.bmp", "rb").read())
    data[2] ^= 1
    open("bmp-wrong-size-field.png", "wb").write(data)
    bad.append("bmp-wrong-size-field.png|This is not PNG-data")
    open("bmp-wrong-size-field.bmp", "wb").write(data)
    good("bmp-wrong-size-field.bmp", BASE)


# ---- Icons and cursors ----------------------------------------------------------------
def icon_dib(img, bpp):
    w, h = len(img[0]), len(img)
    if bpp == 32:
        px = b"".join(pad4(b"".join(bytes((p[2], p[1], p[0], p[3])) for p in r)) for r in img[::-1])
        mask = b"".join(pad4(pack([0] * w, 1)) for _ in img)
        return struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0) + px + mask
    px = b"".join(pad4(b"".join(bytes((p[2], p[1], p[0])) for p in r)) for r in img[::-1])
    mask = b"".join(pad4(pack([1 if p[3] == 0 else 0 for p in r], 1)) for r in img[::-1])
    return struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 24, 0, 0, 0, 0, 0, 0) + px + mask


def ico_file(kind, payloads):
    out = struct.pack("<HHH", 0, kind, len(payloads))
    off = 6 + 16 * len(payloads)
    for w, h, data in payloads:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), off)
        off += len(data)
    return out + b"".join(d for _, _, d in payloads)


def make_ico():
    small = [[(255, 0, 0, 255)] * 4 for _ in range(2)]
    # Colour from 24-bit rows, transparency from the AND mask.
    masked = [[p[:3] + (0 if p[3] == 0 else 255,) for p in r] for r in BASE_A]
    open("ico-bitmap-and-mask.ico", "wb").write(
        ico_file(1, [(4, 2, icon_dib(small, 24)), (W, H, icon_dib(masked, 24))]))
    good("ico-bitmap-and-mask.ico", masked)
    open("ico-32bit-alpha.ico", "wb").write(
        ico_file(1, [(W, H, icon_dib(BASE_A, 32)), (4, 2, icon_dib(small, 32))]))
    good("ico-32bit-alpha.ico", BASE_A)
    png = open("png-rgba-8.png", "rb").read()
    open("ico-png-payload.ico", "wb").write(ico_file(1, [(4, 2, icon_dib(small, 24)), (W, H, png)]))
    good("ico-png-payload.ico", BASE_A)
    open("cur-bitmap.cur", "wb").write(ico_file(2, [(W, H, icon_dib(masked, 24))]))
    good("cur-bitmap.cur", masked)
    run("convert", "base-alpha.pam", "ico-imagemagick.ico")
    good_im("ico-imagemagick.ico")


# ---- GIF, written directly (uncompressed-style LZW: a clear code before the table grows) --
def lzw_min(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    size = min_size + 1
    codes, since = [clear], 0
    for v in indices:
        if since == (1 << size) - (1 << min_size) - 3:
            codes.append(clear)
            since = 0
        codes.append(v)
        since += 1
    codes.append(end)
    acc, n, out = 0, 0, bytearray()
    for c in codes:
        acc |= c << n
        n += size
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 255)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b"\0"


def gif_image(left, top, w, h, rows, local=None, interlace=False, gce=None):
    out = b""
    if gce is not None:
        out += b"\x21\xf9\x04" + bytes([1]) + b"\0\0" + bytes([gce]) + b"\0"
    flags = (0x40 if interlace else 0) | ((0x80 | 3) if local else 0)
    out += b"," + struct.pack("<HHHHB", left, top, w, h, flags)
    if local:
        out += local
    order = list(range(h))
    if interlace:
        order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    return out + lzw_min([v for y in order for v in rows[y]], 4)


def gif_file(sw, sh, gpal, images, version=b"89a"):
    head = b"GIF" + version + struct.pack("<HHBBB", sw, sh, (0x80 | 3) if gpal else 0, 0, 0)
    return head + (gpal or b"") + b"".join(images) + b";"


def make_gif():
    pal = b"".join(bytes(c) for c in PAL16)
    img = [[PAL16[v] + (0 if v == 5 else 255,) for v in r] for r in IDX]
    open("gif-transparent.gif", "wb").write(gif_file(W, H, pal, [gif_image(0, 0, W, H, IDX, gce=5)]))
    good("gif-transparent.gif", img)
    open("gif-interlaced.gif", "wb").write(
        gif_file(W, H, pal, [gif_image(0, 0, W, H, IDX, interlace=True)], b"87a"))
    good("gif-interlaced.gif", IDXIMG)
    # A local palette (reversed) overrides the global one; the frame sits at (2, 1) on a
    # larger screen, the rest of which is transparent. The second frame is not shown.
    rpal = PAL16[::-1]
    sub = [r[:8] for r in IDX[:4]]
    exp = [[(0, 0, 0, 0)] * W for _ in range(H)]
    for y in range(4):
        for x in range(8):
            exp[1 + y][2 + x] = rpal[sub[y][x]] + (255,)
    other = [[1] * W for _ in range(H)]
    open("gif-local-palette-animated.gif", "wb").write(gif_file(
        W, H, pal, [gif_image(2, 1, 8, 4, sub, local=b"".join(bytes(c) for c in rpal)),
                    gif_image(0, 0, W, H, other)]))
    good("gif-local-palette-animated.gif", exp)
    run("convert", "base-alpha.pam", "gif-imagemagick.gif")
    good_im("gif-imagemagick.gif")


# ---- JPEG, WebP and the formats ImageMagick and netpbm write ---------------------------
def make_tools():
    run("convert", "base.ppm", "-quality", "92", "jpeg-baseline.jpg")
    good_im("jpeg-baseline.jpg", 1)
    run("convert", "base.ppm", "-quality", "92", "-interlace", "Plane", "jpeg-progressive.jpg")
    good_im("jpeg-progressive.jpg", 1)
    run("convert", "base.ppm", "-colorspace", "Gray", "-quality", "92", "jpeg-gray.jpg")
    good_im("jpeg-gray.jpg", 1)
    run("convert", "base.ppm", "-colorspace", "CMYK", "-quality", "95", "jpeg-cmyk.jpg")
    good_im("jpeg-cmyk.jpg", 3)
    run("convert", "base.ppm", "-orient", "RightTop", "-quality", "92", "jpeg-orientation-6.jpg")
    good_im("jpeg-orientation-6.jpg", 1)
    data = open("jpeg-baseline.jpg", "rb").read()
    open("jpeg-with-png-extension.png", "wb").write(data)
    good("jpeg-with-png-extension.png", read_ref("jpeg-baseline.jpg"), 1)
    open("jpeg-soi-only.png", "wb").write(b"\xff\xd8" + b"\0" * 30)
    bad.append("jpeg-soi-only.png|Wrong image format")
    open("jpeg-header-truncated.jpg", "wb").write(data[:40])
    bad.append("jpeg-header-truncated.jpg|JPEG error")
    run("cwebp", "-quiet", "-lossless", "-exact", "base-alpha.png", "-o", "webp-lossless-alpha.webp")
    good("webp-lossless-alpha.webp", BASE_A)
    run("cwebp", "-quiet", "-q", "90", "base.png", "-o", "webp-lossy.webp")
    good_im("webp-lossy.webp", 2)
    # PCX: 24-bit planes, 256 colours with the trailing palette, 16 colours in planes, 1 bit.
    run("sh", "-c", "ppmtopcx -24bit base.ppm > pcx-24bit.pcx 2>/dev/null")
    good("pcx-24bit.pcx", BASE)
    ppm("idx.ppm", IDXIMG)
    run("sh", "-c", "ppmtopcx -8bit idx.ppm > pcx-8bit.pcx 2>/dev/null")
    good("pcx-8bit.pcx", IDXIMG)
    run("sh", "-c", "ppmtopcx -planes 4 idx.ppm > pcx-4planes.pcx 2>/dev/null")
    good("pcx-4planes.pcx", IDXIMG)
    run("sh", "-c", "ppmtopgm base.ppm | pgmtopbm -threshold | ppmtopcx > pcx-1bit.pcx 2>/dev/null")
    good_netpbm("pcx-1bit.pcx", "pcxtoppm")
    # Photoshop composite images.
    for name, args in (("psd-rgb-rle.psd", ["base.ppm"]),
                       ("psd-rgba-raw.psd", ["base-alpha.pam", "-compress", "None"]),
                       ("psd-gray.psd", ["base.ppm", "-colorspace", "Gray"]),
                       ("psd-indexed.psd", ["idx.ppm", "-type", "Palette"]),
                       ("psd-cmyk.psd", ["base.ppm", "-colorspace", "CMYK"]),
                       ("psd-rgb-16bit.psd", ["base.ppm", "-depth", "16"])):
        run("convert", *args, name)
        if "indexed" in name:  # ImageMagick cannot read back the indexed file it writes
            good(name, IDXIMG)
        elif "rgba" in name:  # nor the alpha of this one, unchanged
            good(name, BASE_A)
        else:
            good_im(name, 1, "[0]")
    # Targa, by netpbm, read back by netpbm.
    run("sh", "-c", "ppmtopgm base.ppm > gray.pgm")
    for name, cmd in (("tga-type2-24bit.tga", "ppmtotga -rgb -norle base.ppm"),
                      ("tga-type10-rle.tga", "ppmtotga -rgb base.ppm"),
                      ("tga-type1-colormap.tga", "ppmtotga -cmap -norle idx.ppm"),
                      ("tga-type9-colormap-rle.tga", "ppmtotga -cmap idx.ppm"),
                      ("tga-type3-gray.tga", "ppmtotga -mono -norle gray.pgm"),
                      ("tga-type11-gray-rle.tga", "ppmtotga -mono gray.pgm")):
        run("sh", "-c", f"{cmd} > {name} 2>/dev/null")
        good_netpbm(name, "tgatoppm")
    os.remove("gray.pgm")
    # 32-bit with alpha, bottom-left origin, run-length packets that cross rows.
    flat = [p for r in BASE_A[::-1] for p in r]
    body, i = b"", 0
    while i < len(flat):
        if i % 3 == 0 and i + 20 <= len(flat):
            body += bytes([0x80 | 19]) + bytes((flat[i][2], flat[i][1], flat[i][0], flat[i][3]))
            for k in range(20):
                flat[i + k] = flat[i]
            i += 20
        else:
            n = min(5, len(flat) - i)
            body += bytes([n - 1]) + b"".join(bytes((p[2], p[1], p[0], p[3])) for p in flat[i:i + n])
            i += n
    hdr = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, W, H, 32, 8)
    open("tga-type10-rle-alpha.tga", "wb").write(hdr + body)
    rows = [flat[i:i + W] for i in range(0, len(flat), W)]
    good("tga-type10-rle-alpha.tga", rows[::-1])
    # A top-left origin, right-to-left 16-bit Targa, written directly.
    s5 = lambda v: (v << 3) | (v >> 2)
    hdr = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, 16, 0x30 | 1)
    px = b"".join(struct.pack("<H", (0x8000 if p[3] >= 128 else 0) | (p[0] >> 3) << 10 |
                              (p[1] >> 3) << 5 | p[2] >> 3) for r in BASE_A for p in r[::-1])
    open("tga-16bit-topleft-rtl.tga", "wb").write(hdr + px)
    good("tga-16bit-topleft-rtl.tga", [[(s5(p[0] >> 3), s5(p[1] >> 3), s5(p[2] >> 3),
                                         255 if p[3] >= 128 else 0) for p in r] for r in BASE_A])
    # X Window dumps: TrueColor and PseudoColor.
    run("sh", "-c", "pnmtoxwd base.ppm > xwd-truecolor.xwd")
    good("xwd-truecolor.xwd", BASE)
    run("sh", "-c", "pnmtoxwd -pseudodepth 8 idx.ppm > xwd-pseudocolor.xwd")
    good("xwd-pseudocolor.xwd", IDXIMG)
    run("convert", "base.ppm", "xwd-imagemagick.xwd")
    good("xwd-imagemagick.xwd", BASE)
    # X pixmaps.
    run("convert", "base-alpha.pam", "-channel", "A", "-threshold", "50%", "+channel",
        "xpm-imagemagick.xpm")
    good_im("xpm-imagemagick.xpm")
    names = {0: "None", 1: "red", 2: "#00F", 3: "#00ff00", 4: "gray50"}
    cols = {0: (0, 0, 0, 0), 1: (255, 0, 0, 255), 2: (0, 0, 255, 255), 3: (0, 255, 0, 255),
            4: (128, 128, 128, 255)}
    grid = [[(x + y) % 5 for x in range(W)] for y in range(H)]
    lines = ["! XPM2", f"{W} {H} 5 2"] + [f"{k}. c {v}" for k, v in names.items()]
    lines += ["".join(f"{v}." for v in r) for r in grid]
    open("xpm2.xpm", "w").write("\n".join(lines) + "\n")
    good("xpm2.xpm", [[cols[v] for v in r] for r in grid])
    # Portable any-maps: P1 to P6, maxval 7 and 1000.
    run("sh", "-c", "ppmtopgm base.ppm | pgmtopbm -threshold > pnm-p4.pbm")
    good_im("pnm-p4.pbm")
    run("sh", "-c", "pnmtoplainpnm pnm-p4.pbm > pnm-p1.pbm")
    good_im("pnm-p1.pbm")
    run("sh", "-c", "ppmtopgm base.ppm > pnm-p5.pgm")
    good_im("pnm-p5.pgm")
    run("sh", "-c", "pnmtoplainpnm pnm-p5.pgm > pnm-p2.pgm")
    good_im("pnm-p2.pgm")
    run("sh", "-c", "cp base.ppm pnm-p6.ppm && pnmtoplainpnm base.ppm > pnm-p3.ppm")
    good("pnm-p6.ppm", BASE)
    good("pnm-p3.ppm", BASE)
    run("sh", "-c", "pamdepth 1000 base.ppm > pnm-p6-maxval1000.ppm")
    good("pnm-p6-maxval1000.ppm", BASE, 1)
    run("sh", "-c", "pamdepth 7 base.ppm | pnmtoplainpnm > pnm-p3-maxval7.ppm")
    good_im("pnm-p3-maxval7.ppm", 1)


def read_ref(name):
    raw = open(name + ".rgba", "rb").read()
    w = int([l for l in manifest if l.startswith(name + " ")][0].split()[1])
    px = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
    return [px[i:i + w] for i in range(0, len(px), w)]


def make_misc():
    # A TIFF whose directory holds no entry (libtiff refuses it; the error names the file),
    # formats the loader recognises but cannot read, and text.
    open("tiff-little-endian.tif", "wb").write(b"II*\0\x08\0\0\0" + b"\0" * 16)
    bad.append("tiff-little-endian.tif|*")
    open("phoxo.oxo", "wb").write(b"oXo \x01\0\0\0" + b"\0" * 16)
    bad.append("phoxo.oxo|The image reader is not registered for this image format.")
    open("text.txt", "w").write("This is not an image at all.\n")
    bad.append("text.txt|The image format is unknown.")
    open("text-named-jpeg.jpg", "w").write("This is not an image at all.\n")
    bad.append("text-named-jpeg.jpg|Wrong image format")
    open("short.gif", "wb").write(b"GIF89a")
    bad.append("short.gif|Wrong image format")


ppm("base.ppm", BASE)
pam("base-alpha.pam", BASE_A)
make_png()
open("base.png", "wb").write(open("png-rgb-8.png", "rb").read())
open("base-alpha.png", "wb").write(open("png-rgba-8.png", "rb").read())
make_bmp()
make_ico()
make_gif()
make_tools()
make_misc()
for tmp in ("base.ppm", "base-alpha.pam", "base.png", "base-alpha.png", "idx.ppm"):
    os.remove(tmp)
open("corpus.txt", "w").write("\n".join(manifest) + "\n")
open("bad.txt", "w").write("\n".join(bad) + "\n")
