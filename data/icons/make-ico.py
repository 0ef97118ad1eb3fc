#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Packs the PNG icons into lintrel.ico for the Windows executable, each size
# kept as its PNG (Windows reads PNG entries; 14 KB instead of 370 KB of
# bitmaps). Run it here after changing a PNG, and commit the result.
import struct
from pathlib import Path

here = Path(__file__).parent
sizes = [16, 32, 48, 64, 128, 256]
images = [(here / f"lintrel-{size}.png").read_bytes() for size in sizes]
offset = 6 + 16 * len(images)
out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
for size, png in zip(sizes, images):
    # Width and height 0 mean 256; 32 bits per pixel.
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
for png in images:
    out += png
(here / "lintrel.ico").write_bytes(out)
