#!/usr/bin/python3
"""Runs `kest shell` on an 80x25 pseudo-terminal as a person would: edits a line with the arrow
keys, recalls it with Up, completes a file name with TAB, lists the history with F7, scrolls back
through a long output with Page Up and pages it with -b, checking the screen that pyte renders
after each step. Usage: kest_shell_line_editor_on_terminal.py KEST"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

import pyte

COLUMNS, ROWS = 80, 25
UP, LEFT, PAGE_UP, PAGE_DOWN, F7 = "\x1b[A", "\x1b[D", "\x1b[5~", "\x1b[6~", "\x1b[18~"


class Terminal:
    def __init__(self, kest, volume):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(kest, [kest, "shell", "--volume", volume, "--", "-nostartup"])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)

    def rows(self):
        return [self.screen.display[row].rstrip() for row in range(ROWS)]

    def wait(self, what, seconds=20):
        """Reads until what(rows) holds; fails with the screen when it does not in time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if what(self.rows()):
                return
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                self.stream.feed(data)
        sys.exit("the screen never showed what was expected:\n" + "\n".join(self.rows()))

    def settle(self, seconds):
        """Reads whatever comes for the given time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                data = os.read(self.fd, 65536)
                if not data:
                    return
                self.stream.feed(data)

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def cursor(self):
        return self.screen.cursor.x, self.screen.cursor.y

    def close(self):
        if self.pid:
            os.kill(self.pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
            self.pid = 0


def last_prompt(rows):
    """The index of the last row that holds a prompt, or -1."""
    return max((index for index, row in enumerate(rows) if row.startswith("FS0:") or row.startswith("Shell>")),
               default=-1)


def main():
    kest = sys.argv[1]
    volume = tempfile.mkdtemp(prefix="kest-line-editor-")
    term = None
    try:
        with open(os.path.join(volume, "alphabet.txt"), "w") as file:
            file.write("".join(f"line {number}\r\n" for number in range(1, 61)))
        term = Terminal(kest, volume)
        term.wait(lambda rows: last_prompt(rows) >= 0)
        term.type("fs0:\r")
        term.wait(lambda rows: rows[last_prompt(rows)].startswith("FS0:"))
        # The prompt with its blank: where the cursor waits.
        prompt = term.screen.display[term.cursor()[1]][:term.cursor()[0]]

        # Editing in the middle of the line.
        term.type("echo wrld" + LEFT * 3 + "o")
        term.wait(lambda rows: rows[last_prompt(rows)] == prompt + "echo world")
        row = last_prompt(term.rows())
        assert term.cursor() == (len(prompt) + 7, row), term.cursor()
        term.type("\r")
        term.wait(lambda rows: "world" in rows and last_prompt(rows) > row)

        # Up recalls the line, which is edited again.
        term.type(UP + "\x7f" * 5 + "again\r")
        term.wait(lambda rows: "again" in rows)

        # TAB completes the file name, with the rest of its line after it.
        term.type("type alp\t")
        term.wait(lambda rows: rows[last_prompt(rows)] == prompt + "type alphabet.txt")
        term.type("\r")
        term.wait(lambda rows: "line 60" in rows and rows[last_prompt(rows)] == prompt.rstrip())

        # Page Up shows earlier output; a key brings the view back before it is drawn.
        bottom = term.rows()
        term.type(PAGE_UP)
        term.wait(lambda rows: rows != bottom and "line 60" not in rows[:-1])
        scrolled = term.rows()
        assert any(row.startswith("line ") for row in scrolled), scrolled
        term.type(PAGE_DOWN)
        term.wait(lambda rows: rows == bottom)
        term.type(PAGE_UP + "x")
        term.wait(lambda rows: rows[-1] == prompt + "x" or rows[last_prompt(rows)] == prompt + "x")
        term.type("\x7f")

        # F7 lists what was typed, numbered, and gives back an empty line.
        term.type(F7)
        term.wait(lambda rows: " 4. type alphabet.txt" in rows)
        rows = term.rows()
        listed = rows.index(" 1. fs0:")
        assert rows[listed + 1:listed + 3] == [" 2. echo world", " 3. echo again"], rows

        # Ctrl-S holds output: the echo of the next key waits for the key after it, which only
        # lets it go.
        term.type("\x13e")
        term.settle(0.5)
        assert term.rows()[last_prompt(term.rows())] == prompt.rstrip(), term.rows()
        term.type("c")
        term.wait(lambda rows: rows[last_prompt(rows)] == prompt + "e")
        term.type("\x7f")
        term.wait(lambda rows: rows[last_prompt(rows)] == prompt.rstrip())

        # -b pages the output: the prompt after a screenful, and Q stops the command.
        term.type("type -b alphabet.txt\r")
        term.wait(lambda rows: any(row.startswith("Press ENTER to continue or 'Q' break:") for row in rows))
        term.type("q")
        term.wait(lambda rows: rows[last_prompt(rows)] == prompt.rstrip() and "line 60" not in rows)
    finally:
        if term is not None:
            term.close()
        shutil.rmtree(volume, ignore_errors=True)


if __name__ == "__main__":
    main()
