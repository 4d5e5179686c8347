#!/usr/bin/env python3
"""Draws the CSV of bench/throughput.sh as an SVG image with two panels: throughput
against file size and against cores, one line per series. Standard library only.
Usage: bench/plot_throughput.py throughput.csv throughput.svg [title]"""
import csv
import math
import sys

COLOURS = {
    "tolvanex encrypt": "#1f77b4",
    "tolvanex decrypt": "#2ca02c",
    "ccrypt encrypt": "#ff7f0e",
    "ccrypt decrypt": "#d62728",
    "in-place I/O floor": "#555555",
}
PANEL_W, PANEL_H, MARGIN = 420, 300, 60


def read_rows(path):
    with open(path, newline="") as f:
        return [r for r in csv.DictReader(f)]


def nice_max(value):
    step = 10 ** math.floor(math.log10(value))
    for m in (1, 2, 2.5, 5, 10):
        if m * step >= value:
            return m * step
    return 10 * step


def panel(rows, axis, left, title, xlabel):
    """SVG elements of one panel: x on a log2 scale, MB/s on a log10 scale."""
    points = [r for r in rows if r["axis"] == axis]
    if not points:
        return []
    xs = sorted({float(r["x"]) for r in points})
    ys = [float(r["MB/s"]) for r in points]
    y_lo = 10 ** math.floor(math.log10(min(ys)))
    y_hi = nice_max(max(ys))
    x_lo, x_hi = math.log2(xs[0]), math.log2(xs[-1]) if len(xs) > 1 else math.log2(xs[0]) + 1
    top = 40

    def px(x):
        return left + (math.log2(x) - x_lo) / (x_hi - x_lo) * PANEL_W

    def py(y):
        return top + PANEL_H - (math.log10(y) - math.log10(y_lo)) / (math.log10(y_hi) - math.log10(y_lo)) * PANEL_H

    out = [f'<text x="{left + PANEL_W / 2}" y="24" text-anchor="middle" font-size="15">{title}</text>',
           f'<rect x="{left}" y="{top}" width="{PANEL_W}" height="{PANEL_H}" fill="none" stroke="#000"/>']
    for x in xs:
        out.append(f'<line x1="{px(x):.1f}" y1="{top}" x2="{px(x):.1f}" y2="{top + PANEL_H}" stroke="#ddd"/>')
        out.append(f'<text x="{px(x):.1f}" y="{top + PANEL_H + 16}" text-anchor="middle">{x:g}</text>')
    decade = y_lo
    while decade <= y_hi * 1.0001:
        for m in (1, 2, 5):
            y = decade * m
            if y_lo <= y <= y_hi:
                out.append(f'<line x1="{left}" y1="{py(y):.1f}" x2="{left + PANEL_W}" y2="{py(y):.1f}" stroke="#ddd"/>')
                out.append(f'<text x="{left - 6}" y="{py(y) + 4:.1f}" text-anchor="end">{y:g}</text>')
        decade *= 10
    out.append(f'<text x="{left + PANEL_W / 2}" y="{top + PANEL_H + 36}" text-anchor="middle">{xlabel}</text>')
    out.append(f'<text x="{left - 44}" y="{top + PANEL_H / 2}" text-anchor="middle" '
               f'transform="rotate(-90 {left - 44} {top + PANEL_H / 2})">MB/s</text>')
    for series, colour in COLOURS.items():
        line = sorted((float(r["x"]), float(r["MB/s"])) for r in points if r["series"] == series)
        if not line:
            continue
        dash = ' stroke-dasharray="6 4"' if series.startswith("in-place") else ""
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in line)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        out.extend(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3" fill="{colour}"/>' for x, y in line)
    return out


def main():
    rows = read_rows(sys.argv[1])
    title = sys.argv[3] if len(sys.argv) > 3 else "Throughput, file in the page cache"
    width = 2 * PANEL_W + 3 * MARGIN + 20
    height = PANEL_H + 150
    # The file size of the cores axis, from any of its rows (MB/s times seconds).
    first = next((r for r in rows if r["axis"] == "cores"), None)
    core_note = ""
    if first:
        core_note = f" ({round(float(first['MB/s']) * float(first['seconds']) / 1.048576)} MiB file)"
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             f'<rect width="{width}" height="{height}" fill="#fff"/>']
    parts += panel(rows, "size", MARGIN + 10, "Against file size (all cores)", "file size, MiB")
    parts += panel(rows, "cores", 2 * MARGIN + PANEL_W + 30, "Against cores" + core_note, "cores")
    legend_y = PANEL_H + 100
    x = MARGIN + 10
    for series, colour in COLOURS.items():
        parts.append(f'<line x1="{x}" y1="{legend_y}" x2="{x + 24}" y2="{legend_y}" stroke="{colour}" stroke-width="2"/>')
        parts.append(f'<text x="{x + 30}" y="{legend_y + 4}">{series}</text>')
        x += 40 + 7 * len(series)
    parts.append(f'<text x="{MARGIN + 10}" y="{legend_y + 30}">{title}; median of hyperfine runs '
                 f'(bench/throughput.sh); both axes logarithmic.</text>')
    parts.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
