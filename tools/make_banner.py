#!/usr/bin/env python3
# Regenerate with: python3 tools/make_banner.py resources/banner.txt
"""Draws the banner that wordoracle prints when it is run without words.

The picture: the oracle's wide-open eye in a ring of rays, above a still pool
that mirrors it back, broken by ripples; the eye that likes to look at itself.

Everything is drawn from distances to simple shapes: the opening of the eye
lies inside two circles whose arcs are the lids, the lid lines are bands at a
distance from those arcs, the iris is a disc of radial fibres with a dark rim,
the lashes and rays are strokes and wedges, and the pool mirrors the eye
through a flattening, rippling map. Each character cell is sampled on a 4 x 4
grid and its mean brightness picks one of nine characters, from "@" (dark:
the night around the eye) to "." (brightest).

Layout of the text: 59 lines of 109 characters joined by single line feeds,
no line feed after the last. "@" fills the first line, the last five lines and
the border columns (1 to 8 and 105 to 109); the picture lies in lines 2 to 54
and columns 9 to 104. Only the Python standard library is used, and nothing
random: the same bytes come out on every run.
"""

import math
import sys

RAMP = "@%#*+=-:."  # dark to bright; "@" is the night

WIDTH, HEIGHT = 109, 59
LEFT, TOP = 8, 1  # first column and line of the picture (0-based)
COLS, ROWS = 96, 53  # size of the picture in cells

# Scene units: one unit is a cell's width; a cell is two units high, so that
# shapes drawn in units keep their proportions on a terminal.
SAMPLES = 4  # samples per cell in each direction

EYE_X, EYE_Y = 48.0, 29.0  # centre of the eye
HALF_WIDTH = 33.0  # from the centre to either corner
UPPER_SAG, LOWER_SAG = 17.0, 14.0  # how far the lids open above and below
IRIS_R, PUPIL_R = 15.0, 6.5
WATER_Y = 60.0  # the pool's surface
REFLECTION_SCALE = 0.75  # the pool, seen at a slant, flattens what it mirrors
RAYS = 24
RIPPLE_SPACING = 4.0  # two lines of text
RAY_HALF_ANGLE = math.radians(2.4)


def arc_circle(sag):
    """The circle through both corners whose arc rises `sag` above them:
    returns (distance of its centre from the corner line, radius)."""
    r = (HALF_WIDTH * HALF_WIDTH + sag * sag) / (2.0 * sag)
    return r - sag, r


UPPER_OFF, UPPER_R = arc_circle(UPPER_SAG)
LOWER_OFF, LOWER_R = arc_circle(LOWER_SAG)


def lid_distances(x, y):
    """Signed distances to the upper and the lower lid edge, negative on the
    eye's side of each: the opening is where both are negative."""
    up = math.hypot(x - EYE_X, y - (EYE_Y + UPPER_OFF)) - UPPER_R
    low = math.hypot(x - EYE_X, y - (EYE_Y - LOWER_OFF)) - LOWER_R
    return up, low


def segment_distance(x, y, ax, ay, bx, by):
    """Distance from (x, y) to the segment from (ax, ay) to (bx, by)."""
    ex, ey = bx - ax, by - ay
    t = ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)
    t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
    return math.hypot(x - ax - ex * t, y - ay - ey * t)


def make_lashes(count, base, length, fan):
    """Strokes that leave the upper lid line `base` units above the opening
    and sweep outwards; each is a polyline of (x, y) points, root first."""
    lashes = []
    for i in range(count):
        t = (i + 0.5) / count * 2.0 - 1.0  # -1 at the inner corner, 1 at the outer
        ang = math.asin(t * HALF_WIDTH * 0.85 / (UPPER_R + base))
        cx, cy = EYE_X, EYE_Y + UPPER_OFF
        rx = cx + (UPPER_R + base) * math.sin(ang)
        ry = cy - (UPPER_R + base) * math.cos(ang)
        size = length * (1.0 - 0.3 * t * t)
        pts = [(rx, ry)]
        px, py = rx, ry
        for k in range(1, 4):
            a = ang + fan * t * k / 3.0
            px += size / 3.0 * math.sin(a)
            py -= size / 3.0 * math.cos(a)
            pts.append((px, py))
        lashes.append(pts)
    return lashes


LASHES = make_lashes(9, 4.0, 11.0, 0.8)


def lash_brightness(x, y):
    """0.8 on a lash (thinning towards its tip), else 0."""
    for pts in LASHES:
        for k in range(len(pts) - 1):
            (ax, ay), (bx, by) = pts[k], pts[k + 1]
            if segment_distance(x, y, ax, ay, bx, by) < 1.0 - 0.22 * k:
                return 0.8
    return 0.0


def eyeball_brightness(x, y, up):
    """Inside the opening: the white, the iris, the pupil and the glint,
    shadowed just under the upper lid (`up` is the distance to its edge)."""
    dx, dy = x - EYE_X, y - EYE_Y
    r = math.hypot(dx, dy)
    if r < PUPIL_R:
        b = 0.0
    elif r < IRIS_R:
        a = math.atan2(dy, dx)
        fibre = 0.5 + 0.5 * math.sin(a * 18.0 + 1.5 * math.sin(a * 4.0))
        rel = (r - PUPIL_R) / (IRIS_R - PUPIL_R)
        b = 0.62 - 0.3 * rel + 0.2 * fibre
        if rel > 0.82:
            b = 0.1  # the dark ring at the iris's edge
    else:
        # The white, shading off towards the corners.
        b = 1.0 - 0.45 * (abs(dx) / HALF_WIDTH) ** 2
    # The upper lid casts a shadow on the eye just under its edge.
    b *= 0.5 + 0.5 * min(1.0, -up / 3.0)
    # The glint on the cornea, upper right of the pupil.
    if math.hypot(x - (EYE_X + 4.5), y - (EYE_Y - 5.0)) < 2.4:
        b = 1.0
    return b


def arc_stroke(d, lo, hi, dx, reach):
    """True iff d lies in [lo, hi], narrowed towards the ends of the arc so
    that the stroke tapers to nothing at |dx| = reach."""
    taper = 1.0 - (abs(dx) / reach) ** 4
    if taper <= 0.0:
        return False
    mid, half = (lo + hi) / 2.0, (hi - lo) / 2.0 * taper
    return abs(d - mid) < half


def ray_brightness(x, y):
    """The glory: straight rays round the eye, fading outwards."""
    dx, dy = x - EYE_X, y - EYE_Y
    inner = (dx / (HALF_WIDTH + 7.0)) ** 2 + (dy / (UPPER_SAG + 11.0)) ** 2
    if inner < 1.0:
        return 0.0
    if dy > 0.0:
        return 0.0  # the glory rises from the eye, above the pool
    r = math.hypot(dx, dy)
    step = 2.0 * math.pi / RAYS
    a = math.atan2(dy, dx) + step / 2.0
    off = (a % step) - step / 2.0  # angle to the nearest ray
    if abs(off) > RAY_HALF_ANGLE:
        return 0.0
    fade = min(1.0, (inner - 1.0) * 3.0) * max(0.0, 1.0 - r / 90.0)
    return fade


def eye_brightness(x, y):
    """The eye with its lids and lashes, or None outside them."""
    up, low = lid_distances(x, y)
    if up < 0.0 and low < 0.0:
        return eyeball_brightness(x, y, up)
    dx = x - EYE_X
    if y < EYE_Y + 2.0:
        if arc_stroke(up, 1.5, 4.5, dx, HALF_WIDTH + 6.0):
            return 0.85  # the upper lid
        if arc_stroke(up, 8.0, 9.5, dx, HALF_WIDTH * 0.8):
            return 0.55  # its crease
        b = lash_brightness(x, y)
        if b:
            return b
    if y > EYE_Y - 2.0 and arc_stroke(low, 1.5, 3.5, dx, HALF_WIDTH + 3.0):
        return 0.7  # the lower lid
    return None


def mix(n):
    """A fixed scramble of a small integer into 16 bits (no randomness, so
    the picture is the same on every run)."""
    n = (n * 2654435761) & 0xFFFFFFFF
    n ^= n >> 15
    n = (n * 2246822519) & 0xFFFFFFFF
    n ^= n >> 13
    return n & 0xFFFF


def ripple_brightness(x, depth):
    """Glints on the pool's surface: dashes on every other line, scattered
    without a pattern, growing longer towards the viewer."""
    band, within = divmod(depth, RIPPLE_SPACING)
    if abs(within - RIPPLE_SPACING / 2.0) > 0.9:
        return 0.0
    band = int(band)
    length = 3.0 + band * 0.5 + mix(band * 7 + 1) % 5
    piece = int((x + mix(band) % 17) // length)
    if mix(band * 131 + piece * 17 + 5) % 100 >= 25:
        return 0.0
    return 0.35


def brightness(x, y):
    if y <= WATER_Y:
        b = eye_brightness(x, y)
        return ray_brightness(x, y) if b is None else b
    # The pool: the eye upside down and dimmer, flattened by the slant, its
    # rows shifted sideways by ripples that grow towards the viewer and cut
    # by dark wave lines; the rays show only faintly in it.
    depth = y - WATER_Y
    shift = math.sin(y * 0.6) * (0.2 + depth / 40.0)
    mx, my = x + shift, WATER_Y - depth / REFLECTION_SCALE
    b = eye_brightness(mx, my)
    b = ray_brightness(mx, my) * 0.3 if b is None else b * 0.7
    if math.sin(y * 1.3 + 0.6 * math.sin(x * 0.15)) > 0.95:
        b *= 0.2
    return max(b, ripple_brightness(x, depth))


def render():
    rows = []
    for r in range(ROWS):
        line = []
        for c in range(COLS):
            total = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = c + (sx + 0.5) / SAMPLES
                    y = 2.0 * (r + (sy + 0.5) / SAMPLES)
                    total += brightness(x, y)
            b = total / (SAMPLES * SAMPLES)
            level = int(b * (len(RAMP) - 1) + 0.5)
            line.append(RAMP[max(0, min(len(RAMP) - 1, level))])
        rows.append("".join(line))
    lines = ["@" * WIDTH for _ in range(HEIGHT)]
    for r, row in enumerate(rows):
        lines[TOP + r] = "@" * LEFT + row + "@" * (WIDTH - LEFT - COLS)
    return "\n".join(lines)


def main():
    text = render()
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
