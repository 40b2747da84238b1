#!/usr/bin/env python3
"""A whole S3 cycle under QEMU, pc and q35: the normal boot's stand-in lays out what a previous
boot leaves (lock boxes, FACS, executor, waking vectors) and sleeps; QEMU wakes the machine
(QMP system_wakeup), the firmware boots again in S3 mode, SleepResumeModule restores the lock
boxes, runs the executor and enters the waking vector, which checks its mode and ends QEMU:
32-bit protected mode through the flat 32-bit code selector with paging off, or 64-bit long mode
through the 64-bit code selector."""
import importlib.machinery
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

FLASH = sys.argv.pop(1) if len(sys.argv) > 1 else str(
    Path(__file__).resolve().parents[2] / "build" / "host" / "qemu" / "flash" / "KestS3Flash.bin")
QEMU = "qemu-system-x86_64"
RUN = Path(__file__).resolve().parents[1] / "run"
# isa-debug-exit: QEMU ends with 2 * the value written + 1; the waking vectors write these.
WOKEN_32 = 2 * 0x10 + 1
WOKEN_64 = 2 * 0x20 + 1
RESUME_RETURNED = 2 * 0x30 + 1


# A cycle takes well under a second on an idle machine; this bounds a hang, not a slow host.
LIMIT = 30


def load_run():
    """qemu/run, whose S3 cycle this test drives."""
    loader = importlib.machinery.SourceFileLoader("qemu_run", str(RUN))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("qemu_run", loader))
    loader.exec_module(module)
    return module


RUN_MODULE = load_run()


def cycle(machine, wake, forge=None):
    """Boots, wakes the machine once it sleeps, and returns (exit status, debug log, events, how
    it ended when QEMU did not end by itself). forge: (address, value) of a box the OS forged."""
    with tempfile.TemporaryDirectory(prefix="kest-s3-") as folder:
        log = Path(folder) / "debug.log"
        log.touch()
        command = [QEMU, "-machine", machine, "-m", "512M", "-bios", FLASH, "-display", "none",
                   "-nodefaults", "-no-reboot", "-accel", "tcg",
                   "-debugcon", f"file:{log}", "-global", "isa-debugcon.iobase=0x402",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        if wake:
            command += ["-fw_cfg", f"name=opt/kest/s3-wake,string={wake}"]
        if forge:
            forged = Path(folder) / "forge"
            forged.write_bytes(struct.pack("<QQ", *forge))
            command += ["-fw_cfg", f"name=opt/kest/s3-forge,file={forged}"]
        qemu, events, stuck = RUN_MODULE.s3_cycle(command, folder, log, time.monotonic() + LIMIT)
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

    def test_forged_lock_boxes_are_refused(self):
        # The OS wrote the lock boxes while it slept: over the earlier stage's live page tables,
        # over the PEI volume the modules run in, over the executor's stack base in the context.
        pei_memory = 0x1FF80000
        cases = [("page tables", 0x800000, "overlaps the earlier boot stage's area"),
                 ("PEI volume", 0x821000, "overlaps a firmware volume"),
                 ("context", 0x2000000 + 24, "overlaps another lock box restored in place")]
        for name, address, reason in cases:
            with self.subTest(name):
                code, text, events, stuck = cycle("q35", None, (address, pei_memory))
                if stuck:
                    self.fail(f"{stuck}\n{text}")
                self.assertEqual(code, RESUME_RETURNED, text)
                self.assertIn("S3 resume refused: lock box original 0x", text)
                self.assertIn(reason, text)
                self.assertNotIn("S3 stand-in: boot script executor entered", text)

    def test_qemu_run_resumes_or_refuses(self):
        forged = Path(tempfile.gettempdir()) / f"kest-s3-forge-{os.getpid()}"
        forged.write_bytes(struct.pack("<QQ", 0x800000, 0))
        try:
            cases = [([], 0, "--- OS waking vector entered in 32-bit mode ---"),
                     (["--fw-cfg", f"name=opt/kest/s3-forge,file={forged}"], 1,
                      "S3 resume refused: lock box original 0x800000+0x8")]
            for extra, status, line in cases:
                with self.subTest(extra=extra):
                    run = subprocess.run([sys.executable, str(RUN), "--wake-from-s3", "--flash",
                                          FLASH, *extra], capture_output=True, text=True,
                                         timeout=LIMIT + 10)
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                    self.assertIn(line, run.stdout)
        finally:
            forged.unlink()


if __name__ == "__main__":
    if not Path(FLASH).is_file():
        print(f"QemuS3_test: {FLASH}: no flash image", file=sys.stderr)
        sys.exit(1)
    if shutil.which(QEMU) is None:
        sys.exit(77)
    unittest.main()
