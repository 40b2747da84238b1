#!/usr/bin/python3
"""kest on pseudo-terminals of several sizes, rendered with pyte: the console takes the terminal's
size, a terminal smaller than 80x25 is refused with one line, and however kest ends (exit, a
signal, a crashed image) the terminal gets its settings back with the cursor below the output.
Usage: kest_terminal_modes_and_restore.py KEST CRASH-IMAGE"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import time

import pyte


class Terminal:
    def __init__(self, argv, columns, rows):
        self.columns, self.rows_count = columns, rows
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # The size is set before kest starts, so that it never sees a terminal without one.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            os.execv(argv[0], argv)
        self.cooked = termios.tcgetattr(self.fd)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.status = None

    def rows(self):
        return [self.screen.display[row].rstrip() for row in range(self.rows_count)]

    def pump(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.stream.feed(data)
        return True

    def wait_for(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in row for row in self.rows()):
                return True
            if not self.pump(0.1):
                break
        return any(text in row for row in self.rows())

    def wait_raw(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if termios.tcgetattr(self.fd)[3] & termios.ICANON == 0:
                return True
            self.pump(0.05)
        return False

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def finish(self, seconds=30):
        """Reads what kest still writes until it has ended; its wait status."""
        deadline = time.monotonic() + seconds
        while self.status is None and time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.status = status
            self.pump(0.05)
        while self.pump(0.05):
            if not select.select([self.fd], [], [], 0)[0]:
                break
        return self.status

    def settings_back(self):
        now = termios.tcgetattr(self.fd)
        # Input, output and local modes as they were before kest.
        return [now[0], now[1], now[3]] == [self.cooked[0], self.cooked[1], self.cooked[3]]

    def cursor_below_output(self):
        """The cursor at the start of a line with nothing on it or below it, right after the
        last line of output."""
        rows = self.rows()
        y, x = self.screen.cursor.y, self.screen.cursor.x
        if x != 0 or any(rows[y:]):
            return False
        return y == 0 or rows[y - 1] != ""

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass


def shell(kest, volume, columns=80, rows=25):
    return Terminal([kest, "shell", "--volume", volume, "--", "-nomap", "-nostartup"], columns, rows)


def main():
    kest, crash_image = sys.argv[1], sys.argv[2]
    failures = []

    def screen_of(term):
        return "\n".join(term.rows())

    with tempfile.TemporaryDirectory() as volume:
        # The console starts in the terminal's own size: a line as wide as the terminal allows
        # stays on one row, and the rows below 25 are used.
        term = shell(kest, volume, 120, 40)
        if not term.wait_for("Shell>"):
            failures.append("120x40: no prompt:\n" + screen_of(term))
        wide = "w" * 110
        term.type("echo " + wide + "\r")
        if not term.wait_for(wide) or not any(row == wide for row in term.rows()):
            failures.append("120x40: a 110-character line does not fit on one row:\n" + screen_of(term))
        for line in range(30):
            term.type("echo line%d\r" % line)
        if not term.wait_for("line29") or not any("line29" in row for row in term.rows()[30:]):
            failures.append("120x40: the rows below 25 are not used:\n" + screen_of(term))
        term.type("exit\r")
        term.finish()
        if not term.settings_back() or not term.cursor_below_output():
            failures.append("120x40 after exit: settings back %s, cursor at %s:\n%s" % (
                term.settings_back(), (term.screen.cursor.x, term.screen.cursor.y), screen_of(term)))
        term.close()

        # Too small for mode 0: one line with the reason, status 125, the terminal untouched.
        term = shell(kest, volume, 80, 24)
        status = term.finish()
        lines = [row for row in term.rows() if row]
        if status is None or not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 125 or \
                len(lines) != 1 or "80x24" not in lines[0] or not term.settings_back():
            failures.append("80x24: status %s, output:\n%s" % (status, screen_of(term)))
        term.close()

        # Each way to end: the terminal's settings back, the cursor below the shell's output.
        for name, how in [("exit", "exit"), ("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                          ("SIGQUIT", signal.SIGQUIT), ("SIGUSR1", signal.SIGUSR1),
                          ("SIGALRM", signal.SIGALRM), ("SIGSEGV sent", signal.SIGSEGV)]:
            term = shell(kest, volume)
            if not term.wait_for("Shell>") or not term.wait_raw():
                failures.append("%s: no prompt:\n%s" % (name, screen_of(term)))
                term.close()
                continue
            term.type("echo before the end\r")
            term.wait_for("before the end")
            if how == "exit":
                term.type("exit\r")
            else:
                os.kill(term.pid, how)
            status = term.finish()
            if status is None:
                failures.append("%s: kest did not end" % name)
            elif not term.settings_back():
                failures.append("%s: the terminal is left raw" % name)
            elif how != signal.SIGSEGV and not term.cursor_below_output():
                failures.append("%s: cursor at %s, not below the output:\n%s" % (
                    name, (term.screen.cursor.x, term.screen.cursor.y), screen_of(term)))
            term.close()

    # A crashed image: the report stays on the screen, the terminal gets its settings back.
    term = Terminal([kest, crash_image], 80, 25)
    status = term.finish()
    if status is None or (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
        failures.append("crash: kest did not fail: %s" % status)
    if not term.settings_back():
        failures.append("crash: the terminal is left raw:\n" + screen_of(term))
    if term.screen.cursor.x != 0:
        failures.append("crash: the cursor is not at a line start:\n" + screen_of(term))
    term.close()

    if failures:
        print("\n\n".join(failures))
        sys.exit(1)
    print("kest's terminal modes and restore: ok")


if __name__ == "__main__":
    main()
