#!/usr/bin/python3
"""Runs kest on a pseudo-terminal with the pop-up test image, renders what kest wrote with pyte,
checks that the box stands framed in the middle of the 80x25 screen, answers it with a key and
expects the image's success. Usage: kest_popup_on_terminal.py KEST IMAGE"""
import os
import pty
import select
import struct
import sys
import fcntl
import termios
import time

import pyte

COLUMNS, ROWS = 80, 25
LINES = ["Kest pop-up test", "", "Press Y to close this box."]


def read_until(fd, screen, stream, done, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not done():
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            stream.feed(data)


def box_text(screen):
    return [screen.display[row].rstrip() for row in range(ROWS)]


def main():
    kest, image = sys.argv[1], sys.argv[2]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(kest, [kest, "--virtual-clock", image])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    screen = pyte.Screen(COLUMNS, ROWS)
    stream = pyte.ByteStream(screen)

    def shown():
        return any(LINES[2] in line for line in box_text(screen))

    read_until(fd, screen, stream, shown, 20)
    rows = box_text(screen)
    failures = []
    if not shown():
        failures.append("the pop-up never appeared:\n" + "\n".join(rows))
    else:
        row = next(i for i, line in enumerate(rows) if LINES[2] in line)
        column = rows[row].index(LINES[2])
        # Framed: the rows above and below the text hold box-drawing corners.
        top, bottom = rows[row - 3], rows[row + 1]
        if not top.strip() or not bottom.strip():
            failures.append("no frame around the text:\n" + "\n".join(rows))
        middle = column + len(LINES[2]) / 2
        if abs(middle - COLUMNS / 2) > 2:
            failures.append(f"the box is not centred (text middle at column {middle})")
        if LINES[0] not in rows[row - 2]:
            failures.append("the title line is not above the text:\n" + "\n".join(rows))
    os.write(fd, b"y")
    read_until(fd, screen, stream, lambda: False, 1)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        failures.append(f"kest ended with {code}, not 0, after the key")
    for failure in failures:
        print("FAIL:", failure)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
