#!/usr/bin/env python3
"""Writes the module's PNG images into res/ (run again after changing a figure).

The shadow pieces are 5 x 5 black RGBA images whose alpha falls off with the
distance from the window body: strongest next to the body, almost clear at the
outer edge. Everything else is a plain placeholder picture of the right size.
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


if __name__ == "__main__":
    main()
