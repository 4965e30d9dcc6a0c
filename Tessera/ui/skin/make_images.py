#!/usr/bin/env python3
"""Writes the module's PNG images into res/ (run again after changing a figure).

The shadow pieces are 5 x 5 black RGBA images whose alpha falls off with the
distance from the window body: strongest next to the body, almost clear at the
outer edge. The check-box pictures of the update sheet are drawn at twice
their 14 x 14 design size (supersampled, so their edges are smooth) in the
look of the program's own check boxes: a white box with a grey border, the
border in the theme colour under the pointer, a theme-coloured box with a
white tick when checked. Everything else is a plain placeholder picture of the
right size.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 5
PEAK_ALPHA = 60


def write_png(path, width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(struct.pack("BBBB", *pixel(x, y)) for x in range(width))
        for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def shadow_alpha(distance):
    if distance >= SIDE:
        return 0
    return int(round(PEAK_ALPHA * (1.0 - distance / SIDE) ** 2))


# (name, column of the body side or None, row of the body side or None)
PIECES = [
    ("shadow_left", SIDE - 1, None), ("shadow_right", 0, None),
    ("shadow_top", None, SIDE - 1), ("shadow_bottom", None, 0),
    ("shadow_left_top", SIDE - 1, SIDE - 1), ("shadow_right_top", 0, SIDE - 1),
    ("shadow_left_bottom", SIDE - 1, 0), ("shadow_right_bottom", 0, 0),
]


def shadow_piece(inner_x, inner_y):
    def pixel(x, y):
        dx = abs(x - inner_x) if inner_x is not None else 0
        dy = abs(y - inner_y) if inner_y is not None else 0
        return (0, 0, 0, shadow_alpha(math.hypot(dx, dy)))
    return pixel


THEME = (0x22, 0xB5, 0x91)
THEME_LIGHT = (0x3C, 0xC6, 0xA3)
BORDER_GREY = (0xC2, 0xCA, 0xD2)
WHITE = (0xFF, 0xFF, 0xFF)
CHECK_DESIGN = 14   # the indicator's size in the style sheet
CHECK_SCALE = 2     # drawn at twice that
SUPERSAMPLE = 8


def rounded_box_distance(x, y, left, top, size, radius):
    """Signed distance from (x, y) to a square of side size with round corners."""
    half = size / 2.0
    qx = abs(x - (left + half)) - (half - radius)
    qy = abs(y - (top + half)) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def over(dst, colour, alpha):
    """Paints colour with coverage alpha (0..1) over dst (r, g, b, a in 0..1)."""
    r, g, b, a = dst
    out_a = alpha + a * (1.0 - alpha)
    if out_a == 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c / 255.0 * alpha + d * a * (1.0 - alpha)) / out_a
    return (mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), out_a)


def check_box(fill, border, ticked):
    """A check-box indicator in design units (14 x 14), drawn at CHECK_SCALE."""
    # Box, border width and tick in design units.
    box_left, box_size, radius, border_width = 1.0, 12.0, 2.2, 1.1
    tick = [(3.6, 7.1), (6.0, 9.5), (10.4, 4.7)]
    tick_width = 1.6

    def pixel(px, py):
        colour = (0.0, 0.0, 0.0, 0.0)
        fill_cover = border_cover = tick_cover = 0
        for sy in range(SUPERSAMPLE):
            for sx in range(SUPERSAMPLE):
                x = (px + (sx + 0.5) / SUPERSAMPLE) / CHECK_SCALE
                y = (py + (sy + 0.5) / SUPERSAMPLE) / CHECK_SCALE
                d = rounded_box_distance(x, y, box_left, box_left, box_size, radius)
                if d <= 0.0:
                    fill_cover += 1
                if border is not None and abs(d + border_width / 2.0) <= border_width / 2.0:
                    border_cover += 1
                if ticked and min(segment_distance(x, y, *tick[i], *tick[i + 1]) for i in range(2)) <= tick_width / 2:
                    tick_cover += 1
        samples = float(SUPERSAMPLE * SUPERSAMPLE)
        colour = over(colour, fill, fill_cover / samples)
        if border is not None:
            colour = over(colour, border, border_cover / samples)
        if ticked:
            colour = over(colour, WHITE, tick_cover / samples)
        r, g, b, a = colour
        return tuple(int(round(v * 255)) for v in (r, g, b, a))
    return pixel


def main():
    for name, inner_x, inner_y in PIECES:
        write_png(os.path.join(HERE, "res", "shadow", name + ".png"), SIDE, SIDE,
                  shadow_piece(inner_x, inner_y))

    def head(x, y):
        inside = (x - 116) ** 2 + (y - 90) ** 2 < 45 ** 2 or ((x - 116) ** 2 + (y - 232) ** 2 < 95 ** 2)
        return (200, 200, 200, 255) if inside else (238, 238, 238, 255)

    imgs = os.path.join(HERE, "res", "imgs")
    write_png(os.path.join(imgs, "user_head.png"), 232, 232, head)
    write_png(os.path.join(imgs, "shadow.png"), 1, 16, lambda x, y: (0, 0, 0, 4 * (16 - abs(2 * y - 15))))

    def cross(colour):
        def pixel(x, y):
            on = 14 <= x <= 33 and 14 <= y <= 33 and (abs(x - y) <= 1 or abs(x + y - 47) <= 1)
            return colour if on else (0, 0, 0, 0)
        return pixel

    write_png(os.path.join(imgs, "close.png"), 48, 48, cross((255, 255, 255, 255)))
    write_png(os.path.join(imgs, "close_hover.png"), 48, 48, cross((232, 17, 35, 255)))
    write_png(os.path.join(imgs, "close_press.png"), 48, 48, cross((140, 10, 21, 255)))
    write_png(os.path.join(imgs, "update_topback.png"), 750, 294,
              lambda x, y: (34, 181 - y // 8, 145 + y // 6, 255))

    side = CHECK_DESIGN * CHECK_SCALE
    for name, fill, border, ticked in [
            ("check_normal", WHITE, BORDER_GREY, False),
            ("check_hover", WHITE, THEME, False),
            ("check_checked", THEME, None, True),
            ("check_checked_hover", THEME_LIGHT, None, True)]:
        write_png(os.path.join(imgs, name + ".png"), side, side, check_box(fill, border, ticked))


if __name__ == "__main__":
    main()
