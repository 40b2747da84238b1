#!/usr/bin/env python3
"""Every undefined symbol of an image code library is defined by a library it declares.

Reads the uefi build's libraries.manifest (library, archive, declared libraries) and the
archives' symbol tables (llvm-nm). A symbol a library needs must be defined in the library
itself or in the libraries it declares, directly or through theirs; only the assertion
endings, which each image chooses at link time, what each image defines for itself (its file
GUID as caller ID) and the compiler's own helpers are exempt.
Usage: library_dependencies.py MANIFEST
       library_dependencies.py --self-test   (the check catches an undeclared dependency)
"""
import os
import shutil
import subprocess
import sys
import tempfile

# Chosen per image at link time, not by the library that calls them.
LINK_TIME_CHOICES = ("kest_assert_breakpoint", "kest_assert_spin")
# Defined by each image for itself: its own file GUID.
IMAGE_PROVIDED = ("gEfiCallerIdGuid",)
# What clang may call on its own in freestanding code.
COMPILER_HELPERS = {"_fltused", "__chkstk", "__security_cookie", "__security_check_cookie"}


def nm():
    for name in ("llvm-nm", "nm"):
        if shutil.which(name):
            return name
    sys.exit("library_dependencies: llvm-nm is not installed (scripts/setup)")


def symbols(archive):
    """(defined, undefined) names of one archive."""
    out = subprocess.run([nm(), "--format=just-symbols", "--defined-only", archive],
                         capture_output=True, text=True, check=True).stdout
    defined = {line for line in out.split() if line}
    out = subprocess.run([nm(), "--format=just-symbols", "--undefined-only", archive],
                         capture_output=True, text=True, check=True).stdout
    undefined = {line for line in out.split() if line} - defined
    return defined, undefined


def read_manifest(path):
    libraries = {}
    with open(path) as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not fields[0]:
                continue
            libraries[fields[0]] = (fields[1], [d for d in fields[2:] if d])
    return libraries


def closure(name, libraries):
    seen, stack = set(), [name]
    while stack:
        current = stack.pop()
        if current in seen or current not in libraries:
            continue
        seen.add(current)
        stack.extend(libraries[current][1])
    return seen


def check(manifest):
    libraries = read_manifest(manifest)
    tables = {name: symbols(archive) for name, (archive, _) in libraries.items()}
    exempt = set(COMPILER_HELPERS)
    for choice in LINK_TIME_CHOICES:
        if choice in tables:
            exempt |= tables[choice][0]
    owners = {}
    for name, (defined, _) in tables.items():
        for symbol in defined:
            owners.setdefault(symbol, name)
    failures = []
    for name in sorted(libraries):
        reach = closure(name, libraries)
        covered = set().union(*(tables[r][0] for r in reach))
        missing = sorted(symbol for symbol in tables[name][1] - covered - exempt
                         if not any(provided in symbol for provided in IMAGE_PROVIDED))
        for symbol in missing:
            owner = owners.get(symbol)
            where = f"defined in {owner}, which it does not declare" if owner else "defined nowhere"
            failures.append(f"{name}: needs {symbol} ({where})")
    for failure in failures:
        print(failure)
    if failures:
        print(f"library_dependencies: {len(failures)} undeclared dependencies")
        return 1
    print(f"library_dependencies: {len(libraries)} libraries, every dependency declared")
    return 0


def self_test():
    """Two archives where one calls the other without declaring it: the check must fail,
    and pass once the dependency is declared."""
    compiler = shutil.which("clang++") or sys.exit("library_dependencies: clang++ is missing")
    archiver = shutil.which("llvm-ar") or shutil.which("ar")
    with tempfile.TemporaryDirectory(prefix=f"kest-libdeps-{os.getpid()}-") as scratch:
        def archive(name, source):
            cpp = os.path.join(scratch, name + ".cpp")
            obj = os.path.join(scratch, name + ".o")
            lib = os.path.join(scratch, "lib" + name + ".a")
            with open(cpp, "w") as out:
                out.write(source)
            subprocess.run([compiler, "-c", "-ffreestanding", cpp, "-o", obj], check=True)
            subprocess.run([archiver, "rc", lib, obj], check=True)
            return lib
        callee = archive("callee", "int Callee() { return 1; }\n")
        caller = archive("caller", "int Callee();\nint Caller() { return Callee(); }\n")
        manifest = os.path.join(scratch, "libraries.manifest")
        for deps, expected in (("", 1), ("\tcallee", 0)):
            with open(manifest, "w") as out:
                out.write(f"callee\t{callee}\t\ncaller\t{caller}{deps}\n")
            if check(manifest) != expected:
                print(f"library_dependencies: self-test with deps '{deps.strip()}' did not "
                      f"give {expected}")
                return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1]))
