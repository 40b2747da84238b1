#!/usr/bin/python3
"""Renders the terminal console's ANSI stream of each scene with pyte and compares every cell
of the mode's area (character, foreground, background, bold) and the cursor with the grid the
console kept. Usage: ansi_matches_grid.py SCENES-PROGRAM"""
import json
import subprocess
import sys

import pyte

# UEFI colour numbers (blue 1, red 4) to pyte's colour names of the ANSI numbers.
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
UEFI_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def expected(char, attribute, tail):
    foreground = attribute & 0x0F
    background = (attribute >> 4) & 0x07
    return ("" if tail else chr(char), ANSI_NAMES[UEFI_TO_ANSI[foreground & 7]],
            ANSI_NAMES[UEFI_TO_ANSI[background]], bool(foreground & 8))


def main():
    scenes = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout)
    failures = 0
    for scene in scenes:
        columns, rows = scene["terminal"]
        screen = pyte.Screen(columns, rows)
        stream = pyte.ByteStream(screen)
        stream.feed(scene["ansi"].encode("latin-1"))
        name = scene["name"]
        differences = []
        for y, row in enumerate(scene["cells"]):
            for x, (char, attribute, tail) in enumerate(row):
                cell = screen.buffer[y][x]
                got = (cell.data, cell.fg, cell.bg, cell.bold)
                want = expected(char, attribute, tail)
                if got != want:
                    differences.append(f"{name}: cell ({x}, {y}): terminal {got!r}, grid {want!r}")
        column, row, visible = scene["cursor"]
        if (screen.cursor.x, screen.cursor.y) != (column, row):
            differences.append(f"{name}: cursor at ({screen.cursor.x}, {screen.cursor.y}), grid ({column}, {row})")
        if screen.cursor.hidden == visible:
            differences.append(f"{name}: cursor hidden {screen.cursor.hidden}, grid visible {visible}")
        for line in differences[:10]:
            print(line)
        if differences:
            print(f"{name}: {len(differences)} differences")
            failures += 1
        else:
            print(f"{name}: {len(scene['cells'])} rows match")
    if len(scenes) == 0:
        print("no scenes")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
