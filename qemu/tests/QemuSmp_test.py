#!/usr/bin/env python3
"""The flash image boots under QEMU with -smp 1, 4 and 16: every AP is counted by the start-up
code (as many as the platform takes: 64 of 100), the MP services PPI reports them all to the DXE
loader, every AP runs a procedure handed
to it, so each really went through the trampoline into long mode, and the BSP role moves to the
last processor, which goes on with the boot."""
import concurrent.futures
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

RUN = Path(__file__).resolve().parent.parent / "run"
FLASH = sys.argv.pop(1) if len(sys.argv) > 1 else None
# The platform takes at most 64 processors: with more, those past the stacks stay halted.
CONFIGURATIONS = [("q35", 1), ("pc", 4), ("q35", 4), ("q35", 16), ("q35", 100)]
PLATFORM_MAXIMUM = 64


def boot(machine, cpus):
    command = [sys.executable, str(RUN), "--machine", machine, "--memory", "512M", "--cpus",
               str(cpus), "--timeout", "60"]
    if FLASH:
        command += ["--flash", FLASH]
    # qemu/run ends a boot that stops printing; one that still prints is waited for, however
    # slowly a busy host runs it.
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


class QemuSmp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            cls.runs = dict(zip(CONFIGURATIONS, pool.map(lambda c: boot(*c), CONFIGURATIONS)))

    def test_every_processor_is_counted_and_started(self):
        for (machine, started), (status, out, err) in self.runs.items():
            cpus = min(started, PLATFORM_MAXIMUM)
            with self.subTest(machine=machine, cpus=started):
                self.assertEqual(status, 0, out[-3000:] + err)
                log = out[:out.index("--- DXE loader reached ---")]
                # One processor is not counted: there is no AP to wake.
                if cpus > 1:
                    self.assertIn(f"MpInitLib: Find {cpus} processors in system.", log)
                self.assertIn(f"MP services: {cpus} processors, {cpus} enabled (Success)", log)
                ran = re.search(r"(\d+) APs ran a procedure \((.*?)\)", log)
                self.assertIsNotNone(ran, log[-2000:])
                self.assertEqual(int(ran.group(1)), cpus - 1)
                # With no AP there is nothing to start.
                self.assertEqual(ran.group(2), "Success" if cpus > 1 else "Not started")
                # Processors in APIC-ID order; with more than the platform takes, whichever
                # arrived first.
                ids = [int(found, 16) for found in re.findall(r"  APICID - 0x([0-9A-F]+), BIST - 0x00000000", log)]
                self.assertEqual(len(ids), cpus)
                self.assertEqual(ids, sorted(ids))
                if started <= PLATFORM_MAXIMUM:
                    self.assertEqual(ids, list(range(cpus)))
                # The boot goes on, to the DXE loader, on the processor that took the BSP role.
                switch = f"SwitchBSP to processor {cpus - 1} (Success): APIC ID 0 before, {ids[-1]} after"
                self.assertEqual(switch in log, cpus > 1, log[-2000:])


if __name__ == "__main__":
    if shutil.which("qemu-system-x86_64") is None:
        print("qemu-system-x86_64 is not installed: skipped")
        sys.exit(77)
    unittest.main()
