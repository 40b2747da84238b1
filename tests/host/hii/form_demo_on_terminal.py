#!/usr/bin/python3
"""Runs `kest --driver FormDisplayDriver.so KestFormDemoImage.so` on a pseudo-terminal of 80x25
and of 200x60, renders what kest writes with pyte (a terminal emulator nobody here wrote), and at
each step of a session waits until the terminal shows, cell for cell (character, foreground,
background, brightness), the grid that the same session gives on the scripted console in
process (FormDemoGrid). Only the digits of the clock's date and time may differ.
Usage: form_demo_on_terminal.py KEST DRIVER IMAGE GRID-PROGRAM"""
import fcntl
import json
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import time

import pyte

DOWN, ESC = "\x1b[B", "\x1b"
# Each step waits until its text shows, then types its keys: the check box set (the extra
# settings appear), down past the level to the one-of, its pop-up opened and closed, and the way out without
# saving.
STEPS = [
    ("Kest Form Demo", " "),
    ("Extra settings", DOWN * 2),
    ("A one-of question", "\r"),
    ("Automatic", ESC),
    ("Configuration changed", ESC),
    ("Changes have not saved", "n"),
]
SIZES = [(80, 25), (200, 60)]
# How long a step may take to reach the terminal before the test gives up on it.
DEADLINE = 30

ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
UEFI_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
CLOCK_PROMPTS = ("System Date", "System Time")


def expected_cell(char, attribute, tail):
    foreground = attribute & 0x0F
    background = (attribute >> 4) & 0x07
    return ("" if tail else chr(char), ANSI_NAMES[UEFI_TO_ANSI[foreground & 7]],
            ANSI_NAMES[UEFI_TO_ANSI[background]], bool(foreground & 8))


def differences(screen, grid):
    columns, rows = grid["columns"], grid["rows"]
    cells = grid["cells"]
    found = []
    for y in range(rows):
        row = cells[y * columns:(y + 1) * columns]
        text = "".join(chr(c) for c, _, tail in row if not tail)
        clock = any(prompt in text for prompt in CLOCK_PROMPTS)
        for x, (char, attribute, tail) in enumerate(row):
            cell = screen.buffer[y][x]
            got = (cell.data, cell.fg, cell.bg, cell.bold)
            want = expected_cell(char, attribute, tail)
            if clock and got[0].isdigit() and want[0].isdigit() and got[1:] == want[1:]:
                continue
            if got != want:
                found.append(f"cell ({x}, {y}): terminal {got!r}, grid {want!r}")
    return found


def session(kest, driver, image, grid_program, columns, rows):
    arguments = [grid_program, str(columns), str(rows)]
    for wait, keys in STEPS:
        arguments += [wait, keys]
    grids = json.loads(subprocess.run(arguments, check=True, capture_output=True).stdout)
    if len(grids) != len(STEPS):
        return [f"{columns}x{rows}: the in-process session gave {len(grids)} grids"]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(kest, [kest, "--virtual-clock", "--driver", driver, image])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    failures = []
    try:
        for (wait, keys), grid in zip(STEPS, grids):
            deadline = time.monotonic() + DEADLINE
            found = differences(screen, grid)
            while found and time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], 0.2)
                if ready:
                    try:
                        data = os.read(fd, 65536)
                    except OSError:
                        data = b""
                    if not data:
                        break
                    stream.feed(data)
                    found = differences(screen, grid)
            if found:
                failures.append(f"{columns}x{rows}, step '{wait}': {len(found)} cells differ")
                failures += [f"  {line}" for line in found[:10]]
                failures += ["  the terminal:"] + [f"  {line.rstrip()}" for line in screen.display]
                return failures
            os.write(fd, keys.encode())
        # The demo leaves: kest ends with the image's success.
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    if not os.read(fd, 65536):
                        break
                except OSError:
                    break
        # The terminal's end comes before the process's: wait for the exit itself.
        pidfd = os.pidfd_open(pid)
        try:
            select.select([pidfd], [], [], max(0.0, deadline - time.monotonic()))
        finally:
            os.close(pidfd)
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended == 0:
            failures.append(f"{columns}x{rows}: kest did not end after the last step")
        elif not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            failures.append(f"{columns}x{rows}: kest ended with status {status}")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(fd)
    return failures


def main():
    kest, driver, image, grid_program = sys.argv[1:5]
    failures = []
    for columns, rows in SIZES:
        failures += session(kest, driver, image, grid_program, columns, rows)
    for line in failures:
        print(line)
    if failures:
        sys.exit(1)
    print(f"the terminal showed every step's grid at {', '.join(f'{c}x{r}' for c, r in SIZES)}")


if __name__ == "__main__":
    main()
