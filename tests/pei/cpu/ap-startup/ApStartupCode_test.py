#!/usr/bin/env python3
"""The AP start-up code of the uefi build, read back with binutils' objdump: each piece at its
offset in the mode it runs in, the far jumps through the record's 6-byte pointers, the record
addressed at buffer + 0x2FE, the bounded APIC-ID search, and no fixups in the copied bytes. With
a module image that links it, the same bytes are in the image.
Usage: ApStartupCode_test.py LIBRARY [IMAGE.efi]
       ApStartupCode_test.py --extract LIBRARY OUT   (writes the copied bytes, for a test that
                                                      runs them)"""
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

EXTRACT = len(sys.argv) > 1 and sys.argv[1] == "--extract"
if EXTRACT:
    sys.argv.pop(1)
LIBRARY = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None
IMAGE = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None
BLOB_SIZE = 0x2FE
EXCHANGE = 0x2FE


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def disassemble(blob, machine, start, stop):
    """(offset, text) of each instruction in [start, stop), decoded as machine does."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as file:
        file.write(blob)
        file.flush()
        out = run("objdump", "-D", "-b", "binary", "-m", machine, f"--start-address={start}",
                  f"--stop-address={stop}", file.name)
    lines = []
    for line in out.splitlines():
        found = re.match(r"\s+([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(.*)$", line)
        if found and found.group(2):
            lines.append((int(found.group(1), 16), re.sub(r"\s+", " ", found.group(2)).strip()))
    return lines


def read_library(folder):
    """The start-up object's symbols, its copied bytes and its fixups' offsets from them."""
    run("ar", "x", "--output", folder, str(LIBRARY))
    (obj,) = [path for path in Path(folder).iterdir() if "ApStartupUefi" in path.name]
    symbols = {}
    for line in run("objdump", "-t", str(obj)).splitlines():
        found = re.search(r"\(sec\s+1\).*0x([0-9a-f]+) (\w+)$", line)
        if found:
            symbols[found.group(2)] = int(found.group(1), 16)
    text = Path(folder) / "text.bin"
    run("objcopy", "-O", "binary", "--only-section=.text", str(obj), str(text))
    start = symbols["KestApStartupCode"]
    blob = text.read_bytes()[start:start + BLOB_SIZE]
    relocations = [int(found.group(1), 16) - start
                   for found in re.finditer(r"^([0-9a-f]{8,16}) ", run("objdump", "-r", str(obj)), re.M)]
    return symbols, blob, relocations


class ApStartupCode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.symbols, cls.blob, cls.relocations = read_library(cls.folder.name)
        cls.parts = {
            "16": disassemble(cls.blob, "i8086", 0x000, 0x041),
            "32": disassemble(cls.blob, "i386", 0x041, 0x0A7),
            "64": disassemble(cls.blob, "i386:x86-64", 0x0A7, 0x266),
            "return64": disassemble(cls.blob, "i386:x86-64", 0x266, 0x2B9),
            "return32": disassemble(cls.blob, "i386", 0x2B9, 0x2DF),
            "return16": disassemble(cls.blob, "i8086", 0x2DF, 0x2FE),
        }

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def texts(self, part):
        return [text for _, text in self.parts[part] if text != "int3"]

    def test_pieces_start_at_their_offsets(self):
        self.assertEqual(len(self.blob), BLOB_SIZE)
        self.assertEqual(self.symbols["ReturnToRealMode"] - self.symbols["KestApStartupCode"], 0x266)
        expected_first = {"16": (0x000, "mov %eax,%ebp"), "32": (0x041, "mov %edx,%ds"),
                          "64": (0x0A7, "mov %esi,%esi"), "return64": (0x266, "cli"),
                          "return32": (0x2B9, "mov %cr0,%eax"), "return16": (0x2DF, "mov %cr0,%eax")}
        for part, first in expected_first.items():
            with self.subTest(part=part):
                self.assertEqual(self.parts[part][0], first)
        # Each piece ends before the next begins: what follows its last instruction is padding.
        self.assertEqual(self.texts("return16")[-1], "iret")
        self.assertEqual(self.texts("return32")[-1], "lret")
        self.assertEqual(self.texts("return64")[-1], "lretq")

    def test_copied_bytes_need_no_fixups(self):
        self.assertEqual([offset for offset in self.relocations if 0 <= offset < BLOB_SIZE], [])

    def test_real_mode_reads_the_record_cs_relative_and_jumps_through_its_pointer(self):
        texts = self.texts("16")
        for wanted in (f"mov 0x{EXCHANGE + 0x34:x},%ebx", f"mov 0x{EXCHANGE + 0x54:x},%edx",
                       f"lgdtl 0x{EXCHANGE + 0x20:x}", f"lidtl 0x{EXCHANGE + 0x2A:x}",
                       "or $0x3,%eax"):
            self.assertIn(wanted, texts)
        # The far jump takes the 6-byte ProtectedModeEntry pointer (32-bit offset, selector).
        self.assertEqual(texts[-1], f"ljmpl *0x{EXCHANGE + 0x94:x}")

    def test_protected_mode_enables_paging_and_jumps_through_the_long_mode_pointer(self):
        texts = self.texts("32")
        self.assertIn("lea 0x2fe(%ebx),%esi", texts)
        order = [texts.index(text) for text in ("bts $0x5,%eax", "mov %eax,%cr4",
                                                "mov 0x64(%esi),%eax", "mov %eax,%cr3",
                                                "bts $0x8,%eax", "bts $0x1f,%eax")]
        self.assertEqual(order, sorted(order))
        self.assertIn("cmpb $0x0,0xa0(%esi)", texts)   # five-level paging
        self.assertIn("cmpl $0x0,0x5c(%esi)", texts)   # NX
        self.assertEqual(texts[-1], "ljmp *0x9a(%esi)")

    def test_long_mode_counts_or_searches_a_bounded_table(self):
        texts = self.texts("64")
        for wanted in ("cmpq $0x1,0x6c(%rsi)", "lock incl 0x7c(%rsi)", "lock xadd %rax,0x44(%rsi)",
                       "imul 0x10(%rsi),%rax", "add 0x8(%rsi),%rax", "mov %rax,%rsp",
                       "mov 0x74(%rsi),%r8", "mov 0x84(%rsi),%r9", "mov 0x8(%r9),%r9d",
                       "mov 0xc(%r8),%rsp", "push %rbp", "call *%rax"):
            self.assertIn(wanted, texts)
        # The walk ends at CpuCount entries in a halt loop.
        lines = self.parts["64"]
        at = [index for index, (_, text) in enumerate(lines) if text == "cmp %r9,%r12"]
        self.assertEqual(len(at), 1)
        jump = re.match(r"jae (?:0x)?([0-9a-f]+)", lines[at[0] + 1][1])
        self.assertTrue(jump, lines[at[0] + 1])
        target = int(jump.group(1), 16)
        halt = [text for offset, text in lines if target <= offset < target + 4]
        self.assertEqual(halt[:2], ["cli", "hlt"])

    def test_return_to_real_mode_leaves_long_mode_in_order(self):
        texts = self.texts("return32")
        order = [texts.index(text) for text in ("btr $0x1f,%eax", "btr $0x8,%eax", "btr $0x5,%eax")]
        self.assertEqual(order, sorted(order))
        self.assertIn("and $0xfffffffe,%eax", self.texts("return16"))

    @unittest.skipUnless(IMAGE and IMAGE.is_file(), "no module image links the start-up code yet")
    def test_image_holds_the_same_bytes(self):
        self.assertIn(self.blob, IMAGE.read_bytes())


if __name__ == "__main__":
    if EXTRACT:
        out = IMAGE
        with tempfile.TemporaryDirectory() as folder:
            out.write_bytes(read_library(folder)[1])
        sys.exit(0)
    if not LIBRARY or not LIBRARY.is_file():
        sys.exit(f"ApStartupCode_test.py: {LIBRARY}: no uefi build of the start-up code library")
    if shutil.which("objdump") is None:
        print("objdump (binutils) is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main()
