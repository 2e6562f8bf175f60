#!/usr/bin/env python3
"""Writes the Windows program icon (.ico) from the window's own icon: the
Base64 PNG constant KVO_ICON_B64 in ui/theme.cpp, stored as a PNG entry.

    make_icon.py THEME_CPP OUT_ICO
"""
import base64
import re
import struct
import sys


def main(theme_cpp: str, out_ico: str) -> None:
    with open(theme_cpp, encoding="utf-8") as f:
        source = f.read()
    found = re.search(r'KVO_ICON_B64\s*=\s*"([A-Za-z0-9+/=]+)"', source)
    if not found:
        sys.exit(f"make_icon.py: no KVO_ICON_B64 in {theme_cpp}")
    png = base64.b64decode(found.group(1))
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit("make_icon.py: KVO_ICON_B64 is not a PNG")
    width, height = struct.unpack(">II", png[16:24])
    # ICONDIR, one ICONDIRENTRY (0 means 256), then the PNG itself
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(out_ico, "wb") as f:
        f.write(header + entry + png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
