#!/usr/bin/python3
"""Draws the program's artwork and writes every image file the repository commits.

The drawings are vector paths rendered with cairo; the PNG, ICO and raw RGBA files are written
by this program itself so the output depends only on the inputs (no time stamps, fixed zlib level).

  icons/32x32.png, icons/128x128.png, icons/icon.png    program icon (RGBA, 8 bits per channel)
  icons/{16,22,24,48,64,256}x*.png                       the other sizes of the hicolor theme
  bar/favicon.ico                                        program icon, six images
  icons/default-icon.rgba                                16x16 RGBA8 taken from the favicon's first image
  icons/badge/overlay-{1..9,9plus}.png                   32x32 red badge (RGBA, 16 bits per channel)
  icons/badge/tray-{1..9,9plus}.png                      64x64 program icon with the badge (RGBA, 8 bits)
  docs/artwork-contact-sheet.png                         every image above, enlarged and labelled

Usage: generate.py [REPOSITORY_ROOT]
"""

import math
import os
import struct
import sys
import zlib

import cairo

FONT_FAMILY = "DejaVu Sans"

# Program icon colours: a blue tile with a white letter.
TILE_LIGHT = (0x3B, 0x82, 0xF6)
TILE_DARK = (0x1D, 0x4E, 0xD8)
LETTER = (0xFF, 0xFF, 0xFF)

# Badge colours.
BADGE_RED = (0xE1, 0x1D, 0x48)
BADGE_TEXT = (0xFF, 0xFF, 0xFF)

# The letter of the 16x16 icon, drawn on the pixel grid (columns 4-12, rows 3-12) because a
# smoothed diagonal at that size only blurs.
LETTER_16 = [
    "xx....xxx",
    "xx...xxx.",
    "xx..xxx..",
    "xx.xxx...",
    "xxxxx....",
    "xxxxxx...",
    "xxx.xxx..",
    "xx...xxx.",
    "xx....xxx",
    "xx....xxx",
]

BADGE_LABELS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "9+"]

ICO_SIZES = [16, 32, 48, 64, 128, 256]


def rgb(c):
    return (c[0] / 255.0, c[1] / 255.0, c[2] / 255.0)


def font_options():
    opts = cairo.FontOptions()
    opts.set_antialias(cairo.ANTIALIAS_GRAY)
    opts.set_hint_style(cairo.HINT_STYLE_NONE)
    opts.set_hint_metrics(cairo.HINT_METRICS_OFF)
    return opts


# ---------------------------------------------------------------------------------------------
# Drawing


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def draw_program_icon(ctx, s):
    """The program icon filling an s x s square: a rounded blue tile with a white "K".

    The letter's stem and its top and bottom edges are placed on whole pixels of an s-pixel
    image so the small sizes stay sharp; at 16x16 the letter is drawn pixel by pixel.
    """
    rounded_rect(ctx, 0, 0, s, s, 0.22 * s)
    grad = cairo.LinearGradient(0, 0, s, s)
    grad.add_color_stop_rgb(0, *rgb(TILE_LIGHT))
    grad.add_color_stop_rgb(1, *rgb(TILE_DARK))
    ctx.set_source(grad)
    ctx.fill()

    if s == 16:
        ctx.set_source_rgb(*rgb(LETTER))
        for row, cells in enumerate(LETTER_16):
            for col, cell in enumerate(cells):
                if cell == "x":
                    ctx.rectangle(4 + col, 3 + row, 1, 1)
        ctx.fill()
        return

    w = max(2, round(0.15 * s))  # stroke width
    top = round(0.22 * s)
    bottom = s - top
    left = round(0.27 * s)
    stem_right = left + w

    ctx.save()
    ctx.rectangle(left, top, s - 2 * left + w, bottom - top)
    ctx.clip()
    ctx.set_source_rgb(*rgb(LETTER))
    ctx.rectangle(left, top, w, bottom - top)
    ctx.fill()
    ctx.set_line_width(w * 0.98)
    ctx.set_line_cap(cairo.LINE_CAP_BUTT)
    # Upper arm: from the stem, a little below the middle, up to the top right.
    ctx.move_to(stem_right - 0.35 * w, 0.62 * s)
    ctx.line_to(0.78 * s, 0.16 * s)
    ctx.stroke()
    # Lower arm: from the middle of the upper arm down to the bottom right.
    ctx.move_to(0.50 * s, 0.42 * s)
    ctx.line_to(0.80 * s, 0.86 * s)
    ctx.stroke()
    ctx.restore()


def number_path(ctx, text, cx, cy, ink_w, ink_h):
    """Adds the path of a badge number, its ink box ink_w x ink_h centred on (cx, cy).

    A single digit is measured against "8" so every digit has the same height and weight
    (a "1" stays narrow); "9+" is fitted as a whole. The box is put on whole pixels.
    """
    ref = "8" if len(text) == 1 else text
    ctx.save()
    ctx.select_font_face(FONT_FAMILY, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(100)
    ctx.set_font_options(font_options())

    def ink(t):
        ctx.new_path()
        ctx.move_to(0, 0)
        ctx.text_path(t)
        box = ctx.fill_extents()
        ctx.new_path()
        return box

    rx0, ry0, rx1, ry1 = ink(ref)
    tx0, _, tx1, _ = ink(text)
    sx = ink_w / (rx1 - rx0)
    sy = ink_h / (ry1 - ry0)
    own_w = (tx1 - tx0) * sx
    left = math.floor(cx - own_w / 2 + 0.5)
    top = math.floor(cy - ink_h / 2 + 0.5)
    ctx.translate(left, top)
    ctx.scale(sx, sy)
    ctx.move_to(-tx0, -ry0)
    ctx.text_path(text)
    ctx.restore()


def draw_badge(ctx, label, cx, cy, radius, ink):
    ctx.arc(cx, cy, radius, 0, 2 * math.pi)
    ctx.set_source_rgb(*rgb(BADGE_RED))
    ctx.fill()
    ink_w, ink_h = ink[label == "9+"]
    number_path(ctx, label, cx, cy, ink_w, ink_h)
    ctx.set_source_rgb(*rgb(BADGE_TEXT))
    ctx.fill()


def draw_overlay(ctx, label):
    # Disc 30 px across centred in the 32 px image: one transparent pixel on every side.
    draw_badge(ctx, label, 16, 16, 15, {False: (10, 16), True: (20, 12)})


def draw_tray(ctx, label):
    draw_program_icon(ctx, 64)
    # Disc 35 px across over pixels 29..63, touching the right and bottom edges.
    draw_badge(ctx, label, 46.5, 46.5, 17.5, {False: (12, 18), True: (23, 13)})


# ---------------------------------------------------------------------------------------------
# Rendering to straight (not premultiplied) RGBA


class Image:
    """width x height pixels, rows top to bottom, each pixel (r, g, b, a) at `depth` bits."""

    def __init__(self, width, height, depth, pixels):
        self.width = width
        self.height = height
        self.depth = depth
        self.pixels = pixels

    def pixel(self, x, y):
        return self.pixels[y * self.width + x]


def render(size, draw, supersample=1, depth=8):
    """Renders draw(ctx) into a size x size image. With supersample > 1 the drawing is made
    larger and averaged down, which gives the edges more than 8 bits of precision."""
    big = size * supersample
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, big, big)
    ctx = cairo.Context(surface)
    ctx.scale(supersample, supersample)
    draw(ctx)
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    maximum = (1 << depth) - 1
    n = supersample * supersample
    pixels = []
    for y in range(size):
        for x in range(size):
            sb = sg = sr = sa = 0
            for yy in range(y * supersample, (y + 1) * supersample):
                row = yy * stride
                for xx in range(x * supersample, (x + 1) * supersample):
                    # Cairo's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory here.
                    o = row + 4 * xx
                    sb += data[o]
                    sg += data[o + 1]
                    sr += data[o + 2]
                    sa += data[o + 3]
            if sa == 0:
                pixels.append((0, 0, 0, 0))
                continue
            alpha = round(sa * maximum / (255 * n))

            def straight(c):
                return min(maximum, round(c * maximum / sa))

            pixels.append((straight(sr), straight(sg), straight(sb), alpha))
    return Image(size, size, depth, pixels)


assert sys.byteorder == "little", "the ARGB32 byte order above assumes a little-endian machine"


# ---------------------------------------------------------------------------------------------
# File writers


def write_file(path, data):
    """Replaces the file whole: writes a temporary file beside it, then renames it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_bytes(image):
    """An RGBA PNG (colour type 6) at the image's depth (8 or 16), one filter chosen per row."""
    bpp = 4 * image.depth // 8
    fmt = ">4H" if image.depth == 16 else "4B"
    rows = []
    for y in range(image.height):
        rows.append(b"".join(struct.pack(fmt, *image.pixel(x, y)) for x in range(image.width)))
    raw = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        candidates = [
            (0, row),
            (1, bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(len(row)))),
            (2, bytes((row[i] - previous[i]) & 0xFF for i in range(len(row)))),
        ]
        kind, filtered = min(candidates, key=lambda c: sum(b if b < 128 else 256 - b for b in c[1]))
        raw.append(kind)
        raw += filtered
        previous = row
    ihdr = struct.pack(">IIBBBBB", image.width, image.height, image.depth, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", ihdr)
        + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + png_chunk(b"IEND", b"")
    )


def and_mask(image, opaque):
    """The ICO transparency mask: one bit per pixel, 1 = transparent, rows bottom up, 32-bit padded."""
    row_bytes = (image.width + 31) // 32 * 4
    out = bytearray()
    for y in reversed(range(image.height)):
        row = bytearray(row_bytes)
        for x in range(image.width):
            if not opaque(image.pixel(x, y)):
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def bitmap_header(width, height, bits, image_bytes):
    # BITMAPINFOHEADER; the height counts the colour bitmap and the mask together.
    return struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, image_bytes, 0, 0, 0, 0)


def paletted_16(image):
    """The 16x16 entry: 8 bits per pixel with a 256-colour palette and the AND mask. A pixel is
    opaque when its alpha is at least half; transparent pixels use palette entry 0 (black)."""
    palette = [(0, 0, 0)]
    indices = []
    for y in range(image.height):
        for x in range(image.width):
            r, g, b, a = image.pixel(x, y)
            if a < 128:
                indices.append(0)
                continue
            if (r, g, b) not in palette:
                palette.append((r, g, b))
            indices.append(palette.index((r, g, b)))
    assert len(palette) <= 256
    palette += [(0, 0, 0)] * (256 - len(palette))
    xor = bytearray()
    for y in reversed(range(image.height)):
        xor += bytes(indices[y * image.width : (y + 1) * image.width])
    mask = and_mask(image, lambda p: p[3] >= 128)
    body = b"".join(struct.pack("4B", b, g, r, 0) for r, g, b in palette) + bytes(xor) + mask
    return bitmap_header(image.width, image.height, 8, len(xor) + len(mask)) + body


def truecolour(image):
    """A 32-bit entry: BGRA with straight alpha, rows bottom up, followed by the AND mask."""
    xor = bytearray()
    for y in reversed(range(image.height)):
        for x in range(image.width):
            r, g, b, a = image.pixel(x, y)
            xor += bytes((b, g, r, a)) if a else bytes(4)
    mask = and_mask(image, lambda p: p[3] > 0)
    return bitmap_header(image.width, image.height, 32, len(xor) + len(mask)) + bytes(xor) + mask


def ico_bytes(images):
    entries = [(img, paletted_16(img) if i == 0 else truecolour(img), 8 if i == 0 else 32) for i, img in enumerate(images)]
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for img, data, bits in entries:
        dim = img.width if img.width < 256 else 0
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    for _, data, _ in entries:
        out += data
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Readers (the contact sheet and the default icon are made from the written files)


def read_ico(data):
    """Decodes every entry of an ICO written by ico_bytes into (width, height, bits, rgba rows)."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1
    result = []
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w = w or 256
        h = h or 256
        header = struct.unpack_from("<IiiHHIIiiII", data, offset)
        assert header[0] == 40 and header[1] == w and header[2] == 2 * h and header[4] == bits
        p = offset + 40
        palette = []
        if bits == 8:
            colours = header[9] or 256
            palette = [struct.unpack_from("4B", data, p + 4 * k) for k in range(colours)]
            p += 4 * colours
        row_bytes = w * bits // 8
        mask_row = (w + 31) // 32 * 4
        mask_at = p + row_bytes * h
        pixels = [None] * (w * h)
        for y in range(h):
            src = p + (h - 1 - y) * row_bytes
            msk = mask_at + (h - 1 - y) * mask_row
            for x in range(w):
                transparent = data[msk + x // 8] & (0x80 >> (x % 8))
                if bits == 8:
                    b, g, r, _ = palette[data[src + x]]
                    a = 0 if transparent else 255
                else:
                    b, g, r, a = data[src + 4 * x : src + 4 * x + 4]
                pixels[y * w + x] = (r, g, b, a)
        result.append((w, h, bits, Image(w, h, 8, pixels)))
    return result


def default_icon_bytes(ico):
    """The 16x16 default icon: the favicon's first image with its palette expanded and alpha 255
    where the mask marks the pixel opaque, 0 elsewhere (transparent pixels keep their colour)."""
    w, h, bits, image = read_ico(ico)[0]
    assert (w, h, bits) == (16, 16, 8)
    return b"".join(bytes(p) for p in image.pixels)


# ---------------------------------------------------------------------------------------------
# Contact sheet


def surface_from(image):
    """A cairo surface (premultiplied) from an 8- or 16-bit straight RGBA image."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, image.width, image.height)
    data = surface.get_data()
    stride = surface.get_stride()
    shift = image.depth - 8
    for y in range(image.height):
        for x in range(image.width):
            r, g, b, a = (c >> shift for c in image.pixel(x, y))
            o = y * stride + 4 * x
            data[o : o + 4] = bytes((b * a // 255, g * a // 255, r * a // 255, a))
    surface.mark_dirty()
    return surface


def checkerboard(ctx, x, y, w, h, cell=8):
    ctx.save()
    ctx.rectangle(x, y, w, h)
    ctx.clip()
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(0.80, 0.80, 0.80)
    for j in range(0, int(h) + cell, cell):
        for i in range(0, int(w) + cell, cell):
            if (i // cell + j // cell) % 2:
                ctx.rectangle(x + i, y + j, cell, cell)
    ctx.fill()
    ctx.restore()


def label(ctx, text, x, y, size=12, bold=False):
    ctx.select_font_face(FONT_FAMILY, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ctx.set_font_options(font_options())
    ctx.set_source_rgb(0.1, 0.1, 0.1)
    ctx.move_to(x, y)
    ctx.show_text(text)


def tile(ctx, image, x, y, scale, caption):
    w = image.width * scale
    h = image.height * scale
    checkerboard(ctx, x, y, w, h)
    ctx.save()
    ctx.translate(x, y)
    ctx.scale(scale, scale)
    pattern = cairo.SurfacePattern(surface_from(image))
    pattern.set_filter(cairo.FILTER_NEAREST if scale >= 1 else cairo.FILTER_GOOD)
    ctx.set_source(pattern)
    ctx.rectangle(0, 0, image.width, image.height)
    ctx.fill()
    ctx.restore()
    ctx.set_source_rgb(0.6, 0.6, 0.6)
    ctx.set_line_width(1)
    ctx.rectangle(x - 0.5, y - 0.5, w + 1, h + 1)
    ctx.stroke()
    label(ctx, caption, x, y + h + 16, 11)
    return max(w, ctx.text_extents(caption).x_advance)


def read_png(path):
    """Reads a committed PNG back (cairo keeps 8 bits per channel of a 16-bit file)."""
    return image_from_surface(cairo.ImageSurface.create_from_png(path))


def png_format(path):
    with open(path, "rb") as f:
        head = f.read(33)
    w, h, depth, colour = struct.unpack(">IIBB", head[16:26])
    kinds = {0: "grey", 2: "RGB", 3: "palette", 4: "grey+alpha", 6: "RGBA"}
    return f"{w}x{h} {kinds.get(colour, colour)} {depth}-bit"


def contact_sheet(root, path):
    width, height = 1500, 1300
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(0.96, 0.96, 0.95)
    ctx.paint()
    label(ctx, "Kelvo Desktop artwork (enlarged, on a checkerboard; captions give the stored format)", 24, 34, 18, True)

    y = 70
    label(ctx, "Program icon: icons/32x32.png (x4), icons/128x128.png (x1), icons/icon.png (x0.5)", 24, y, 14, True)
    y += 16
    x = 24
    for name, scale in (("32x32.png", 4), ("128x128.png", 1), ("icon.png", 0.5)):
        p = os.path.join(root, "icons", name)
        x += tile(ctx, read_png(p), x, y, scale, f"{name}: {png_format(p)}") + 48
    y += 256 + 50

    label(ctx, "bar/favicon.ico (six images in file order) and icons/default-icon.rgba", 24, y, 14, True)
    y += 16
    x = 24
    with open(os.path.join(root, "bar", "favicon.ico"), "rb") as f:
        ico = read_ico(f.read())
    for (w, h, bits, image), scale in zip(ico, (8, 4, 3, 2, 1, 1)):
        kind = "8-bit+mask" if bits == 8 else "32-bit"
        x += tile(ctx, image, x, y, scale, f"{w}x{h} {kind} (x{scale})") + 28
    with open(os.path.join(root, "icons", "default-icon.rgba"), "rb") as f:
        raw = f.read()
    default = Image(16, 16, 8, [tuple(raw[i : i + 4]) for i in range(0, len(raw), 4)])
    tile(ctx, default, x, y, 8, "default-icon.rgba 16x16 (x8)")
    y += 256 + 50

    for kind, size, scale in (("overlay", 32, 4), ("tray", 64, 2)):
        p = os.path.join(root, "icons", "badge", f"{kind}-1.png")
        label(ctx, f"Badges: icons/badge/{kind}-*.png, {png_format(p)} (x{scale})", 24, y, 14, True)
        y += 16
        x = 24
        for text in BADGE_LABELS:
            name = f"{kind}-{badge_name(text)}.png"
            x += tile(ctx, read_png(os.path.join(root, "icons", "badge", name)), x, y, scale, name) + 16
        y += size * scale + 50

    label(ctx, "Actual size on light and dark backgrounds", 24, y, 14, True)
    y += 12
    for background in ((1, 1, 1), (0.13, 0.13, 0.15)):
        ctx.set_source_rgb(*background)
        ctx.rectangle(24, y, width - 48, 80)
        ctx.fill()
        x = 40
        for kind in ("overlay", "tray"):
            for text in BADGE_LABELS:
                img = surface_from(read_png(os.path.join(root, "icons", "badge", f"{kind}-{badge_name(text)}.png")))
                ctx.set_source_surface(img, x, y + 8)
                ctx.paint()
                x += img.get_width() + 6
            x += 20
        for w, h, bits, image in ico[:3]:
            ctx.set_source_surface(surface_from(image), x, y + 8)
            ctx.paint()
            x += w + 8
        y += 88

    write_file(path, png_bytes(image_from_surface(surface)))


def image_from_surface(surface):
    """The surface's pixels with straight alpha (cairo keeps them premultiplied)."""
    data = surface.get_data()
    stride = surface.get_stride()
    w, h = surface.get_width(), surface.get_height()
    pixels = []
    for y in range(h):
        for x in range(w):
            o = y * stride + 4 * x
            b, g, r, a = data[o : o + 4]
            pixels.append((r * 255 // a, g * 255 // a, b * 255 // a, a) if a else (0, 0, 0, 0))
    return Image(w, h, 8, pixels)


# ---------------------------------------------------------------------------------------------


def badge_name(text):
    return "9plus" if text == "9+" else text


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))

    def out(*parts):
        return os.path.join(root, *parts)

    def icon(size):
        return render(size, lambda ctx: draw_program_icon(ctx, size))

    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("icon.png", 512)):
        write_file(out("icons", name), png_bytes(icon(size)))
    # The sizes panels, docks and software centres ask the icon theme for.
    for size in (16, 22, 24, 48, 64, 256):
        write_file(out("icons", f"{size}x{size}.png"), png_bytes(icon(size)))

    ico = ico_bytes([icon(s) for s in ICO_SIZES])
    write_file(out("bar", "favicon.ico"), ico)
    write_file(out("icons", "default-icon.rgba"), default_icon_bytes(ico))

    for text in BADGE_LABELS:
        overlay = render(32, lambda ctx: draw_overlay(ctx, text), supersample=8, depth=16)
        write_file(out("icons", "badge", f"overlay-{badge_name(text)}.png"), png_bytes(overlay))
        tray = render(64, lambda ctx: draw_tray(ctx, text))
        write_file(out("icons", "badge", f"tray-{badge_name(text)}.png"), png_bytes(tray))

    contact_sheet(root, out("docs", "artwork-contact-sheet.png"))


if __name__ == "__main__":
    main()
