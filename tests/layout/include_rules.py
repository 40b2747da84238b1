#!/usr/bin/env python3
"""The include graph has no arrow against the architecture.

Each rule names the files it governs and the includes they may not have:
  - image code reaches host/ only from the *Host.cpp files that are its seam to the machine;
  - a command library (shell/lib, shell/Uefi*) does not reach into the shell core;
  - include/ holds definitions only: it includes nothing but include/;
  - support/base stands on include/ alone (its *Host.cpp seams aside).
Usage: include_rules.py SOURCE_DIR
       include_rules.py --self-test   (each rule catches a file that breaks it)
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMAGE_CODE = ("include/", "support/", "pei/", "shell/", "setup/", "network/", "drivers/",
              "images/", "tests/images/", "qemu/")


def is_seam(path):
    return path.endswith("Host.cpp")


def in_include_dir(root, header):
    return os.path.isfile(os.path.join(root, "include", header))


# (what the rule says, which files it governs, whether an include breaks it)
RULES = [
    ("image code includes host/ only from *Host.cpp",
     lambda path: path.startswith(IMAGE_CODE) and not path.startswith("qemu/flash/")
     and not is_seam(path),
     lambda root, header: header.startswith("host/")),
    ("a command library includes no shell/core header",
     lambda path: re.match(r"shell/(lib|Uefi\w+)/", path) is not None,
     lambda root, header: header.startswith("shell/core/")),
    ("include/ includes only include/",
     lambda path: path.startswith("include/"),
     lambda root, header: not in_include_dir(root, header)),
    ("support/base includes only include/ and support/base",
     lambda path: path.startswith("support/base/") and not is_seam(path),
     lambda root, header: not (header.startswith("support/base/")
                               or in_include_dir(root, header))),
]


def sources(root):
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative == ".":
            subdirectories[:] = [d for d in subdirectories if d not in ("build", ".git")]
        for name in files:
            if name.endswith((".cpp", ".h")):
                yield os.path.normpath(os.path.join(relative, name)).replace(os.sep, "/")


def check(root):
    broken = []
    for path in sorted(sources(root)):
        governing = [rule for rule in RULES if rule[1](path)]
        if not governing:
            continue
        with open(os.path.join(root, path), errors="replace") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            header = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            for says, _, breaks in governing:
                if breaks(root, header):
                    broken.append(f"{path}:{line}: includes \"{header}\": {says}")
    for line in broken:
        print(line)
    if broken:
        print(f"include_rules: {len(broken)} includes against the architecture")
        return 1
    print("include_rules: every include follows the architecture")
    return 0


def self_test():
    cases = [  # (file, its text, whether the check must fail)
        ("include/Base.h", "#pragma once\n", False),
        ("support/base/cpu/IoPortHost.cpp", '#include "host/vm/Machine.h"\n', False),
        ("support/base/cpu/IoPort.cpp", '#include "host/vm/Machine.h"\n', True),
        ("shell/UefiShellLevel2CommandsLib/Map.cpp", '#include "shell/core/Maps.h"\n', True),
        ("shell/lib/MapList.cpp", '#include "shell/core/Environment.h"\n', True),
        ("shell/core/Maps.cpp", '#include "shell/lib/MapList.h"\n', False),
        ("include/Protocol/Shell.h", '#include "support/base/list/List.h"\n', True),
        ("include/Protocol/Shell.h", '#include "Base.h"\n', False),
        ("support/base/list/List.cpp", '#include "support/uefi/MemoryAllocation.h"\n', True),
        ("tests/support/base/List_test.cpp", '#include "host/vm/Machine.h"\n', False),
    ]
    failed = 0
    for path, text, must_fail in cases:
        with tempfile.TemporaryDirectory(prefix=f"kest-includes-{os.getpid()}-") as root:
            for name, content in ((path, text), ("include/Base.h", "#pragma once\n")):
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                if not os.path.exists(os.path.join(root, name)):
                    with open(os.path.join(root, name), "w") as out:
                        out.write(content)
            if (check(root) != 0) != must_fail:
                print(f"include_rules: self-test row {path} {text.strip()} gave the wrong verdict")
                failed = 1
    return failed


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1]))
