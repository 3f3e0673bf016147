#!/usr/bin/env python3
"""Draws the launcher window's pictures (assets/img) as 32-bit TGA files:
box art placeholder, brand mark, verdict badges, memory card and pad.
Usage: draw_images.py OUTPUT_FOLDER"""
import math
import os
import struct
import sys
import zlib


def canvas(w, h):
    return [[(0, 0, 0, 0)] * w for _ in range(h)]


def blend(img, x, y, c, cover=1.0):
    h, w = len(img), len(img[0])
    if not (0 <= x < w and 0 <= y < h) or cover <= 0:
        return
    r, g, b, a = c
    a = a * min(cover, 1.0) / 255.0
    br, bg, bb, ba = img[y][x]
    ba /= 255.0
    oa = a + ba * (1 - a)
    if oa <= 0:
        return
    mix = lambda s, d: int(round((s * a + d * ba * (1 - a)) / oa))
    img[y][x] = (mix(r, br), mix(g, bg), mix(b, bb), int(round(oa * 255)))


def round_rect(img, x0, y0, x1, y1, radius, c):
    for y in range(int(y0), int(math.ceil(y1))):
        for x in range(int(x0), int(math.ceil(x1))):
            px, py = x + 0.5, y + 0.5
            dx = max(x0 + radius - px, 0, px - (x1 - radius))
            dy = max(y0 + radius - py, 0, py - (y1 - radius))
            d = math.hypot(dx, dy) - radius
            blend(img, x, y, c, 0.5 - d)


def disc(img, cx, cy, r, c):
    for y in range(int(cy - r - 1), int(cy + r + 2)):
        for x in range(int(cx - r - 1), int(cx + r + 2)):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy) - r
            blend(img, x, y, c, 0.5 - d)


def line(img, x0, y0, x1, y1, width, c):
    for y in range(int(min(y0, y1) - width), int(max(y0, y1) + width + 1)):
        for x in range(int(min(x0, x1) - width), int(max(x0, x1) + width + 1)):
            px, py = x + 0.5, y + 0.5
            vx, vy = x1 - x0, y1 - y0
            t = max(0.0, min(1.0, ((px - x0) * vx + (py - y0) * vy) / (vx * vx + vy * vy)))
            d = math.hypot(px - (x0 + t * vx), py - (y0 + t * vy)) - width / 2
            blend(img, x, y, c, 0.5 - d)


def save(img, path):
    h, w = len(img), len(img[0])
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28)
    rows = bytearray()
    for row in img:
        for r, g, b, a in row:
            rows += bytes((b, g, r, a))
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(header + rows)
    os.replace(tmp, path)


ACCENT = (46, 125, 255, 255)
SHADE = (26, 90, 214, 255)
LIGHT = (232, 236, 245, 255)
OK = (70, 227, 155, 255)
WARN = (245, 178, 60, 255)
BAD = (240, 84, 84, 255)
MUTED = (126, 138, 163, 255)


def boxart():
    w, h = 150, 150
    img = canvas(w, h)
    round_rect(img, 0, 0, w, h, 10, (18, 24, 38, 255))
    for y in range(h):  # a soft diagonal light
        for x in range(w):
            blend(img, x, y, ACCENT, 0.18 * max(0.0, 1 - (x + y) / (w + h) * 1.6))
    disc(img, 75, 75, 52, (200, 208, 224, 255))
    disc(img, 75, 75, 50, (150, 160, 185, 255))
    for k, col in enumerate([(120, 200, 255, 90), (255, 160, 220, 70), (180, 255, 200, 60)]):
        disc(img, 62 + k * 6, 62 + k * 4, 34 - k * 6, col)
    disc(img, 75, 75, 14, (18, 24, 38, 255))
    disc(img, 75, 75, 7, (60, 70, 95, 255))
    return img


def brand():
    w, h = 64, 32
    img = canvas(w, h)
    round_rect(img, 2, 4, 30, 28, 6, ACCENT)
    round_rect(img, 34, 4, 62, 28, 6, SHADE)
    line(img, 9, 16, 23, 16, 3, LIGHT)
    line(img, 16, 9, 16, 23, 3, LIGHT)
    disc(img, 48, 16, 7, LIGHT)
    disc(img, 48, 16, 4, SHADE)
    return img


def badge(kind):
    img = canvas(24, 24)
    colour = {"ok": OK, "warn": WARN, "bad": BAD, "none": MUTED}[kind]
    disc(img, 12, 12, 11, colour)
    dark = (16, 20, 32, 255)
    if kind == "ok":
        line(img, 6.5, 12.5, 10.5, 16.5, 2.6, dark)
        line(img, 10.5, 16.5, 17.5, 8, 2.6, dark)
    elif kind == "warn":
        line(img, 12, 6, 12, 13.5, 2.6, dark)
        disc(img, 12, 17.5, 1.6, dark)
    elif kind == "bad":
        line(img, 8, 8, 16, 16, 2.6, dark)
        line(img, 16, 8, 8, 16, 2.6, dark)
    else:
        line(img, 7, 12, 17, 12, 2.6, dark)
    return img


def memcard():
    img = canvas(40, 48)
    round_rect(img, 4, 2, 36, 46, 4, (70, 78, 98, 255))
    round_rect(img, 8, 6, 32, 26, 2, (40, 46, 62, 255))
    for k in range(6):
        round_rect(img, 8 + k * 4, 38, 10.5 + k * 4, 44, 0.5, (210, 180, 90, 255))
    return img


def pad():
    w, h = 200, 120
    img = canvas(w, h)
    body = (190, 196, 210, 255)
    disc(img, 52, 62, 40, body)
    disc(img, 148, 62, 40, body)
    round_rect(img, 50, 26, 150, 92, 30, body)
    dark = (60, 66, 84, 255)
    round_rect(img, 30, 56, 54, 66, 2, dark)
    round_rect(img, 37, 49, 47, 73, 2, dark)
    for cx, cy, col in [(148, 46, (70, 200, 170, 255)), (164, 62, (240, 100, 110, 255)),
                        (132, 62, (230, 140, 210, 255)), (148, 78, (110, 160, 240, 255))]:
        disc(img, cx, cy, 7, col)
    round_rect(img, 84, 58, 96, 63, 2, dark)
    round_rect(img, 104, 58, 116, 63, 2, dark)
    return img


def save_png(w, h, pixels, path):
    """pixels: bytearray of w * h RGBA."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw += pixels[y * w * 4:(y + 1) * w * 4]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


# Simplified flags of our own drawing, by two-letter code: stripes
# ("h": horizontal, "v": vertical), a Nordic cross or a centred disc.
FLAGS = {
    "AT": ("h", [(200, 16, 46), (255, 255, 255), (200, 16, 46)]),
    "BE": ("v", [(20, 20, 20), (250, 218, 36), (239, 51, 64)]),
    "DE": ("h", [(20, 20, 20), (221, 0, 0), (255, 206, 0)]),
    "EE": ("h", [(0, 114, 206), (20, 20, 20), (255, 255, 255)]),
    "FR": ("v", [(0, 38, 84), (255, 255, 255), (237, 41, 57)]),
    "HU": ("h", [(206, 41, 57), (255, 255, 255), (71, 112, 80)]),
    "IE": ("v", [(22, 155, 98), (255, 255, 255), (255, 136, 62)]),
    "IT": ("v", [(0, 146, 70), (255, 255, 255), (206, 43, 55)]),
    "LT": ("h", [(253, 185, 19), (0, 106, 68), (193, 39, 45)]),
    "NL": ("h", [(174, 28, 40), (255, 255, 255), (33, 70, 139)]),
    "PL": ("h", [(255, 255, 255), (220, 20, 60)]),
    "RO": ("v", [(0, 43, 127), (252, 209, 22), (206, 17, 38)]),
    "UA": ("h", [(0, 87, 183), (255, 215, 0)]),
    "DK": ("x", [(200, 16, 46), (255, 255, 255)]),
    "FI": ("x", [(255, 255, 255), (0, 47, 108)]),
    "NO": ("x", [(186, 12, 47), (255, 255, 255)]),
    "SE": ("x", [(0, 106, 167), (254, 204, 0)]),
    "JP": ("o", [(255, 255, 255), (188, 0, 45)]),
    "BD": ("o", [(0, 106, 78), (244, 42, 65)]),
}


def flags_sheet(cell_w=24, cell_h=16):
    w, h = cell_w * 26, cell_h * 26
    px = bytearray(w * h * 4)
    for code, (kind, colours) in FLAGS.items():
        r, c = ord(code[0]) - 65, ord(code[1]) - 65
        for y in range(cell_h):
            for x in range(cell_w):
                if kind == "h":
                    col = colours[min(y * len(colours) // cell_h, len(colours) - 1)]
                elif kind == "v":
                    col = colours[min(x * len(colours) // cell_w, len(colours) - 1)]
                elif kind == "x":
                    cx, cy = cell_w * 3 // 8, cell_h // 2
                    bar = max(cell_h // 6, 1)
                    col = colours[1] if abs(x - cx) <= bar or abs(y - cy) <= bar else colours[0]
                else:
                    inside = math.hypot(x + 0.5 - cell_w / 2, y + 0.5 - cell_h / 2) < cell_h * 0.3
                    col = colours[1] if inside else colours[0]
                at = ((r * cell_h + y) * w + c * cell_w + x) * 4
                px[at:at + 4] = bytes((col[0], col[1], col[2], 255))
    return w, h, px


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save(boxart(), os.path.join(out, "boxart.tga"))
    save(brand(), os.path.join(out, "brand_psx.tga"))
    save(brand(), os.path.join(out, "brand_mark.tga"))
    for kind in ("ok", "warn", "bad", "none"):
        save(badge(kind), os.path.join(out, "verdict_%s.tga" % kind))
    save(memcard(), os.path.join(out, "memcard.tga"))
    save(pad(), os.path.join(out, "pad.tga"))
    w, h, px = flags_sheet()
    save_png(w, h, px, os.path.join(out, "flags.png"))


if __name__ == "__main__":
    main()
