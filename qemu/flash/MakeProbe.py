#!/usr/bin/env python3
"""Builds SseProbe.S into a 64 KiB flat image, the stage at its top as in the flash: --plain
writes with general registers instead of SSE."""
import argparse
import subprocess
import tempfile
from pathlib import Path

IMAGE_SIZE = 0x10000


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("source", "linker-script", "clang", "lld", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        obj, binary = Path(folder) / "Probe.o", Path(folder) / "Probe.bin"
        subprocess.run([args.clang, "--target=x86_64-unknown-none", "-c", args.source, "-o", obj]
                       + (["-DPLAIN"] if args.plain else []), check=True)
        subprocess.run([args.lld, "-T", args.linker_script, "--oformat=binary", obj, "-o", binary],
                       check=True)
        stage = binary.read_bytes()
    Path(args.out).write_bytes(b"\xFF" * (IMAGE_SIZE - len(stage)) + stage)


if __name__ == "__main__":
    main()
