#!/usr/bin/env python3
"""Assembles the QEMU flash image: the PEI volume, the DXE volume's header and the earlier boot
stage, 1 MiB ending at 4 GiB. The stage is assembled here with the foundation's entry point,
found in the PEI volume's file of type PEI core."""
import argparse
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

FLASH_SIZE = 0x100000
PEI_FLASH_OFFSET = 0
PEI_VOLUME_ADDRESS = 0x820000
PEI_VOLUME_SIZE = 0xE0000
DXE_FLASH_OFFSET = 0xE0000
DXE_HEADER_SIZE = 0x1000
SEC_SIZE = 0x2000

FILE_TYPE_PEI_CORE = 4
SECTION_PE32 = 0x10
SECTION_TE = 0x12


def align(value, to):
    return (value + to - 1) & ~(to - 1)


def sections(data, start, end):
    offset = start
    while offset + 4 <= end:
        size = int.from_bytes(data[offset:offset + 3], "little")
        kind = data[offset + 3]
        header = 4
        if size == 0xFFFFFF:
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header = 8
        if size < header:
            raise ValueError(f"a section of size {size} at 0x{offset:x}")
        yield kind, offset + header, offset + size
        offset = align(offset + size, 4)


def core_entry(volume):
    """The foundation's entry point where the volume runs, at PEI_VOLUME_ADDRESS."""
    if volume[40:44] != b"_FVH":
        raise ValueError("the PEI volume has no volume signature")
    length, = struct.unpack_from("<Q", volume, 32)
    header_length, = struct.unpack_from("<H", volume, 48)
    ext_offset, = struct.unpack_from("<H", volume, 52)
    offset = header_length
    if ext_offset:
        offset = align(ext_offset + struct.unpack_from("<I", volume, ext_offset + 16)[0], 8)
    erased = 0xFF
    while offset + 24 <= min(length, len(volume)):
        kind = volume[offset + 18]
        attributes = volume[offset + 19]
        size = int.from_bytes(volume[offset + 20:offset + 23], "little")
        header = 24
        if attributes & 0x01:  # a large file
            size, = struct.unpack_from("<Q", volume, offset + 24)
            header = 32
        if size == 0xFFFFFF and kind == erased:
            break
        if size < header:
            raise ValueError(f"a file of size {size} at 0x{offset:x}")
        if kind == FILE_TYPE_PEI_CORE:
            for section, data, _ in sections(volume, offset + header, offset + size):
                if section == SECTION_PE32:
                    pe, = struct.unpack_from("<I", volume, data + 0x3C)
                    entry, = struct.unpack_from("<I", volume, data + pe + 24 + 16)
                    return PEI_VOLUME_ADDRESS + data + entry
                if section == SECTION_TE:
                    stripped, = struct.unpack_from("<H", volume, data + 6)
                    entry, = struct.unpack_from("<I", volume, data + 8)
                    return PEI_VOLUME_ADDRESS + data + entry - stripped + 40
            raise ValueError("the PEI core file has no image section")
        offset = align(offset + size, 8)
    raise ValueError("the PEI volume has no PEI core file")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("pei", "dxe", "sec", "linker-script", "clang", "lld", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    pei = Path(args.pei).read_bytes()
    dxe = Path(args.dxe).read_bytes()
    if len(pei) > PEI_VOLUME_SIZE:
        sys.exit(f"MakeFlash: the PEI volume is 0x{len(pei):x} bytes, over 0x{PEI_VOLUME_SIZE:x}")
    try:
        entry = core_entry(pei)
    except (ValueError, struct.error) as error:
        sys.exit(f"MakeFlash: {args.pei}: {error}")
    with tempfile.TemporaryDirectory() as folder:
        obj, binary = Path(folder) / "Sec.o", Path(folder) / "Sec.bin"
        subprocess.run([args.clang, "--target=x86_64-unknown-none", "-c",
                        f"-DPEI_CORE_ENTRY=0x{entry:x}", f"-DPEI_VOLUME_SIZE=0x{len(pei):x}",
                        f"-DPEI_FLASH_OFFSET=0x{PEI_FLASH_OFFSET:x}",
                        f"-DDXE_FLASH_OFFSET=0x{DXE_FLASH_OFFSET:x}", args.sec, "-o", obj], check=True)
        subprocess.run([args.lld, "-T", args.linker_script, "--oformat=binary", obj, "-o", binary],
                       check=True)
        sec = binary.read_bytes()
    if len(sec) != SEC_SIZE:
        sys.exit(f"MakeFlash: the earlier boot stage is 0x{len(sec):x} bytes, not 0x{SEC_SIZE:x}")
    flash = bytearray(b"\xFF" * FLASH_SIZE)
    flash[PEI_FLASH_OFFSET:PEI_FLASH_OFFSET + len(pei)] = pei
    flash[DXE_FLASH_OFFSET:DXE_FLASH_OFFSET + DXE_HEADER_SIZE] = dxe[:DXE_HEADER_SIZE].ljust(DXE_HEADER_SIZE, b"\xFF")
    flash[FLASH_SIZE - SEC_SIZE:] = sec
    Path(args.out).write_bytes(flash)


if __name__ == "__main__":
    main()
