#!/usr/bin/python3
"""The shell's text editor as a person uses it: `kest shell` in a tmux window of 80x25 and of
120x40, keys sent with send-keys and the screen read with capture-pane (every step waits for what
it needs on the screen). Each session opens a file, edits it, searches and replaces, saves and
opens it again; the saved bytes are compared with the same edits made by Python on a copy. UCS-2
files and mixed line ends keep their form. A save onto a full FAT volume (an image made by
mkfs.fat and filled with mtools) leaves the old file whole. Usage: kest_edit_on_tmux.py KEST"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOCKET = "kest-edit-%d" % os.getpid()
FAILURES = []
# tmux keeps its socket in a folder of this run's own, gone with the run.
TMUX_FOLDER = tempfile.TemporaryDirectory(prefix="kest-edit-tmux-")
TMUX_ENV = dict(os.environ, TMUX_TMPDIR=TMUX_FOLDER.name)


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=check, capture_output=True,
                          text=True, env=TMUX_ENV).stdout


def start_server():
    """One server for the whole run. By default it exits with its last session, and a session
    started while it is still exiting fails ("server exited unexpectedly")."""
    tmux("start-server", ";", "set-option", "-g", "exit-empty", "off")
    atexit.register(tmux, "kill-server", check=False)


class Window:
    def __init__(self, name, columns, rows, command):
        self.name = name
        self.rows = rows
        tmux("new-session", "-d", "-s", name, "-x", str(columns), "-y", str(rows), command)

    def screen(self):
        return tmux("capture-pane", "-p", "-t", self.name, check=False).split("\n")[:self.rows]

    def wait_until(self, shows, seconds=30):
        """Waits until shows(rows) holds: a frame may be read half drawn, so no one read decides."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if shows(self.screen()):
                return True
            time.sleep(0.05)
        return False

    def wait_for(self, text, what, row=None, seconds=30):
        """Waits until text shows (on the given 1-based row, or anywhere)."""
        if self.wait_until(lambda rows: any(text in line for line in
                                            (rows if row is None else rows[row - 1:row])),
                           seconds):
            return True
        FAILURES.append("%s: %s: no '%s' on the screen:\n%s" % (self.name, what, text,
                                                                "\n".join(self.screen())))
        return False

    def keys(self, *keys):
        tmux("send-keys", "-t", self.name, *keys)

    def text(self, text):
        tmux("send-keys", "-t", self.name, "-l", text)

    def close(self):
        tmux("kill-session", "-t", self.name, check=False)


def start_shell(kest, name, columns, rows, drive):
    window = Window(name, columns, rows, "%s shell %s -- -nomap -delay 0" % (kest, drive))
    window.wait_for("Shell>", "prompt")
    window.text("fs0:")
    window.keys("Enter")
    window.wait_for("FS0:>", "FS0:")
    return window


def edit_and_reopen(kest, volume, columns, rows):
    name = "edit-%dx%d-%d" % (columns, rows, os.getpid())
    parts = ["alpha beta", "\r\n", "gamma", "\n", "delta beta", "\r\n", "beta end", "\n\r", "last"]
    notes = "".join(parts)
    with open(os.path.join(volume, "notes.txt"), "wb") as f:
        f.write(notes.encode())
    ucs = "first line\r\nsecond\nthird"
    with open(os.path.join(volume, "ucs.txt"), "wb") as f:
        f.write(b"\xff\xfe" + ucs.encode("utf-16-le"))

    window = start_shell(kest, name, columns, rows, "--volume " + volume)
    window.text("edit notes.txt")
    window.keys("Enter")
    window.wait_for("UEFI EDIT notes.txt", "title", row=1)
    window.wait_for("5 Lines Read", "lines read", row=rows)
    # X at the start, '!' at the end of line 2, then beta -> BETA from there to the end.
    window.text("X")
    window.keys("Down", "End")
    window.text("!")
    window.wait_for(" 2,7 ", "cursor after the '!'", row=rows)
    window.keys("C-r")
    window.wait_for("Enter Search String:", "search question", row=rows)
    window.text("beta")
    window.keys("Enter")
    window.wait_for("Replace With:", "replacement question", row=rows)
    window.text("BETA")
    window.keys("Enter")
    window.wait_for("Replace (Yes/No/All/Cancel) ?", "replace question", row=rows)
    window.text("a")
    window.wait_for("delta BETA", "replaced text")
    window.keys("C-s")
    window.wait_for("File to Save: [notes.txt]", "save question", row=rows)
    window.keys("Enter")
    window.wait_for("5 Lines Written", "saved", row=rows)
    window.keys("C-q")
    window.wait_for("FS0:>", "back at the prompt", row=None)

    # The same edits on a copy of the lines: the replacement runs from line 2 on.
    copy = list(parts)
    copy[0] = "X" + copy[0]
    copy[2] += "!"
    for line in (4, 6, 8):
        copy[line] = copy[line].replace("beta", "BETA")
    expected = "".join(copy)
    with open(os.path.join(volume, "notes.txt"), "rb") as f:
        saved = f.read()
    if saved != expected.encode():
        FAILURES.append("%s: notes.txt is %r, the same edits in Python give %r" %
                        (name, saved, expected.encode()))

    # Opened again, it shows what was stored; the mode box sits at the right edge.
    window.text("edit notes.txt")
    window.keys("Enter")
    window.wait_for("Xalpha beta", "the saved text", row=2)
    window.wait_for("gamma!", "the saved text", row=3)
    def mode_box_at_edge(screen):
        status = screen[rows - 1].rstrip()
        return status.endswith("|INS|   Help: Ctrl-E") and len(status) == columns - 1

    if not window.wait_until(mode_box_at_edge):
        FAILURES.append("%s: status bar %r does not end one column before the edge" %
                        (name, window.screen()[rows - 1]))
    window.keys("C-q")
    window.wait_for("FS0:>", "left the reopened file")

    # UCS-2 keeps its mark and its line ends.
    window.text("edit ucs.txt")
    window.keys("Enter")
    window.wait_for("UNICODE", "UCS-2 title", row=1)
    window.keys("Down", "Down", "End")
    window.text("?")
    window.keys("C-s")
    window.wait_for("File to Save:", "save question", row=rows)
    window.keys("Enter")
    window.wait_for("3 Lines Written", "saved UCS-2", row=rows)
    window.keys("C-q")
    window.wait_for("FS0:>", "left the UCS-2 file")
    with open(os.path.join(volume, "ucs.txt"), "rb") as f:
        saved = f.read()
    wanted = b"\xff\xfe" + (ucs + "?").encode("utf-16-le")
    if saved != wanted:
        FAILURES.append("%s: ucs.txt is %r, not %r" % (name, saved, wanted))
    window.close()


def full_volume(kest, scratch):
    name = "edit-full-%d" % os.getpid()
    image = os.path.join(scratch, "full.img")
    subprocess.run(["mkfs.fat", "-C", image, "200"], check=True, capture_output=True)
    old = ("y" * 1500 + "\r\n").encode()
    with open(os.path.join(scratch, "big.txt"), "wb") as f:
        f.write(old)
    subprocess.run(["mcopy", "-i", image, os.path.join(scratch, "big.txt"), "::big.txt"],
                   check=True)
    # Filled up to a few clusters.
    listing = subprocess.run(["mdir", "-i", image, "::"], check=True, capture_output=True,
                             text=True).stdout
    free_line = next(line for line in listing.split("\n") if "bytes free" in line)
    free = int("".join(c for c in free_line if c.isdigit()))
    with open(os.path.join(scratch, "filler"), "wb") as f:
        f.write(b"\0" * (free - 3000))
    subprocess.run(["mcopy", "-i", image, os.path.join(scratch, "filler"), "::filler"],
                   check=True)

    window = start_shell(kest, name, 80, 25, "--disk " + image)
    window.text("edit big.txt")
    window.keys("Enter")
    window.wait_for("UEFI EDIT big.txt", "title", row=1)
    # The long line four times: more than the volume holds.
    window.keys("C-k", "C-u", "C-u", "C-u", "C-u")
    window.wait_for(" 1,1 ", "cursor", row=25)
    window.keys("C-s")
    window.wait_for("File to Save:", "save question", row=25)
    window.keys("Enter")
    window.wait_for("Disk Error. Try Again", "failed save", row=25)
    window.wait_for("Modified", "edits kept", row=1)
    window.keys("C-q")
    window.wait_for("File modified. Save (Yes/No/Cancel) ?", "exit question", row=25)
    window.text("n")
    window.wait_for("FS0:>", "left without saving")
    window.text("exit")
    window.keys("Enter")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and name in tmux("list-sessions", check=False):
        time.sleep(0.05)
    window.close()
    kept = subprocess.run(["mtype", "-i", image, "::big.txt"], check=True,
                          capture_output=True).stdout
    if kept != old:
        FAILURES.append("full volume: big.txt is %d bytes, not the old %d" % (len(kept), len(old)))
    listing = subprocess.run(["mdir", "-b", "-i", image, "::"], check=True, capture_output=True,
                             text=True).stdout.split()
    if sorted(os.path.basename(entry).lower() for entry in listing) != ["big.txt", "filler"]:
        FAILURES.append("full volume: left on the volume: %s" % listing)


def main():
    kest = sys.argv[1]
    start_server()
    with tempfile.TemporaryDirectory() as scratch:
        for columns, rows in ((80, 25), (120, 40)):
            volume = os.path.join(scratch, "volume-%dx%d" % (columns, rows))
            os.mkdir(volume)
            edit_and_reopen(kest, volume, columns, rows)
            names = sorted(os.listdir(volume))
            if names != ["notes.txt", "ucs.txt"]:
                FAILURES.append("%dx%d: the volume holds %s" % (columns, rows, names))
        full_volume(kest, scratch)
    tmux("kill-server", check=False)
    TMUX_FOLDER.cleanup()
    if FAILURES:
        print("\n\n".join(FAILURES))
        sys.exit(1)
    print("edit under tmux: ok")


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux is missing (scripts/setup installs it)")
        sys.exit(1)
    main()
