#!/usr/bin/env python3
"""Writes default.raw: a 32 x 32 8-bit heightmap of rolling hills with a
steep ridge and a small lake-bed hole, for the bundled default.cfg.

Deterministic (no randomness), so the committed file can be made again:
    python3 make_heightmap.py [output.raw]
"""
import math
import sys

SIZE = 32


def height(x: int, y: int) -> int:
    """Height of image column x, row y (both from 0, row 0 at the top)."""
    hills = 60 + 35 * math.sin(x / 5.0) * math.cos(y / 6.0)
    ridge = 120 * math.exp(-((x - 22) ** 2) / 6.0) * (y / SIZE)
    value = round(hills + ridge)
    # A hole where no ground is built: the sweep leaves these cells open.
    if (x - 8) ** 2 + (y - 24) ** 2 < 6:
        return 0
    return max(1, min(255, value))


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else "default.raw"
    data = bytes(height(x, y) for y in range(SIZE) for x in range(SIZE))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
