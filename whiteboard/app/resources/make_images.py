#!/usr/bin/env python3
"""Draws the board's plain icons: a coloured glyph per tool, grey when idle and
blue on hover. Run from this folder to regenerate image/*.png."""
import struct
import zlib
import os

GREY = (96, 96, 96, 255)
BLUE = (0, 159, 255, 255)


def png(path, w, h, pixel):
    rows = b''
    for y in range(h):
        rows += b'\0' + b''.join(bytes(pixel(x, y)) for x in range(w))

    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)

    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(data)


def glyph(kind, color, size=32):
    c = size / 2

    def pixel(x, y):
        on = False
        if kind == 'rect':
            on = (8 <= x <= 23 and 10 <= y <= 21) and (x in (8, 23) or y in (10, 21))
        elif kind == 'line':
            on = abs((x - 6) - (25 - y)) <= 1 and 6 <= x <= 25
        elif kind == 'ellipse':
            d = ((x - c + 0.5) / 9) ** 2 + ((y - c + 0.5) / 7) ** 2
            on = 0.8 <= d <= 1.15
        elif kind == 'arrow':
            on = (abs(x - y) <= 1 and 7 <= x <= 24) or (x == 24 and 16 <= y <= 24) or (y == 24 and 16 <= x <= 24)
        elif kind == 'pen':
            on = abs((x - 6) - (25 - y)) <= 2 and 8 <= x <= 24
        elif kind == 'text':
            on = (y in (7, 8) and 8 <= x <= 23) or (15 <= x <= 16 and 7 <= y <= 24)
        elif kind == 'erase':
            on = 8 <= x <= 23 and 12 <= y <= 20
        elif kind == 'choose':
            on = x >= 9 and y >= 7 and (y - 7) >= (x - 9) and (y - 7) <= 2 * (x - 9) + 2 and y <= 24
        elif kind == 'undo':
            on = (y in (15, 16) and 8 <= x <= 23) or (abs(x - 8 - abs(y - 15.5)) <= 1 and x <= 13)
        elif kind == 'redo':
            on = (y in (15, 16) and 8 <= x <= 23) or (abs(23 - x - abs(y - 15.5)) <= 1 and x >= 18)
        elif kind == 'clear':
            on = (8 <= x <= 23 and 9 <= y <= 24) and (x in (8, 23) or y in (9, 24) or x in (13, 18))
        elif kind == 'close':
            on = (abs(x - y) <= 1 or abs(x - (31 - y)) <= 1) and 8 <= x <= 23 and 8 <= y <= 23
        elif kind == 'zoom':
            d = ((x - 13) ** 2 + (y - 13) ** 2) ** 0.5
            on = 5 <= d <= 7 or (abs(x - y) <= 1 and 18 <= x <= 25)
        elif kind == 'time':
            d = ((x - c + 0.5) ** 2 + (y - c + 0.5) ** 2) ** 0.5
            on = 9 <= d <= 11 or (x in (15, 16) and 9 <= y <= 16) or (y in (15, 16) and 15 <= x <= 21)
        elif kind == 'shot':
            on = ((x in (8, 9) and 6 <= y <= 23) or (y in (22, 23) and 8 <= x <= 25)
                  or (y in (8, 9) and 6 <= x <= 23) or (x in (22, 23) and 8 <= y <= 25))
        elif kind.startswith('width'):
            t = {'width1': 1, 'width3': 3, 'width6': 6}.get(kind, 3)
            on = 8 <= x <= 23 and abs(y - 15.5) <= t / 2 + 0.5
        elif kind == 'ring':
            d = ((x - size / 2 + 0.5) ** 2 + (y - size / 2 + 0.5) ** 2) ** 0.5
            on = size / 2 - 2 <= d <= size / 2
        return color if on else (0, 0, 0, 0)
    return pixel


ICONS = {
    'choose': ('choose.png', 'choose_hover.png'),
    'pen': ('pen.png', 'pen_hover.png'),
    'rect': ('rect.png', 'rect_hover.png'),
    'line': ('line.png', 'line_hover.png'),
    'ellipse': ('ellipse.png', 'ellipse_hover.png'),
    'arrow': ('tool_arrow_default.png', 'tool_arrow_hover.png'),
    'text': ('text.png', 'text_hover.png'),
    'erase': ('tool_erase_default.png', 'tool_erase_hover.png'),
    'undo': ('undo.png', 'undo_hover.png'),
    'redo': ('redo.png', 'redo_hover.png'),
    'clear': ('clear.png', 'clear_hover.png'),
    'close': ('close.png', 'close_hover.png'),
    'zoom': ('tool_fangdajing_default_d.png', 'tool_fangdajing_press_p.png'),
    'time': ('tool_time_default_d.png', 'tool_time_press_p.png'),
    'shot': ('tool_jieping_default_d.png', 'tool_jieping_press_p.png'),
}

os.makedirs('image', exist_ok=True)
for kind, (normal, hover) in ICONS.items():
    png('image/' + normal, 32, 32, glyph(kind, GREY))
    png('image/' + hover, 32, 32, glyph(kind, BLUE))
png('image/tool_cuxi_mini.png', 32, 32, glyph('width1', GREY))
png('image/tool_cuxi_mid.png', 32, 32, glyph('width3', GREY))
png('image/tool_cuxi_big.png', 32, 32, glyph('width6', GREY))
png('image/tool_cuxi_press.png', 32, 32, glyph('width3', BLUE))
png('image/tool_color_select.png', 18, 18, glyph('ring', (255, 255, 255, 255), 18))
png('image/tool_color_select_2.png', 18, 18, glyph('ring', (64, 64, 64, 255), 18))
png('image/pencil.png', 64, 64, lambda x, y: (40, 40, 40, 255) if abs(x - (63 - y)) <= 2 and 4 <= x <= 60 else (0, 0, 0, 0))
png('image/erase.png', 40, 40, lambda x, y: (64, 64, 64, 255) if (x in (4, 35) or y in (10, 29)) and 4 <= x <= 35 and 10 <= y <= 29 else (0, 0, 0, 0))
