#!/usr/bin/python3
"""Runs `kest setup --net user` on a pseudo-terminal as a person would, rendered with pyte: the
device manager's network list has one MAC entry for the NIC, under it the IPv4 and VLAN pages;
a VLAN 10 of priority 3 added on the VLAN page shows in its list, and the network list then has
a second MAC entry, for the VLAN, whose page is the VLAN's own IPv4 page. Each key waits for the
screen it needs. Usage: kest_setup_network_on_terminal.py KEST"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time

import pyte

COLUMNS, ROWS = 80, 25
UP, DOWN, ESC, ENTER = b"\x1b[A", b"\x1b[B", b"\x1b", b"\r"
NIC = "MAC:52:54:00:12:34:56"
VLAN_NIC = NIC + "\\000A"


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

    def shows(self, text):
        return any(text in row for row in self.rows())

    def wait_for(self, *texts, seconds=20):
        """Reads the terminal until every text is on the screen."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if all(self.shows(text) for text in texts):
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
        return all(self.shows(text) for text in texts)

    def highlighted(self, text):
        """TRUE when the entry showing text is the highlighted one: its prompt, or its value, is
        drawn white on black."""
        for row in range(ROWS):
            line = self.screen.display[row]
            column = line.find(text)
            if column >= 0 and column < COLUMNS // 2 and any(
                    self.screen.buffer[row][at].bg == "black" for at in range(COLUMNS * 2 // 3)):
                return True
        return False

    def select(self, text, presses=10):
        """Moves the highlight down until it is on the entry showing text."""
        for _ in range(presses):
            if self.wait_for(text) and self.highlighted(text):
                return True
            before = self.rows()
            os.write(self.fd, DOWN)
            self.wait_until(lambda: self.rows() != before, seconds=5)
        return self.highlighted(text)

    def wait_until(self, done, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not done():
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                self.stream.feed(data)

    def type(self, keys):
        os.write(self.fd, keys)


failures = []


def expect(ok, what, terminal):
    if not ok:
        failures.append(what + ":\n" + "\n".join(terminal.rows()))
        raise SystemExit


def main():
    terminal = Terminal([sys.argv[1], "setup", "--net", "user"])
    try:
        expect(terminal.wait_for("Device Manager"), "no front page", terminal)
        expect(terminal.select("Device Manager"), "no Device Manager", terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("Devices List", "Network Device List"), "no network list",
               terminal)
        expect(terminal.select("Network Device List"), "the network list cannot be selected",
               terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for(NIC), "no MAC entry for the NIC", terminal)
        expect(not terminal.shows(VLAN_NIC), "a VLAN entry before any VLAN", terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("IPv4 Network Configuration", "VLAN Configuration"),
               "the NIC's pages are not under its MAC entry", terminal)

        # The IPv4 page of the NIC.
        expect(terminal.select("IPv4 Network Configuration"), "the IPv4 page cannot be selected",
               terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("Configured", "Save Changes and Exit"),
               "the IPv4 page did not open", terminal)
        terminal.type(ESC)

        # The VLAN page: VLAN 10, priority 3.
        expect(terminal.select("VLAN Configuration"), "the VLAN page cannot be selected",
               terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("Enter Configuration Menu"), "the VLAN page did not open",
               terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("Add VLAN", "Configured VLAN List"), "no configuration form",
               terminal)
        terminal.type(ENTER + b"10" + ENTER)
        expect(terminal.wait_for("[10]"), "the VLAN ID was not taken", terminal)
        expect(terminal.select("Priority"), "no priority", terminal)
        terminal.type(ENTER + b"3" + ENTER)
        expect(terminal.wait_for("[3]"), "the priority was not taken", terminal)
        expect(terminal.select("Add VLAN"), "no Add VLAN", terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("  VLAN ID:  10, Priority:3"), "the new VLAN is not listed",
               terminal)

        # Back to the device manager, and into the network list again: the VLAN has its entry.
        terminal.type(ESC)
        expect(terminal.wait_for("Enter Configuration Menu"), "not back on the VLAN head form",
               terminal)
        terminal.type(ESC)
        expect(terminal.wait_for("IPv4 Network Configuration"), "not back on the NIC's pages",
               terminal)
        terminal.type(ESC)
        expect(terminal.wait_for(NIC), "not back on the network list", terminal)
        terminal.type(ESC)
        expect(terminal.wait_for("Devices List"), "not back on the device manager", terminal)
        expect(terminal.select("Network Device List"), "the network list cannot be selected again",
               terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for(NIC, VLAN_NIC), "no MAC entry for the VLAN", terminal)
        expect(terminal.select(VLAN_NIC), "the VLAN's entry cannot be selected", terminal)
        terminal.type(ENTER)
        expect(terminal.wait_for("IPv4 Network Configuration", "Network Device " + VLAN_NIC),
               "the VLAN's entry does not lead to its IPv4 page", terminal)
        expect(not terminal.shows("VLAN Configuration"),
               "a VLAN page under the VLAN's own entry", terminal)
    except SystemExit:
        pass
    finally:
        os.kill(terminal.pid, signal.SIGTERM)
        os.waitpid(terminal.pid, 0)
    for failure in failures:
        print("FAIL:", failure)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
