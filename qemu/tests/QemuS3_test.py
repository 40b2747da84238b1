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


# A cycle takes well under a second on an idle machine; this bounds a hang, not a slow host.
LIMIT = 30


def cycle(machine, wake):
    """Boots, wakes the machine once it sleeps, and returns (exit status, debug log, events, how
    it ended when QEMU did not end by itself). QEMU connects to our QMP socket, so there is no
    window between its socket appearing and its listening, and starts paused: the machine runs
    only once QMP is ready, so no event comes before QMP is ready to pass it on."""
    with tempfile.TemporaryDirectory(prefix="kest-s3-") as folder:
        log = Path(folder) / "debug.log"
        qmp_path = Path(folder) / "qmp"
        log.touch()
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(qmp_path))
        listener.listen(1)
        command = [QEMU, "-machine", machine, "-m", "512M", "-bios", FLASH, "-display", "none",
                   "-nodefaults", "-no-reboot", "-accel", "tcg", "-S",
                   "-debugcon", f"file:{log}", "-global", "isa-debugcon.iobase=0x402",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                   "-chardev", f"socket,id=qmp,path={qmp_path}", "-mon", "chardev=qmp,mode=control"]
        if wake:
            command += ["-fw_cfg", f"name=opt/kest/s3-wake,string={wake}"]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + LIMIT
        events = []
        stuck = None
        qmp = None
        try:
            listener.settimeout(0.2)
            while qmp is None and qemu.poll() is None and time.monotonic() < deadline:
                try:
                    qmp, _ = listener.accept()
                except socket.timeout:
                    pass
            if qmp is None:
                stuck = "QEMU never connected to QMP"
                raise TimeoutError
            stream = qmp.makefile("rw")

            def send(command):
                stream.write(json.dumps({"execute": command}) + "\n")
                stream.flush()

            def receive():
                qmp.settimeout(max(deadline - time.monotonic(), 0.01))
                line = stream.readline()
                return json.loads(line) if line else None

            receive()  # the greeting
            send("qmp_capabilities")
            send("cont")
            while (message := receive()) is not None:
                if "event" in message:
                    events.append(message["event"])
                    if message["event"] == "SUSPEND":
                        send("system_wakeup")
            qemu.wait(timeout=max(deadline - time.monotonic(), 0.01))
        except (TimeoutError, subprocess.TimeoutExpired):
            stuck = stuck or f"QEMU did not end within {LIMIT} s"
        finally:
            if qmp is not None:
                qmp.close()
            listener.close()
            if qemu.poll() is None:
                qemu.kill()
            stderr = qemu.communicate()[1].decode(errors="replace")
        if stuck:
            stuck += f" (QMP events: {events}; QEMU said: {stderr.strip() or 'nothing'})"
        return (qemu.returncode, log.read_text(errors="replace").replace("\r\n", "\n"), events,
                stuck)


@unittest.skipIf(shutil.which(QEMU) is None, "qemu-system-x86_64 is not installed")
class QemuS3(unittest.TestCase):
    def check(self, machine, wake, status):
        code, text, events, stuck = cycle(machine, wake)
        if stuck:
            self.fail(f"{stuck}\n{text}")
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
