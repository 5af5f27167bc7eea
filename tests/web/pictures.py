"""pictures.py: reads the browser's PNG screenshots and the native frames' PPM files into rows
of RGB bytes, top row first, and measures how far two pictures differ."""

import struct
import zlib


def _paeth(left, up, up_left):
    estimate = left + up - up_left
    to_left, to_up, to_up_left = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
    if to_left <= to_up and to_left <= to_up_left:
        return left
    return up if to_up <= to_up_left else up_left


def read_png(data):
    """(width, height, rows) of an 8-bit, non-interlaced RGB or RGBA PNG; rows hold RGB."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("unsupported PNG: depth %d, colour type %d" % (depth, colour))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            compressed += body
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                row[i] = (row[i] + _paeth(left, up, up_left)) & 255
        previous = row
        if channels == 4:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[0::4], row[1::4], row[2::4]
            row = rgb
        rows.append(bytes(row))
    return width, height, rows


def read_ppm(path):
    """(width, height, rows) of a binary PPM (P6, maximum 255) as mesa_frame writes it."""
    with open(path, "rb") as ppm:
        data = ppm.read()
    magic, width, height, maximum = data.split(maxsplit=4)[:4]
    if magic != b"P6" or maximum != b"255":
        raise ValueError("%s is not an 8-bit binary PPM" % path)
    width, height = int(width), int(height)
    pixels = data[len(data) - width * height * 3:]
    stride = width * 3
    return width, height, [pixels[y * stride:(y + 1) * stride] for y in range(height)]


def channel_differences(first, second):
    """Per channel (red, green, blue): the mean and the largest absolute difference."""
    if first[:2] != second[:2]:
        raise ValueError("pictures of different sizes: %s and %s" % (first[:2], second[:2]))
    totals, largest = [0, 0, 0], [0, 0, 0]
    for row_a, row_b in zip(first[2], second[2]):
        for channel in range(3):
            differences = [abs(a - b) for a, b in zip(row_a[channel::3], row_b[channel::3])]
            totals[channel] += sum(differences)
            largest[channel] = max(largest[channel], max(differences))
    count = first[0] * first[1]
    return [(totals[c] / count, largest[c]) for c in range(3)]
