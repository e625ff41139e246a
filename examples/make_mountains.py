#!/usr/bin/env python3
"""Writes mountains.raw: a 127 x 127 8-bit heightmap of ridged mountains with
a river valley and a lake, for the bundled mountains.cfg (fit mode).

Ridged fractal noise (several octaves of value noise folded at zero, so that
crests are sharp and valleys round), a few passes of thermal erosion that
let steep slopes slide, a river cut along a meandering line, and a lake bed
of height 0 (a hole) where the river ends.

Deterministic (an integer hash, no random module), so the committed file can
be made again:
    python3 make_mountains.py [output.raw]
"""
import math
import sys

SIZE = 127


def lattice(ix: int, iy: int, seed: int) -> float:
    """A value in -1..1 for a lattice point, from an integer hash."""
    h = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFF) / 32767.5 - 1.0


def value_noise(x: float, y: float, seed: int) -> float:
    """Smoothly interpolated lattice values."""
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    top = lattice(ix, iy, seed) * (1 - sx) + lattice(ix + 1, iy, seed) * sx
    bottom = lattice(ix, iy + 1, seed) * (1 - sx) + lattice(ix + 1, iy + 1, seed) * sx
    return top * (1 - sy) + bottom * sy


def ridged(x: float, y: float) -> float:
    """Ridged multifractal: each octave's crests weighted by the one before."""
    total, weight, amplitude, frequency = 0.0, 1.0, 1.0, 1.0 / 28
    for octave in range(6):
        n = 1.0 - abs(value_noise(x * frequency, y * frequency, octave + 1))
        n *= n * weight
        weight = min(1.0, n * 2)
        total += n * amplitude
        amplitude *= 0.5
        frequency *= 2.0
    return total


def erode(h: list, passes: int, talus: float) -> None:
    """Thermal erosion: material slides to the lowest neighbour while the
    drop is steeper than `talus`."""
    for _ in range(passes):
        for y in range(1, SIZE - 1):
            for x in range(1, SIZE - 1):
                here = h[y][x]
                low, lx, ly = here, x, y
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    if h[y + dy][x + dx] < low:
                        low, lx, ly = h[y + dy][x + dx], x + dx, y + dy
                drop = here - low
                if drop > talus:
                    move = (drop - talus) / 2
                    h[y][x] -= move
                    h[ly][lx] += move


def heights() -> list:
    h = [[ridged(x, y) for x in range(SIZE)] for y in range(SIZE)]
    lo = min(min(row) for row in h)
    hi = max(max(row) for row in h)
    h = [[20 + 215 * (v - lo) / (hi - lo) for v in row] for row in h]
    erode(h, 4, 6.0)
    for y in range(SIZE):
        # A river running down the map, meandering, ending in a lake.
        centre = 64 + 18 * math.sin(y / 17.0)
        for x in range(SIZE):
            d = abs(x - centre)
            if d < 9 and y > 20:
                h[y][x] = h[y][x] * (d / 9) + 14 * (1 - d / 9)
    out = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            v = max(1, min(255, round(h[y][x])))
            if (x - 70) ** 2 + (y - 108) ** 2 < 80:
                v = 0
            row.append(v)
        out.append(row)
    return out


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else "mountains.raw"
    data = bytes(v for row in heights() for v in row)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
