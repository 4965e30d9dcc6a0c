#!/usr/bin/env python3
"""Draws the login dialog's pictures into logindialog/ (run again after changing one).

Every picture is drawn at twice its size in the style sheet, so it stays crisp on
screens scaled by 1.5 or 2; shapes are antialiased by 4 x 4 supersampling.
"""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logindialog")
THEME = (0x22, 0xB5, 0x91)
THEME_HOVER = (0x1B, 0x90, 0x74)
THEME_PRESSED = (0x17, 0x7E, 0x65)
GREY = (0x99, 0x99, 0x99)
LIGHT = (0xE8, 0xF7, 0xF3)
WHITE = (0xFF, 0xFF, 0xFF)
SUB = 4


def write_png(path, width, height, pixels):
    rows = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *pixels[y][x]) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                  chunk(b"IEND", b""))


# Shapes are "inside" tests on a point (x, y) in picture pixels.
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, start=0.0, end=360.0):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return start <= angle <= end if start <= end else (angle >= start or angle <= end)
    return inside


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def frame(x0, y0, x1, y1, radius, width):
    outer = rounded_rect(x0, y0, x1, y1, radius)
    inner = rounded_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(radius - width, 0))
    return lambda x, y: outer(x, y) and not inner(x, y)


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def render(width, height, layers):
    """layers: (shape, colour) painted in order over transparency."""
    pixels = []
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            for sy in range(SUB):
                for sx in range(SUB):
                    x, y = px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SUB * SUB
            row.append((int(r / a), int(g / a), int(b / a), int(255 * a / n)) if a else (0, 0, 0, 0))
        pixels.append(row)
    return pixels


def save(name, width, height, layers):
    write_png(os.path.join(HERE, name), width, height, render(width, height, layers))


def qr_glyph(x0, y0, size, colour):
    """A small QR-code-like figure: three finder squares and a few modules."""
    m = size / 7
    layers = []
    for fx, fy in ((0, 0), (4, 0), (0, 4)):
        layers.append((frame(x0 + fx * m, y0 + fy * m, x0 + (fx + 3) * m, y0 + (fy + 3) * m, m * 0.3, m * 0.75), colour))
        layers.append((rounded_rect(x0 + (fx + 1) * m, y0 + (fy + 1) * m, x0 + (fx + 2) * m, y0 + (fy + 2) * m, m * 0.2),
                       colour))
    for mx, my in ((4, 4), (6, 4), (5, 5), (4, 6), (6, 6)):
        layers.append((rounded_rect(x0 + mx * m, y0 + my * m, x0 + (mx + 1) * m, y0 + (my + 1) * m, m * 0.2), colour))
    return layers


def person(cx, top, scale, colour):
    return [(circle(cx, top + 4.2 * scale, 3.6 * scale), colour),
            (polygon([(cx - 7 * scale, top + 16 * scale), (cx - 5.5 * scale, top + 10.5 * scale),
                      (cx + 5.5 * scale, top + 10.5 * scale), (cx + 7 * scale, top + 16 * scale)]), colour),
            (rounded_rect(cx - 6 * scale, top + 9.4 * scale, cx + 6 * scale, top + 13 * scale, 3 * scale), colour)]


def main():
    # Close: a grey cross (24 x 24).
    save("close.png", 48, 48, [(segment(15, 15, 33, 33, 3.2), GREY), (segment(33, 15, 15, 33, 3.2), GREY)])

    # Page switch (40 x 40): a folded corner in the theme colour with the
    # other page's sign on it.
    corner = polygon([(0, 0), (80, 0), (80, 80)])
    save("switch_to_qrcode.png", 80, 80, [(corner, THEME)] + qr_glyph(46, 8, 24, WHITE))
    save("switch_to_account.png", 80, 80,
         [(corner, THEME),
          (frame(44, 9, 72, 29, 2.5, 3), WHITE), (rounded_rect(55, 29, 61, 34, 0.5), WHITE),
          (rounded_rect(50, 33, 66, 36, 1.5), WHITE)])

    # Welcome picture (163 x 90): a screen sharing to two others.
    screen = [(rounded_rect(96, 34, 230, 122, 10), THEME),
              (rounded_rect(106, 44, 220, 112, 5), LIGHT),
              (polygon([(148, 60), (148, 96), (180, 78)]), THEME),
              (rounded_rect(150, 122, 176, 138, 2), THEME),
              (rounded_rect(126, 136, 200, 146, 5), THEME)]
    left = [(rounded_rect(14, 58, 70, 98, 6), THEME_PRESSED), (rounded_rect(20, 64, 64, 92, 3), LIGHT),
            (rounded_rect(36, 98, 48, 106, 1), THEME_PRESSED), (rounded_rect(28, 104, 56, 109, 2.5), THEME_PRESSED)]
    right = [(rounded_rect(256, 58, 312, 98, 6), THEME_PRESSED), (rounded_rect(262, 64, 306, 92, 3), LIGHT),
             (rounded_rect(278, 98, 290, 106, 1), THEME_PRESSED), (rounded_rect(270, 104, 298, 109, 2.5), THEME_PRESSED)]
    # Signal arcs from the big screen's sides towards the small ones.
    waves = [(ring(232, 78, 9, 3.5, 320, 40), THEME), (ring(232, 78, 17, 3.5, 325, 35), THEME_HOVER),
             (ring(94, 78, 9, 3.5, 140, 220), THEME), (ring(94, 78, 17, 3.5, 145, 215), THEME_HOVER)]
    save("sign_in.png", 326, 180, waves + screen + left + right)

    # Field signs: account (14 x 16), password (12 x 16).
    save("account.png", 28, 32, person(14, 4, 1.45, GREY))
    save("password.png", 24, 32,
         [(ring(12, 11, 6.5, 3, 0, 180), GREY), (segment(5.5, 11, 5.5, 15, 3), GREY),
          (segment(18.5, 11, 18.5, 15, 3), GREY), (rounded_rect(2, 14, 22, 30, 3), GREY),
          (rounded_rect(10.5, 19, 13.5, 25, 1.4), WHITE)])

    # QR refresh (46 x 48): a circular arrow, darker when hovered and pressed.
    for name, colour in (("qr_refresh.png", THEME), ("qr_refresh_hover.png", THEME_HOVER),
                         ("qr_refresh_press.png", THEME_PRESSED)):
        save(name, 92, 96, [(ring(46, 48, 30, 8, 60, 390 % 360), colour),
                            (polygon([(46, 6), (66, 18), (46, 32)]), colour)])


if __name__ == "__main__":
    main()
