#!/usr/bin/python3
"""Runs `kest shell` on a pseudo-terminal as a person would: waits for the countdown and skips it
with ESC, types commands with a correction, changes to FS0:, runs a script, and closes the
terminal, which ends the shell. The screen is rendered with pyte. Usage: kest_shell_on_terminal.py KEST"""
import fcntl
import os
import pty
import select
import struct
import sys
import tempfile
import termios
import time

import pyte

COLUMNS, ROWS = 80, 25


class Terminal:
    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(argv[0], argv)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)

    def rows(self):
        return [self.screen.display[row].rstrip() for row in range(ROWS)]

    def wait_for(self, text, seconds=20, whole_row=False):
        """Reads the terminal until a row holds text (or, with whole_row, is text)."""
        def shown():
            return any(row == text if whole_row else text in row for row in self.rows())
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if shown():
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                self.stream.feed(data)
        return shown()

    def type(self, keys):
        for key in keys:
            os.write(self.fd, key.encode())
            time.sleep(0.02)


def main():
    kest = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as volume:
        with open(os.path.join(volume, "hello.nsh"), "w") as script:
            script.write("@echo -off\r\necho hello from %1\r\n")
        term = Terminal([kest, "shell", "--volume", volume, "--", "-nomap"])

        def expect(text, what):
            if not term.wait_for(text):
                failures.append(what + ": no '" + text + "' on the screen:\n" + "\n".join(term.rows()))

        expect("UEFI Interactive Shell v2.2", "banner")
        expect("Press ESC in", "countdown")
        term.type("\x1b")
        expect("Shell>", "prompt after ESC")
        # A typing mistake mended with Backspace, as a person does.
        term.type("echo hellp\x7fo world\r")
        expect("hello world", "echo")
        term.type("fs0:\r")
        expect("FS0:>", "prompt on FS0:")
        term.type("hello.nsh you\r")
        expect("hello from you", "script")
        rows = term.rows()
        prompt_row = next((i for i, row in enumerate(rows) if row.startswith("FS0:>")), None)
        if prompt_row is not None:
            char = term.screen.buffer[prompt_row][0]
            if char.fg == "default":
                failures.append("the prompt is not coloured")
        if any("runtime error" in row or "Sanitizer" in row for row in term.rows()):
            failures.append("a sanitizer report:\n" + "\n".join(term.rows()))
        # Closing the terminal, as closing its window does, ends the shell's input: kest ends.
        os.close(term.fd)
        _, status = os.waitpid(term.pid, 0)
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            failures.append("kest shell did not end cleanly when the terminal closed: status %d" % status)
    # Without a volume FS0: is a scratch directory, gone when the shell ends, a closed terminal
    # included.
    with tempfile.TemporaryDirectory() as scratch_parent:
        os.environ["TMPDIR"] = scratch_parent
        term = Terminal([kest, "shell", "--", "-nomap", "-delay", "0"])
        if not term.wait_for("Shell>"):
            failures.append("no prompt without a volume:\n" + "\n".join(term.rows()))
        term.type("fs0:\recho x > made.txt\r")
        # The command line shows as it is typed; the empty prompt after it says it has run.
        if not term.wait_for("FS0:>", whole_row=True):
            failures.append("no prompt after the redirected echo:\n" + "\n".join(term.rows()))
        made = [os.path.join(root, name) for root, _, names in os.walk(scratch_parent) for name in names]
        if not any(path.endswith("made.txt") for path in made):
            failures.append("FS0: is not the scratch directory: %s" % made)
        os.close(term.fd)
        _, status = os.waitpid(term.pid, 0)
        if os.listdir(scratch_parent):
            failures.append("the scratch directory was left behind: %s" % os.listdir(scratch_parent))
    if failures:
        print("\n\n".join(failures))
        sys.exit(1)
    print("kest shell on a terminal: ok")


if __name__ == "__main__":
    main()
