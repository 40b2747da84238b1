#!/usr/bin/env python3
"""The flash image boots under QEMU, pc and q35, 1 and 4 processors, 512 MiB to 6 GiB: the log
reaches the DXE loader, the memory the HOBs describe is what -m gave, and the HOB list and the
platform's tokens are those `kest pei --machine` gives for the same machine."""
import concurrent.futures
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

RUN = Path(__file__).resolve().parent.parent / "run"
FLASH = sys.argv.pop(1) if len(sys.argv) > 1 else None
KEST = sys.argv.pop(1) if len(sys.argv) > 1 else None
MIB = 1 << 20
# The legacy hole between 640 KiB and 1 MiB is the only RAM no resource HOB describes.
LEGACY_HOLE = 0x100000 - 0xA0000
CONFIGURATIONS = [("pc", "512M", 1), ("q35", "512M", 4), ("pc", "2G", 4), ("q35", "2G", 1),
                  ("pc", "6G", 1), ("q35", "6G", 4)]


def boot(machine, memory, cpus, *extra):
    command = [sys.executable, str(RUN), "--machine", machine, "--memory", memory, "--cpus",
               str(cpus), "--timeout", "20", *extra]
    if FLASH:
        command += ["--flash", FLASH]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def kest_pei(machine, memory, cpus, *extra):
    done = subprocess.run([KEST, "pei", "--machine", machine, "--memory", memory, "--cpus",
                           str(cpus), *extra], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def handed_over(out):
    """The HOBs and tokens, less what follows from the earlier boot stage's temporary RAM: the
    hand-off HOB's free range, the pools, and the boot-services-code pages that migration
    takes for the temporary heap at the top of free memory (its size follows the stage's own
    choices and the images it ran)."""
    lines = out[out.index("--- DXE loader reached ---"):].splitlines()
    free_top = re.search(r", free 0x[0-9a-f]+-(0x[0-9a-f]+)$", out, re.M)
    kept = []
    for line in lines:
        if "memory pool" in line:
            continue
        if free_top and re.search(rf"memory allocation: 0{{8}}-0{{4}}-0{{4}}-0{{4}}-0{{12}} {free_top.group(1)} "
                                  r"length 0x[0-9a-f]+ type 3$", line):
            continue
        kept.append(re.sub(r", free 0x[0-9a-f]+-0x[0-9a-f]+$", "", line))
    return kept


def size(text):
    return int(text[:-1]) * {"M": MIB, "G": 1024 * MIB}[text[-1]]


class QemuBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            cls.runs = dict(zip(CONFIGURATIONS, pool.map(lambda c: boot(*c), CONFIGURATIONS)))
            # kest backs the RAM the firmware touches only below 2 GiB: 6 GiB, whose permanent
            # memory lies near 3 GiB (pc) or 2 GiB (q35), boots under QEMU alone.
            hosted = [c for c in CONFIGURATIONS if size(c[1]) <= 2048 * MIB] if KEST else []
            cls.hosts = dict(zip(hosted, pool.map(lambda c: kest_pei(*c), hosted)))

    def test_every_configuration_reaches_the_dxe_loader(self):
        for (machine, memory, cpus), (status, out, err) in self.runs.items():
            with self.subTest(machine=machine, memory=memory, cpus=cpus):
                self.assertEqual(status, 0, out[-2000:] + err)
                lines = out.splitlines()
                self.assertEqual(lines[0], "--- debug log ---")
                self.assertIn("The 0th FV start address is 0x00000820000", out)
                self.assertIn("DXE IPL Entry", out)
                self.assertLess(out.index("DXE IPL Entry"), out.index("--- DXE loader reached ---"))
                self.assertIn("  0xFFFF len 0x0008 end of list", lines)
                self.assertEqual(lines[-1], "  18: 0x800000000")

    def test_hobs_and_log_match_memory_and_processors(self):
        for (machine, memory, cpus), (status, out, _) in self.runs.items():
            with self.subTest(machine=machine, memory=memory, cpus=cpus):
                self.assertEqual(status, 0)
                hobs = out[out.index("--- DXE loader reached ---"):]
                ram = [(int(base, 16), int(length, 16)) for base, length in re.findall(
                    r"resource: type 0 attributes 0x[0-9A-F]+ (0x[0-9A-F]+) length (0x[0-9A-F]+)", hobs,
                    re.I)]
                self.assertEqual(sum(length for _, length in ram) + LEGACY_HOLE, size(memory), ram)
                # Above 4 GiB only when -m does not fit below the 32-bit PCI hole.
                self.assertEqual(any(base >= 1 << 32 for base, _ in ram), size(memory) > 2048 * MIB)
                self.assertIn(f"MaxCpuCountInitialization: BootCpuCount={cpus} mMaxCpuCount={cpus}", out)
                # The permanent memory and the HOB list lie in RAM below 4 GiB.
                hand_off = re.search(r"hand-off: boot mode 0, memory (0x[0-9a-f]+)-(0x[0-9a-f]+)", hobs)
                bottom, top = int(hand_off.group(1), 16), int(hand_off.group(2), 16)
                self.assertTrue(any(base <= bottom and top <= base + length for base, length in ram))

    def test_the_same_machine_under_kest_pei_hands_over_the_same(self):
        if not KEST:
            self.skipTest("no kest program given")
        for configuration, (status, out, err) in self.hosts.items():
            with self.subTest(configuration=configuration):
                self.assertEqual(status, 0, err)
                qemu = self.runs[configuration][1]
                self.assertEqual(handed_over(qemu), handed_over(out))
                # Addresses included: the HOB list lies where the platform put permanent memory.
                self.assertEqual(qemu[qemu.index("HOB list at"):].split(":")[0],
                                 out[out.index("HOB list at"):].split(":")[0])

    def test_fw_cfg_files_given_reach_the_platform_tokens(self):
        with tempfile.TemporaryDirectory() as folder:
            table = [("Enabled\n", "0x1"), ("off", "0x0"), ("NO", "0x0")]
            for text, expected in table:
                with self.subTest(text=text):
                    word = Path(folder) / "nx"
                    word.write_text(text)
                    name = "opt/kest/PcdSetNxForStack"
                    status, out, err = boot("q35", "512M", 1, "--fw-cfg", f"name={name},file={word}")
                    self.assertEqual(status, 0, out[-2000:] + err)
                    self.assertIn(f"   7: {expected}\n", out)
                    if KEST:
                        host = kest_pei("q35", "512M", 1, "--fw-cfg", f"{name}={word}")
                        self.assertEqual(host[0], 0, host[2])
                        self.assertEqual(handed_over(out), handed_over(host[1]))

    def test_a_boot_that_stops_early_ends_with_the_log_so_far(self):
        with tempfile.TemporaryDirectory() as folder:
            # 64 KiB of flash: an endless jump at the reset vector, or an empty IDT loaded and
            # an undefined instruction, which faults three times over.
            empty_idt = b"\x2E\x0F\x01\x1E\xF8\xFF" + b"\x0F\x0B" + bytes(6)  # lidt cs:[0xFFF8]; ud2
            table = [(b"\xEB\xFE", "--- the boot printed nothing for 1 s before the DXE loader ---"),
                     (empty_idt, "--- the machine reset itself (a triple fault) before the DXE loader ---")]
            for vector, ending in table:
                with self.subTest(ending=ending):
                    flash = Path(folder) / "flash.bin"
                    flash.write_bytes((b"\xFF" * (0x10000 - 16) + vector).ljust(0x10000, b"\xFF"))
                    done = subprocess.run([sys.executable, str(RUN), "--flash", str(flash),
                                           "--timeout", "1"], capture_output=True, text=True,
                                          timeout=30)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stdout.splitlines(), ["--- debug log ---", ending])


if __name__ == "__main__":
    if shutil.which("qemu-system-x86_64") is None:
        print("qemu-system-x86_64 is not installed: skipped")
        sys.exit(77)
    unittest.main()
