#!/usr/bin/env python3
"""Writes the HEIF/AVIF, TIFF and JPEG XL fixtures into this folder (run once; the results are
checked in). Needs heif-enc/heif-convert, cjxl/djxl, tiffcp and ImageMagick.

Each good image gets a line in fixtures.txt: file, frame, width, height, tolerance, reference.
Where the encoding keeps the pixels (lossless modes, TIFF) the reference is computed here from
the source pixels, with the stored crop, rotation and mirroring applied by ImageMagick, and the
libraries' own tools (heif-convert, djxl) or ImageMagick must agree with it; for lossy files
the reference is what those tools decode. References are raw RGBA, fully transparent pixels
zeroed.
"""
import os, struct, subprocess, tempfile, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
os.chdir(HERE)
TMP = tempfile.mkdtemp()
W, H = 16, 24
lines = []


def rgb_at(x, y):
    return (x * 15 % 256, y * 10 % 256, (x * 7 + y * 5) % 256)


def rgba_at(x, y):
    a = 0 if x == 0 else (128 if x == 1 else (200 if x == 2 else 255))
    return rgb_at(x, y) + (a,)


RGB = [[rgb_at(x, y) + (255,) for x in range(W)] for y in range(H)]
RGBA = [[rgba_at(x, y) for x in range(W)] for y in range(H)]
PAL = [(i * 16, 255 - i * 16, (i * 53) % 256) for i in range(16)]
PALIMG = [[PAL[(x + 2 * y) % 16] + (255,) for x in range(W)] for y in range(H)]
FAX = [[(0, 0, 0, 255) if (x // 3 + y // 2) % 2 else (255, 255, 255, 255) for x in range(W)]
       for y in range(H)]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def tmp(name):
    return os.path.join(TMP, name)


def write_png(path, img, alpha=True, depth=8):
    raw = b""
    for row in img:
        raw += b"\0"
        for p in row:
            vals = p if alpha else p[:3]
            raw += bytes(vals) if depth == 8 else b"".join(struct.pack(">H", v * 257) for v in vals)

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))

    header = struct.pack(">IIBBBBB", len(img[0]), len(img), depth, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                + chunk(b"IEND", b""))


def decoded(path):
    """Pixels of an image file as ImageMagick reads it, 8 bits per channel."""
    size = run("identify", "-format", "%w %h\n", path).decode().split("\n")[0].split()
    w, h = int(size[0]), int(size[1])
    out = run("convert", path, "-depth", "8", "rgba:-")
    return [[tuple(out[(y * w + x) * 4:(y * w + x) * 4 + 4]) for x in range(w)] for y in range(h)]


def transformed(img, ops):
    """The image after ImageMagick's operators (crop, rotate, flip, flop)."""
    src, dst = tmp("t_in.png"), tmp("t_out.png")
    write_png(src, img)
    run("convert", src, *ops, "+repage", dst)
    return decoded(dst)


def zeroed(p):
    return (0, 0, 0, 0) if p[3] == 0 else p


def max_diff(a, b):
    assert len(a) == len(b) and len(a[0]) == len(b[0]), "sizes differ"
    return max(abs(p - q) for ra, rb in zip(a, b) for pa, pb in zip(ra, rb)
               for p, q in zip(zeroed(pa), zeroed(pb)))


def good(name, img, tol, frame=0, reference=None):
    ref = reference or f"{name}.rgba"
    with open(ref, "wb") as f:
        for row in img:
            for p in row:
                f.write(bytes(zeroed(p)))
    lines.append(f"{name} {frame} {len(img[0])} {len(img)} {tol} {ref}")


def agree(tool_img, expected, tol, what):
    d = max_diff(tool_img, expected)
    assert d <= tol, f"{what}: the independent decoder differs by {d}"


# --- HEIF/AVIF: transformations are written into the container here, since heif-enc
# stores none. The primary image and its alpha image get the same ones (not the tiles of a
# grid: the grid is what turns).

def parse_boxes(data, start, end):
    boxes, pos = [], start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        boxes.append((kind, pos, size))
        pos += size
    return boxes


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def add_transforms(path, props):
    data = bytearray(open(path, "rb").read())
    top = parse_boxes(data, 0, len(data))
    kind, mpos, msize = next(b for b in top if b[0] == b"meta")
    assert any(b[0] == b"mdat" and b[1] > mpos for b in top), "mdat must follow meta"
    children = parse_boxes(data, mpos + 12, mpos + msize)
    targets = transformed_items(data, children)
    out_children = []
    for ckind, cpos, csize in children:
        body = bytes(data[cpos:cpos + csize])
        if ckind == b"iprp":
            sub = parse_boxes(data, cpos + 8, cpos + csize)
            ipco = next(b for b in sub if b[0] == b"ipco")
            count = len(parse_boxes(data, ipco[1] + 8, ipco[1] + ipco[2]))
            new_ipco = box(b"ipco", bytes(data[ipco[1] + 8:ipco[1] + ipco[2]])
                           + b"".join(box(k, p) for k, p in props))
            ipma = next(b for b in sub if b[0] == b"ipma")
            new_ipma = rewrite_ipma(bytes(data[ipma[1]:ipma[1] + ipma[2]]),
                                    list(range(count + 1, count + 1 + len(props))), targets)
            rest = b"".join(bytes(data[p:p + s]) for k, p, s in sub if k not in (b"ipco", b"ipma"))
            body = box(b"iprp", new_ipco + new_ipma + rest)
        out_children.append((ckind, body))
    meta = box(b"meta", bytes(data[mpos + 8:mpos + 12]) + b"".join(b for k, b in out_children))
    delta = len(meta) - msize
    meta = bytearray(meta)
    # iloc offsets are file positions: the data behind meta moved by delta.
    ipos = 12
    for ckind, body in out_children:
        if ckind == b"iloc":
            shift_iloc(meta, ipos, delta)
        ipos += len(body)
    data[mpos:mpos + msize] = meta
    open(path, "wb").write(data)


def transformed_items(data, children):
    kind, pos, size = next(b for b in children if b[0] == b"pitm")
    primary = struct.unpack(">H", data[pos + 12:pos + 14])[0]
    items = {primary}
    iref = next((b for b in children if b[0] == b"iref"), None)
    if iref:
        assert data[iref[1] + 8] == 0, "16-bit item ids expected"
        for rkind, rpos, rsize in parse_boxes(data, iref[1] + 12, iref[1] + iref[2]):
            src, n = struct.unpack(">HH", data[rpos + 8:rpos + 12])
            to = struct.unpack(f">{n}H", data[rpos + 12:rpos + 12 + 2 * n])
            if rkind == b"auxl" and primary in to:
                items.add(src)
    return items


def rewrite_ipma(ipma, indices, targets):
    version, flags = ipma[8], int.from_bytes(ipma[9:12], "big")
    wide = flags & 1
    pos = 12
    count = struct.unpack(">I", ipma[pos:pos + 4])[0]
    out = bytearray(ipma[8:16])
    pos += 4
    for _ in range(count):
        idlen = 2 if version < 1 else 4
        item = int.from_bytes(ipma[pos:pos + idlen], "big")
        out += ipma[pos:pos + idlen]
        pos += idlen
        n = ipma[pos]
        pos += 1
        alen = n * (2 if wide else 1)
        assoc = ipma[pos:pos + alen]
        pos += alen
        added = indices if item in targets else []
        out.append(n + len(added))
        out += assoc
        for i in added:
            out += struct.pack(">H", 0x8000 | i) if wide else bytes([0x80 | i])
    return box(b"ipma", bytes(out))


def shift_iloc(meta, pos, delta):
    def read(n):
        nonlocal p
        v = int.from_bytes(meta[p:p + n], "big") if n else 0
        p += n
        return v

    def shift(at, n):
        if n:
            v = int.from_bytes(meta[at:at + n], "big") + delta
            meta[at:at + n] = v.to_bytes(n, "big")

    p = pos + 8
    version = read(1)
    read(3)
    sizes = read(1)
    offset_size, length_size = sizes >> 4, sizes & 15
    sizes = read(1)
    base_size, index_size = sizes >> 4, (sizes & 15 if version in (1, 2) else 0)
    items = read(2 if version < 2 else 4)
    for _ in range(items):
        read(2 if version < 2 else 4)
        method = read(2) & 15 if version in (1, 2) else 0
        read(2)
        base_at = p
        read(base_size)
        extents = read(2)
        if method == 0 and base_size:
            shift(base_at, base_size)
        for _ in range(extents):
            read(index_size)
            if method == 0 and not base_size:
                shift(p, offset_size)
            read(offset_size)
            read(length_size)


def clap(w, h, cw, ch):
    # Centred clean aperture of cw x ch; offsets 0.
    return (b"clap", struct.pack(">IIIIiIiI", cw, 1, ch, 1, 0, 1, 0, 1))


def irot(quarter_turns):  # anticlockwise
    return (b"irot", bytes([quarter_turns]))


def imir(axis):  # 0: top and bottom exchanged, 1: left and right exchanged
    return (b"imir", bytes([axis]))


def heif(name, img, props, ops, tol, alpha=False, depth=8, avif=False, lossless=True, bits=10):
    src = tmp(name + ".png")
    write_png(src, img, alpha, depth)
    args = ["heif-enc", "-o", name]
    if lossless:
        args += ["-L", "-p", "chroma=444", "--matrix_coefficients", "0"]
    else:
        args += ["-q", "60"]
    if depth == 16:
        args += ["-b", str(bits)]
    if avif:
        args += ["-A"]
    run(*args, src)
    if props:
        add_transforms(name, props)
    out = tmp(name + ".out.png")
    run("heif-convert", "--quiet", name, out)
    tool = decoded(out)
    if lossless:
        expected = transformed(img, ops)
        agree(tool, expected, tol, name)
        good(name, expected, tol)
    else:
        good(name, tool, tol)


heif("heic-lossless.heic", RGB, [], [], 1)
heif("heic-crop-rotate-mirror.heic", RGB, [clap(W, H, 10, 16), irot(1), imir(1)],
     ["-crop", "10x16+3+4", "-rotate", "-90", "-flop"], 1)
heif("heic-alpha-mirror.heic", RGBA, [imir(0)], ["-flip"], 1, alpha=True)
heif("heic-10bit-rotate.heic", RGB, [irot(2)], ["-rotate", "180"], 1, depth=16)
heif("heic-lossy.heic", RGB, [], [], 0, lossless=False)
heif("avif-alpha-rotate.avif", RGBA, [irot(3)], ["-rotate", "90"], 1, alpha=True, avif=True)
# aom's 10-bit 4:2:0 path aborts in this version; 12 bits tests the same reduction.
heif("avif-12bit-lossy.avif", RGB, [], [], 2, depth=16, avif=True, lossless=False, bits=12)
# Colours stored multiplied by alpha, and marked so: the decoder makes them straight again.
PREMUL = [[tuple(round(c * p[3] / 255) for c in p[:3]) + (p[3],) for p in row] for row in RGBA]
prem_src = tmp("premultiplied.png")
write_png(prem_src, PREMUL)
run("heif-enc", "-o", "heic-premultiplied-alpha.heic", "-L", "-p", "chroma=444",
    "--matrix_coefficients", "0", "--premultiplied-alpha", prem_src)
STRAIGHT = [[tuple(min(255, (c * 255 + p[3] // 2) // p[3]) for c in p[:3]) + (p[3],) if p[3] else p
             for p in row] for row in PREMUL]
prem_out = tmp("premultiplied.out.png")
run("heif-convert", "--quiet", "heic-premultiplied-alpha.heic", prem_out)
agree(decoded(prem_out), PREMUL, 1, "premultiplied HEIF")  # heif-convert keeps them multiplied
# An error of 1 in a colour multiplied by alpha 128 is one of 2 once made straight.
good("heic-premultiplied-alpha.heic", STRAIGHT, 2)

# --- TIFF: a three-page file of mixed kinds, joined by tiffcp, and single pages of other kinds.

fax_pbm = tmp("fax.pbm")
with open(fax_pbm, "wb") as f:
    f.write(f"P4\n{W} {H}\n".encode())
    for row in FAX:
        bits = 0
        out = bytearray()
        for x, p in enumerate(row):
            bits = bits << 1 | (1 if p[0] == 0 else 0)
            if x % 8 == 7:
                out.append(bits)
                bits = 0
        f.write(bytes(out))
pal_png, rgb16_png, rgba_png, rgb_png = (tmp(n) for n in ("p.png", "16.png", "a.png", "rgb.png"))
write_png(pal_png, PALIMG, alpha=False)
write_png(rgb16_png, RGB, alpha=False, depth=16)
write_png(rgba_png, RGBA)
write_png(rgb_png, RGB, alpha=False)
pages = [tmp("p0.tif"), tmp("p1.tif"), tmp("p2.tif")]
run("convert", fax_pbm, "-compress", "Group4", pages[0])
run("convert", pal_png, "-type", "Palette", "-compress", "LZW", pages[1])
run("convert", rgb16_png, "-depth", "16", "-compress", "Zip", pages[2])
run("tiffcp", *pages, "tiff-3-pages.tif")
for frame, img in enumerate([FAX, PALIMG, RGB]):
    agree(decoded(f"tiff-3-pages.tif[{frame}]"), img, 0, f"tiff page {frame}")
    good("tiff-3-pages.tif", img, 0, frame, f"tiff-3-pages.tif.{frame}.rgba")

run("convert", rgba_png, "-define", "tiff:tile-geometry=16x16", "-compress", "Zip",
    "tiff-rgba-tiled.tif")
agree(decoded("tiff-rgba-tiled.tif"), RGBA, 0, "tiled RGBA")
good("tiff-rgba-tiled.tif", RGBA, 1)
run("convert", rgb_png, "-define", "tiff:rows-per-strip=5", "-compress", "LZW",
    "tiff-rgb-strips.tif")
agree(decoded("tiff-rgb-strips.tif"), RGB, 0, "RGB strips")
good("tiff-rgb-strips.tif", RGB, 0)
run("convert", rgb_png, "-colorspace", "CMYK", "-compress", "RLE", "tiff-cmyk.tif")
good("tiff-cmyk.tif", decoded("tiff-cmyk.tif"), 2)
run("convert", rgb_png, "-compress", "JPEG", "-quality", "90", "tiff-jpeg.tif")
good("tiff-jpeg.tif", decoded("tiff-jpeg.tif"), 3)

# A page whose strip lies past the end of the file: that page fails, the others load.
data = bytearray(open("tiff-3-pages.tif", "rb").read())
assert data[:2] == b"II"
ifd = struct.unpack("<I", data[4:8])[0]
ifd = struct.unpack("<I", data[ifd + 2 + 12 * struct.unpack("<H", data[ifd:ifd + 2])[0]:][:4])[0]
entries = struct.unpack("<H", data[ifd:ifd + 2])[0]
for i in range(entries):
    at = ifd + 2 + 12 * i
    tag, kind, count = struct.unpack("<HHI", data[at:at + 8])
    if tag == 273:
        assert count == 1, "one strip expected"
        data[at + 8:at + 12] = struct.pack("<I", len(data) + 4096)
open("tiff-3-pages-middle-broken.tif", "wb").write(data)

# --- JPEG XL
run("cjxl", "-d", "0", "--quiet", rgba_png, "jxl-lossless-alpha.jxl")
tool_out = tmp("jxl.png")
run("djxl", "jxl-lossless-alpha.jxl", tool_out, "--quiet")
agree(decoded(tool_out), RGBA, 0, "lossless JPEG XL")
good("jxl-lossless-alpha.jxl", RGBA, 0)
run("cjxl", "-d", "2", "--quiet", rgb_png, "jxl-lossy.jxl")
run("djxl", "jxl-lossy.jxl", tool_out, "--quiet")
good("jxl-lossy.jxl", decoded(tool_out), 2)

grey_rgb, grey_png = tmp("grey-rgb.png"), tmp("grey.png")
GREY = [[((x * 13 + y * 7) % 256,) * 3 + (255,) for x in range(W)] for y in range(H)]
write_png(grey_rgb, GREY, alpha=False)
run("convert", grey_rgb, "-type", "Grayscale", grey_png)
run("cjxl", "-d", "0", "--quiet", grey_png, "jxl-grey.jxl")
run("djxl", "jxl-grey.jxl", tool_out, "--quiet")
agree(decoded(tool_out), GREY, 0, "grey JPEG XL")
good("jxl-grey.jxl", GREY, 0)
# A JPEG with EXIF orientation 6 recompressed: the orientation is in the codestream's header,
# and the decoder turns the image upright as djxl does.
run("cjxl", "--quiet", os.path.join(HERE, "..", "orientation", "tag-6.jpg"), "jxl-orientation-6.jxl")
run("djxl", "jxl-orientation-6.jxl", tool_out, "--quiet")
good("jxl-orientation-6.jxl", decoded(tool_out), 1)

# An animation: its first frame is the image.
fax_png, anim_gif = tmp("fax.png"), tmp("anim.gif")
write_png(fax_png, FAX, alpha=False)
run("convert", "-delay", "10", pal_png, fax_png, "-loop", "0", anim_gif)
run("cjxl", "-d", "0", "--quiet", anim_gif, "jxl-animated.jxl")
good("jxl-animated.jxl", PALIMG, 0)

# Larger than one of libjxl's 256-pixel groups each way, so that several of its threads hand
# over rows at once; one with alpha, one turned by its orientation. No references: the
# loader's tests compare them with their own full decodes.
BW, BH = 700, 530
big_png, big_jpg = tmp("big.png"), tmp("big.jpg")
write_png(big_png, [[((x * 3 + y) % 256, (y * 2) % 256, (x ^ y) % 256,
                      0 if x < 40 else (x + y) % 256) for x in range(BW)] for y in range(BH)])
run("cjxl", "-d", "1", "--quiet", big_png, "jxl-groups-alpha.jxl")
run("convert", big_png, "-background", "white", "-flatten", "-quality", "70", big_jpg)
# The EXIF segment of the orientation fixture (orientation 6) put behind the new one's SOI.
exif = open(os.path.join(HERE, "..", "orientation", "tag-6.jpg"), "rb").read()
assert exif[2:4] == b"\xff\xe1", "tag-6.jpg starts with its EXIF segment"
exif = exif[2:4 + struct.unpack(">H", exif[4:6])[0]]
jpg = open(big_jpg, "rb").read()
open(big_jpg, "wb").write(jpg[:2] + exif + jpg[2:])
run("cjxl", "--quiet", big_jpg, "jxl-groups-orientation-6.jxl")

with open("fixtures.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
