#!/usr/bin/env python3
"""The accelerator's SSE probe (qemu/flash/SseProbe.S): under TCG both the SSE and the plain
image write temporary RAM and end QEMU; under KVM, where /dev/kvm opens, the plain image must
get through, and qemu/run's auto choice takes KVM exactly when the SSE image does."""
import importlib.machinery
import importlib.util
import os
import shutil
import sys
import unittest
from pathlib import Path

FOLDER = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else (
    Path(__file__).resolve().parents[2] / "build" / "host" / "qemu" / "flash")
QEMU = "qemu-system-x86_64"
RUN = Path(__file__).resolve().parents[1] / "run"


def load_run():
    loader = importlib.machinery.SourceFileLoader("qemu_run", str(RUN))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("qemu_run", loader))
    loader.exec_module(module)
    return module


RUN_MODULE = load_run()


def kvm_opens():
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return True
    except OSError:
        return False


class SseProbe(unittest.TestCase):
    def test_tcg_runs_both_images(self):
        for image in ("SseProbe.bin", "SseProbePlain.bin"):
            with self.subTest(image=image):
                self.assertTrue(RUN_MODULE.probe_runs(QEMU, "tcg", FOLDER / image))

    def test_auto_takes_kvm_exactly_when_it_runs_sse(self):
        if not kvm_opens():
            self.assertFalse(RUN_MODULE.kvm_usable(QEMU))
            return
        self.assertTrue(RUN_MODULE.probe_runs(QEMU, "kvm", FOLDER / "SseProbePlain.bin"),
                        "KVM does not run even the plain probe")
        sse = RUN_MODULE.probe_runs(QEMU, "kvm", FOLDER / "SseProbe.bin")
        print(f"KVM {'runs' if sse else 'does not run'} the firmware's SSE", file=sys.stderr)
        self.assertEqual(RUN_MODULE.kvm_usable(QEMU), sse)


if __name__ == "__main__":
    if not (FOLDER / "SseProbe.bin").is_file():
        print(f"SseProbe_test: {FOLDER}: no probe images", file=sys.stderr)
        sys.exit(1)
    if shutil.which(QEMU) is None:
        sys.exit(77)
    unittest.main()
