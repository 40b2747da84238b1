#!/usr/bin/env python3
"""A whole S3 cycle under QEMU, pc and q35: the normal boot's stand-in lays out what a previous
boot leaves (lock boxes, FACS, executor, waking vectors) and sleeps; QEMU wakes the machine
(QMP system_wakeup), the firmware boots again in S3 mode, SleepResumeModule restores the lock
boxes, runs the executor and enters the waking vector, which checks its mode and ends QEMU:
32-bit protected mode through the flat 32-bit code selector with paging off, or 64-bit long mode
through the 64-bit code selector."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

FLASH = sys.argv.pop(1) if len(sys.argv) > 1 else str(
    Path(__file__).resolve().parents[2] / "build" / "host" / "qemu" / "flash" / "KestS3Flash.bin")
QEMU = "qemu-system-x86_64"
# isa-debug-exit: QEMU ends with 2 * the value written + 1; the waking vectors write these.
WOKEN_32 = 2 * 0x10 + 1
WOKEN_64 = 2 * 0x20 + 1


def cycle(machine, wake):
    """Boots, wakes the machine once it sleeps, and returns (exit status, debug log, events)."""
    with tempfile.TemporaryDirectory(prefix="kest-s3-") as folder:
        log = Path(folder) / "debug.log"
        qmp_path = Path(folder) / "qmp"
        log.touch()
        command = [QEMU, "-machine", machine, "-m", "512M", "-bios", FLASH, "-display", "none",
                   "-nodefaults", "-no-reboot", "-accel", "tcg",
                   "-debugcon", f"file:{log}", "-global", "isa-debugcon.iobase=0x402",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-qmp", f"unix:{qmp_path},server=on,wait=off"]
        if wake:
            command += ["-fw_cfg", f"name=opt/kest/s3-wake,string={wake}"]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        events = []
        qmp = socket.socket(socket.AF_UNIX)
        try:
            deadline = time.monotonic() + 5
            while not qmp_path.exists() and time.monotonic() < deadline:
                time.sleep(0.02)
            qmp.connect(str(qmp_path))
            stream = qmp.makefile("rw")
            stream.readline()  # the greeting
            stream.write(json.dumps({"execute": "qmp_capabilities"}) + "\n")
            stream.flush()
            deadline = time.monotonic() + 30
            qmp.settimeout(30)
            while time.monotonic() < deadline:
                line = stream.readline()
                if not line:
                    break
                message = json.loads(line)
                if "event" in message:
                    events.append(message["event"])
                    if message["event"] == "SUSPEND":
                        stream.write(json.dumps({"execute": "system_wakeup"}) + "\n")
                        stream.flush()
            stream.close()
            qemu.wait(timeout=30)
        finally:
            qmp.close()
            if qemu.poll() is None:
                qemu.kill()
            qemu.communicate()
        return qemu.returncode, log.read_text(errors="replace").replace("\r\n", "\n"), events


@unittest.skipIf(shutil.which(QEMU) is None, "qemu-system-x86_64 is not installed")
class QemuS3(unittest.TestCase):
    def check(self, machine, wake, status):
        code, text, events = cycle(machine, wake)
        self.assertEqual(code, status, text)
        self.assertIn("SUSPEND", events)
        self.assertIn("WAKEUP", events)
        order = ["S3 stand-in: the machine goes to sleep", "S3 support was detected on QEMU",
                 "Enter S3 PEIM", "S3ResumeExecuteBootScript()",
                 "S3 stand-in: boot script executor entered", "Signal EndOfS3Resume",
                 "Transfer to %s OS waking vector" % ("64bit" if wake == "64" else "32bit")]
        at = 0
        for line in order:
            found = text.find(line, at)
            self.assertNotEqual(found, -1, f"missing, or out of order: {line}\n{text}")
            at = found + len(line)
        self.assertNotIn("ASSERT", text)

    def test_32_bit_waking_vector(self):
        for machine in ("pc", "q35"):
            with self.subTest(machine=machine):
                self.check(machine, None, WOKEN_32)

    def test_64_bit_waking_vector(self):
        self.check("q35", "64", WOKEN_64)


if __name__ == "__main__":
    if not Path(FLASH).is_file():
        print(f"QemuS3_test: {FLASH}: no flash image", file=sys.stderr)
        sys.exit(1)
    if shutil.which(QEMU) is None:
        sys.exit(77)
    unittest.main()
