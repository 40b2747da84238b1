#!/usr/bin/python3
"""Runs `kest setup` under tmux as a person would, at 80x25 and 100x31: adds a boot option for a
file on a volume through the file explorer, moves it first in the boot order, sets the time-out,
saves, makes COM1 a console output at new COM attributes and leaves. Each step waits until
tmux's screen (capture-pane) shows what it needs. The variables are then read back through
`kest shell` over the same variable file: dmpstore's bytes of the new Boot#### decoded by
efibootdump, bcfg's listing of the boot options, and ConOut's bytes, UART node included.
Usage: kest_setup_on_terminal.py KEST BOOT-IMAGE"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SIZES = [(80, 25), (100, 31)]
DEADLINE = 30
DESCRIPTION = "Tmux boot entry"


class Tmux:
    def __init__(self, socket, columns, rows, command):
        self.socket = socket
        self.run("new-session", "-d", "-s", "setup", "-x", str(columns), "-y", str(rows), command)

    def run(self, *arguments):
        return subprocess.run(["tmux", "-L", self.socket] + list(arguments), check=True,
                              capture_output=True, text=True).stdout

    def screen(self):
        try:
            return self.run("capture-pane", "-p", "-t", "setup")
        except subprocess.CalledProcessError:
            return ""

    def wait_for(self, text):
        """Until the screen shows text, or with a leading "!" no longer shows the rest."""
        absent = text.startswith("!")
        text = text[1:] if absent else text
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            if (text in self.screen()) != absent:
                return True
            time.sleep(0.05)
        return False

    def keys(self, *names):
        for name in names:
            self.run("send-keys", "-t", "setup", name)
            time.sleep(0.05)

    def literal(self, text):
        self.run("send-keys", "-t", "setup", "-l", text)

    def ended(self):
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            if subprocess.run(["tmux", "-L", self.socket, "has-session", "-t", "setup"],
                              capture_output=True).returncode != 0:
                return True
            time.sleep(0.05)
        return False

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


# Each step: the text the screen must show (or, after "!", no longer show), then the keys (tmux
# names, or ("text", literal)).
STEPS = [
    ("Boot Maintenance Manager", ["Down", "Down", "Down", "Enter"]),
    ("Boot From File", ["Enter"]),
    ("Add Boot Option", ["Down", "Enter"]),
    ("NO VOLUME LABEL", ["Enter"]),
    ("app.efi", ["Down", "Down", "Down", "Enter"]),
    ("Input the description", ["Enter"]),
    ("Please type in your data", [("text", DESCRIPTION), "Enter"]),
    (DESCRIPTION, ["Down", "Down", "Enter"]),
    ("Change Boot Order", ["Down", "Down", "Enter"]),
    ("Change the order", ["Enter"]),
    # The volume's own option (the refresh enumerated it) first, the new one below: up once.
    (DESCRIPTION, ["Down", ("text", "+"), "Enter"]),
    ("Commit Changes and Exit", ["Down", "Enter"]),
    # Back on Boot Options, Change Boot Order highlighted (its help shows): up to the way back.
    ("Will be valid", ["Up", "Up", "Up"]),
    ("Go Back To Main Page   ", ["Enter"]),
    # The main page was built before the first boot option existed: no Boot Next Value.
    ("Auto Boot Time-out", ["Down", "Down", "Down", "Down"]),
    ("Range:", ["Enter"]),
    ("Auto Boot Time-out", [("text", "3"), "Enter"]),
    ("[3]", ["F10"]),
    ("Save configuration changes?", [("text", "y")]),
    # Console Options, two up: COM1 made a console output, then a VT-UTF8 terminal at 9600 baud.
    ("!Configuration changed", ["Up", "Up", "Enter"]),
    ("COM Attribute Setup Page", ["Down", "Down", "Enter"]),
    ("Uart(115200", [("text", " "), "Down", "Enter"]),
    ("COM Attribute Setup Page", ["Down", "Down", "Down", "Enter"]),
    ("Uart(115200", ["Enter"]),
    ("<115200>", ["Enter"]),
    ("57600", ["Down", "Down", "Down", "Down", "Enter"]),
    ("<9600>", ["Down", "Down", "Down", "Down", "Enter"]),
    ("TTY_TERM", ["Down", "Down", "Down", "Enter"]),
    ("<VT_UTF8>", ["Down", "Down", "Enter"]),
    ("Uart(115200", ["Escape"]),
    ("COM Attribute Setup Page", ["Escape"]),
    ("Auto Boot Time-out", ["Escape"]),
    ("Add Boot Option", ["Escape"]),
    ("Auto Boot Time-out", ["Escape"]),
    # Back on Boot Maintenance Manager: up to the language list, then Continue above Reset.
    ("Select Language", ["Up", "Up", "Up"]),
    ("adjusts to change", ["Up", "Up", "Enter"]),
]


def session(kest, image, columns, rows, failures):
    with tempfile.TemporaryDirectory(prefix="kest-setup-tmux-") as scratch:
        volume = os.path.join(scratch, "volume")
        os.mkdir(volume)
        shutil.copy(image, os.path.join(volume, "app.efi"))
        variables = os.path.join(scratch, "variables")
        socket = "kest-setup-%d-%dx%d" % (os.getpid(), columns, rows)
        log = os.path.join(scratch, "log")
        tmux = Tmux(socket, columns, rows, "%s setup --variables %s --volume %s 2>%s" %
                    (kest, variables, volume, log))
        try:
            for text, keys in STEPS:
                if not tmux.wait_for(text):
                    failures.append("%dx%d: never showed %r; the screen:\n%s" %
                                    (columns, rows, text, tmux.screen()))
                    return
                for key in keys:
                    if isinstance(key, tuple):
                        tmux.literal(key[1])
                    else:
                        tmux.keys(key)
            if not tmux.ended():
                failures.append("%dx%d: setup did not end; the screen:\n%s" %
                                (columns, rows, tmux.screen()))
                return
        finally:
            tmux.close()
        check_variables(kest, variables, columns, rows, failures)


def shell(kest, variables, lines):
    run = subprocess.run([kest, "shell", "--variables", variables, "--", "-nostartup",
                          "-noversion", "-nomap"], input=lines, capture_output=True, text=True,
                         timeout=DEADLINE)
    return run.stdout


def dmpstore(kest, variables, names):
    """The bytes dmpstore shows of the variables, one after the other."""
    dump = shell(kest, variables, "".join("dmpstore %s\n" % name for name in names) + "exit\n")
    data = bytes.fromhex("".join(
        "".join(re.findall(r"\b[0-9A-F]{2}\b", line.split(":", 1)[1].split("*")[0]))
        for line in dump.splitlines() if re.match(r"\s+[0-9A-F]{8}:", line)))
    return data, dump


# COM1 as a VT-UTF8 terminal at 9600 baud, 8 data bits, no parity, one stop bit: the port's path
# on the ISA bridge, its UART node and the terminal type's vendor node.
CONSOLE_OUT = bytes.fromhex(
    "02010C00D041030A00000000" "01010600001F" "02010C00D041010500000000"
    "030E1300" "00000000" "8025000000000000" "080101"
    "030A1400" "D6A015ADEC8BCF4AA073D01DE77E2D88" "7FFF0400")


def check_variables(kest, variables, columns, rows, failures):
    listing = shell(kest, variables, "bcfg boot dump\nexit\n")
    first = re.search(r"Option: 00\. Variable: (Boot[0-9A-F]{4})\s+Desc\s+- (.*)", listing)
    if first is None or first.group(2).strip() != DESCRIPTION:
        failures.append("%dx%d: bcfg does not list the new option first:\n%s" %
                        (columns, rows, listing))
        return
    name = first.group(1)
    data, dump = dmpstore(kest, variables, [name, "Timeout"])
    if not data:
        failures.append("%dx%d: dmpstore shows no bytes:\n%s" % (columns, rows, dump))
        return
    option = data[:len(data) - 2]  # the Timeout's two bytes come last
    timeout = data[-2:]
    with tempfile.NamedTemporaryFile() as raw:
        raw.write(option)
        raw.flush()
        decoded = subprocess.run(["efibootdump", "-f", raw.name], capture_output=True,
                                 text=True).stdout
    if ("* %s " % DESCRIPTION) not in decoded or "File(\\app.efi)" not in decoded:
        failures.append("%dx%d: efibootdump reads %r" % (columns, rows, decoded))
    if timeout != b"\x03\x00":
        failures.append("%dx%d: Timeout is %r" % (columns, rows, timeout))
    console, dump = dmpstore(kest, variables, ["ConOut"])
    if console != CONSOLE_OUT:
        failures.append("%dx%d: ConOut is %s, not %s:\n%s" %
                        (columns, rows, console.hex(), CONSOLE_OUT.hex(), dump))


def main():
    kest, image = sys.argv[1], sys.argv[2]
    failures = []
    for columns, rows in SIZES:
        session(kest, image, columns, rows, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
