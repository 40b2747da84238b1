#!/usr/bin/python3
"""hexedit in `kest shell` on a tmux pane of 80 x 25, typed at as a person would: a file's bytes
against xxd, edits saved and read back, the help screen, go to offset, blocks of a disk image
edited and written where dd finds them, and a save onto a FAT volume that mkfs.fat made and
mtools filled, which keeps the old file whole. Every step waits for its screen content.
Usage: kest_hexedit_on_terminal.py KEST"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 80, 25


class Pane:
    def __init__(self, command, name="main"):
        # A server of our own, named per process, so parallel runs never meet.
        self.socket = "kest-hexedit-%s-%d" % (name, os.getpid())
        self.tmux(["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), command])

    def tmux(self, arguments):
        return subprocess.run(["tmux", "-L", self.socket] + arguments, check=True,
                              stdout=subprocess.PIPE, text=True).stdout

    def rows(self):
        return self.tmux(["capture-pane", "-p"]).split("\n")[:ROWS]

    def wait_for(self, test, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            rows = self.rows()
            if test(rows):
                return True
            time.sleep(0.05)
        return False

    def keys(self, *keys):
        self.tmux(["send-keys"] + list(keys))

    def running(self):
        return subprocess.run(["tmux", "-L", self.socket, "has-session"],
                              stderr=subprocess.DEVNULL).returncode == 0

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)


def xxd_rows(path, skip=0, length=None):
    """The file's bytes as hexedit shows them, from xxd: offset, bytes (an extra blank after
    the eighth) and their characters."""
    command = ["xxd", "-g", "1", "-c", "16", "-s", str(skip)]
    if length is not None:
        command += ["-l", str(length)]
    rows = []
    for line in subprocess.run(command + [path], check=True, stdout=subprocess.PIPE,
                               text=True).stdout.splitlines():
        offset, rest = line.split(": ", 1)
        digits = rest[:48].split()
        rows.append("%8X %s  %s" % (int(offset, 16) - skip, " ".join(digits[:8]),
                                     " ".join(digits[8:])))
    return rows


def main():
    kest = sys.argv[1]
    failures = []
    work = tempfile.mkdtemp(prefix="kest-hexedit-")
    volume = os.path.join(work, "volume")
    os.mkdir(volume)
    data = os.path.join(volume, "data.bin")
    with open(data, "wb") as file:
        file.write(bytes((index * 13 + 1) % 256 for index in range(40)))
    image = os.path.join(work, "disk.img")
    with open(image, "wb") as file:
        file.write(bytes((index * 7 + index // 512) % 256 for index in range(64 * 512)))
    expected = os.path.join(work, "expected.img")
    shutil.copy(image, expected)
    pane = Pane("%s shell --volume %s --disk %s -- -nostartup" % (kest, volume, image))

    def expect(test, what):
        if not pane.wait_for(test):
            failures.append(what + ":\n" + "\n".join(pane.rows()))
            return False
        return True

    def shows(text):
        return lambda rows: any(text in row for row in rows)

    def at_prompt(rows):
        return any(row.startswith("FS0:") and row.endswith(">") for row in rows)

    try:
        if expect(shows("Shell>"), "prompt"):
            session(pane, expect, shows, at_prompt, data, image, expected, failures)
        pane.close()
        full_volume(kest, work, failures)
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    sys.exit(1 if failures else 0)


def session(pane, expect, shows, at_prompt, data, image, expected, failures):
    pane.keys("fs0:", "Enter")
    expect(at_prompt, "prompt on FS0:")
    pane.keys("hexedit data.bin", "Enter")
    expect(lambda rows: rows[0].startswith("UEFI HEXEDIT data.bin"), "title")
    expect(shows("3 Lines Read"), "lines read")
    # Each row of bytes is xxd's, but for the characters, which hexedit shows from 0x20.
    want = xxd_rows(data)
    expect(lambda rows: all(rows[1 + index].startswith(row[:57])
                            for index, row in enumerate(want)), "bytes as xxd shows them")
    # Two digits over the first byte, then a save under its own name.
    pane.keys("7", "e")
    expect(lambda rows: rows[1].startswith("       0 7e ") and "Modified" in rows[0],
           "typed byte")
    pane.keys("C-s")
    expect(shows("File to Save: [data.bin]"), "save question")
    pane.keys("Enter")
    expect(shows("3 Lines Written"), "saved")
    expect(lambda rows: "Modified" not in rows[0], "title after the save")
    with open(data, "rb") as file:
        saved = file.read()
    if saved[0] != 0x7E or len(saved) != 40:
        failures.append("saved bytes: %r" % saved)
    # The help screen, left with Ctrl-W.
    pane.keys("C-e")
    expect(shows("Use Ctrl-W to exit this help"), "help")
    expect(shows("Ctrl-M        F10            Open Memory"), "help lines")
    pane.keys("C-w")
    expect(lambda rows: rows[1].startswith("       0 7e "), "bytes after the help")
    # Commands that have nothing to work on say so on the status bar.
    pane.keys("C-v")
    expect(shows("Nothing to Paste"), "paste with an empty clipboard")
    pane.keys("C-x")
    expect(shows("No Block is Selected"), "cut without a selection")
    pane.keys("C-g")
    expect(shows("Go To Offset:"), "offset question")
    pane.keys("ff", "Enter")
    expect(shows("Invalid Offset"), "offset past the end")
    pane.keys("C-g")
    expect(shows("Go To Offset:"), "offset question")
    pane.keys("xy", "Enter")
    expect(shows("Invalid Offset"), "an offset that is no number")
    # Go to offset 0x21 and type there.
    pane.keys("C-g")
    expect(shows("Go To Offset:"), "offset question")
    pane.keys("21", "Enter")
    pane.keys("0", "0")
    expect(lambda rows: rows[3].startswith("      20 %02x 00 " % ((32 * 13 + 1) % 256)),
           "byte at 0x21")
    # Leaving a changed buffer asks first; N leaves it unsaved.
    pane.keys("C-q")
    expect(shows("Buffer modified. Save (Yes/No/Cancel) ?"), "exit question")
    pane.keys("n")
    expect(at_prompt, "prompt after hexedit")
    with open(data, "rb") as file:
        if file.read() != saved:
            failures.append("an unsaved edit reached the file")

    # Block 2 of the disk, against xxd; one byte written back, compared with dd's.
    pane.keys("hexedit -d blk0 2 1", "Enter")
    expect(shows("Offset 2 | Size 1"), "disk title")
    want = xxd_rows(image, 1024, 512)
    expect(lambda rows: all(rows[1 + index].startswith(row[:57])
                            for index, row in enumerate(want[:23])), "blocks as xxd shows them")
    pane.keys("5", "a")
    pane.keys("F2")
    expect(shows("Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?"), "disk save")
    pane.keys("y")
    expect(lambda rows: "Modified" not in rows[0], "disk saved")
    # A deleted byte warns once; the size stays wrong without a new warning; the save is refused.
    pane.keys("DC")
    expect(shows("Disk/Mem Buffer Length should not be changed"), "length warning")
    pane.keys("DC")
    expect(lambda rows: "Disk/Mem Buffer" not in rows[ROWS - 1], "no second warning")
    pane.keys("F2")
    expect(shows("Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?"), "disk save again")
    pane.keys("y")
    expect(shows("Disk/Mem Buffer Length should not be changed"), "refused save")
    # Enter is Ctrl-M: the memory questions; a range past 4 GiB is refused.
    pane.keys("Enter")
    expect(shows("Buffer modified. Save (Yes/No/Cancel) ?"), "save question before memory")
    pane.keys("n")
    expect(shows("Starting Offset:"), "memory question")
    pane.keys("FFFFFFF0", "Enter")
    expect(shows("Buffer Size:"), "size question")
    pane.keys("20", "Enter")
    expect(shows("Invalid parameter"), "memory past 4 GiB")
    pane.keys("C-q")
    expect(shows("Buffer modified. Save (Yes/No/Cancel) ?"), "exit question on the disk")
    pane.keys("n")
    expect(at_prompt, "prompt after the disk")
    subprocess.run("printf 'Z' | dd of='%s' bs=1 seek=1024 conv=notrunc status=none" % expected,
                   shell=True, check=True)
    if subprocess.run(["cmp", image, expected]).returncode != 0:
        failures.append("the disk image differs from dd's")


def full_volume(kest, work, failures):
    """A save that the volume has no room for: the old file stays whole, nothing is left."""
    image = os.path.join(work, "full.img")
    subprocess.run(["mkfs.fat", "-C", image, "200"], check=True, capture_output=True)
    old = bytes((index * 5) % 256 for index in range(4000))
    source = os.path.join(work, "old.bin")
    with open(source, "wb") as file:
        file.write(old)
    subprocess.run(["mcopy", "-i", image, source, "::old.bin"], check=True)
    listing = subprocess.run(["mdir", "-i", image, "::"], check=True, capture_output=True,
                             text=True).stdout
    free_line = next(line for line in listing.split("\n") if "bytes free" in line)
    free = int("".join(c for c in free_line if c.isdigit()))
    # Room for less than the new file the save writes beside the old one.
    filler = os.path.join(work, "filler")
    with open(filler, "wb") as file:
        file.write(b"\0" * (free - 2048))
    subprocess.run(["mcopy", "-i", image, filler, "::filler"], check=True)

    pane = Pane("%s shell --disk %s -- -nostartup" % (kest, image), "full")
    try:
        def expect(test, what):
            if not pane.wait_for(test):
                failures.append("full volume: " + what + ":\n" + "\n".join(pane.rows()))
                return False
            return True

        def shows(text):
            return lambda rows: any(text in row for row in rows)

        if not expect(shows("Shell>"), "prompt"):
            return
        pane.keys("fs0:", "Enter")
        pane.keys("hexedit old.bin", "Enter")
        expect(lambda rows: rows[0].startswith("UEFI HEXEDIT old.bin"), "title")
        pane.keys("f", "f")
        expect(lambda rows: "Modified" in rows[0], "typed byte")
        pane.keys("C-s")
        expect(shows("File to Save: [old.bin]"), "save question")
        pane.keys("Enter")
        expect(shows("Write File Failed"), "failed save")
        expect(lambda rows: "Modified" in rows[0], "edits kept")
        pane.keys("C-q")
        expect(shows("Buffer modified. Save (Yes/No/Cancel) ?"), "exit question")
        pane.keys("n")
        expect(lambda rows: any(row.startswith("FS0:") and row.endswith(">") for row in rows),
               "left without saving")
        pane.keys("exit", "Enter")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and pane.running():
            time.sleep(0.05)
    finally:
        pane.close()
    kept = subprocess.run(["mtype", "-i", image, "::old.bin"], check=True,
                          capture_output=True).stdout
    if kept != old:
        failures.append("full volume: old.bin is %d bytes, not the old %d" % (len(kept), len(old)))
    entries = subprocess.run(["mdir", "-b", "-i", image, "::"], check=True, capture_output=True,
                             text=True).stdout.split()
    if sorted(os.path.basename(entry).lower() for entry in entries) != ["filler", "old.bin"]:
        failures.append("full volume: left on the volume: %s" % entries)


if __name__ == "__main__":
    main()
