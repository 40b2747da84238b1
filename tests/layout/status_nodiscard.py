#!/usr/bin/env python3
"""Every declaration that returns EFI_STATUS or RETURN_STATUS is [[nodiscard]].

That covers prototypes, functions defined without an earlier prototype, and struct members
whose function-pointer type returns a status (the EFIAPI members of protocols and PPIs), so
that -Werror=unused-result catches a dropped status through a table as well as a call.
Usage: status_nodiscard.py SOURCE_DIR [--fix]
       status_nodiscard.py --self-test   (a declaration without the attribute is caught)
"""
import os
import re
import subprocess
import sys
import tempfile

ST = r'(?:EFI_STATUS|RETURN_STATUS)'
FUNC = re.compile(r'^(?P<indent>[ \t]*)(?:\[\[nodiscard\]\]\s*)?(?P<pre>(?:(?:static|inline|extern|constexpr|virtual)\s+)*)' +
                  ST + r'\s+(?:EFIAPI\s+)?(?P<name>[A-Za-z_][A-Za-z0-9_:]*)\s*\(', re.M)


def ends_with(text, start):
    """';' for a declaration, '{' for a definition, '=' for an initialised variable."""
    depth = 0
    for i in range(text.index('(', start), len(text)):
        c = text[i]
        if c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
        elif depth == 0 and c in ';{':
            return c
        elif depth == 0 and c == '=' and text[i:i + 2] != '==':
            return '='
    return '?'


def marked(text, pos):
    line_start = text.rfind('\n', 0, pos) + 1
    if 'nodiscard' in text[line_start:pos]:
        return True
    previous = text[text.rfind('\n', 0, line_start - 1) + 1:max(line_start - 1, 0)].strip()
    return previous.endswith('[[nodiscard]]')


def sources(root):
    for directory, subdirectories, files in os.walk(root):
        if os.path.relpath(directory, root) == '.':
            subdirectories[:] = [d for d in subdirectories if d not in ('build', '.git')]
        for name in files:
            if name.endswith(('.cpp', '.h')):
                yield os.path.relpath(os.path.join(directory, name), root)


def unmarked(texts):
    """{file: [offsets where [[nodiscard]] belongs]}"""
    aliases = set()
    declared = set()
    for text in texts.values():
        for m in re.finditer(r'using\s+(\w+)\s*=\s*' + ST + r'\s*\(\s*(?:EFIAPI\s*)?\*\s*\)', text):
            aliases.add(m.group(1))
        for m in re.finditer(r'typedef\s+' + ST + r'\s*\(\s*(?:EFIAPI\s*)?\*\s*(\w+)\s*\)', text):
            aliases.add(m.group(1))
        for m in FUNC.finditer(text):
            if ends_with(text, m.end() - 1) == ';':
                declared.add(m.group('name').split('::')[-1])
    found = {}
    for path, text in texts.items():
        places = []
        for m in FUNC.finditer(text):
            if marked(text, m.start('pre')):
                continue
            end = ends_with(text, m.end() - 1)
            name = m.group('name')
            if end == ';' or (end == '{' and '::' not in name and name not in declared):
                places.append(m.start('pre'))
        for m in re.finditer(r'^[ \t]+(?P<alias>\w+)\s+\w+\s*;', text, re.M):
            if m.group('alias') in aliases and not marked(text, m.start('alias')):
                places.append(m.start('alias'))
        for m in re.finditer(r'^(?P<indent>[ \t]+)' + ST + r'\s*\(\s*(?:EFIAPI\s*)?\*\s*\w+\s*\)\s*\(',
                             text, re.M):
            if not marked(text, m.end('indent')):
                places.append(m.end('indent'))
        if places:
            found[path] = sorted(set(places))
    return found


def check(root, fix=False):
    texts = {path: open(os.path.join(root, path), errors='replace').read() for path in sources(root)}
    found = unmarked(texts)
    for path, places in sorted(found.items()):
        text = texts[path]
        for pos in places:
            line = text.count('\n', 0, pos) + 1
            print(f"{path}:{line}: a status-returning declaration without [[nodiscard]]")
        if fix:
            for pos in reversed(places):
                text = text[:pos] + '[[nodiscard]] ' + text[pos:]
            with open(os.path.join(root, path), 'w') as out:
                out.write(text)
    count = sum(len(places) for places in found.values())
    if count and not fix:
        print(f"status_nodiscard: {count} declarations without [[nodiscard]] "
              "(tests/layout/status_nodiscard.py SOURCE_DIR --fix)")
        return 1
    print("status_nodiscard: every status-returning declaration is [[nodiscard]]")
    return 0


def self_test():
    cases = [  # (text, whether the check must fail)
        ("EFI_STATUS EFIAPI Open(VOID *This);\n", True),
        ("[[nodiscard]] EFI_STATUS EFIAPI Open(VOID *This);\n", False),
        ("namespace {\nEFI_STATUS Helper(UINTN Value) {\n  return 0;\n}\n}\n", True),
        ("using EFI_OPEN = EFI_STATUS(EFIAPI *)(VOID *This);\nstruct P {\n  EFI_OPEN Open;\n};\n", True),
        ("using EFI_OPEN = EFI_STATUS(EFIAPI *)(VOID *This);\nstruct P {\n  [[nodiscard]] EFI_OPEN Open;\n};\n",
         False),
        ("struct P {\n  EFI_STATUS(EFIAPI *Open)(VOID *This);\n};\n", True),
        ("[[nodiscard]] EFI_STATUS Run();\nEFI_STATUS Run() {\n  return 0;\n}\n", False),
        ("EFI_STATUS Status = Run();\n", False),
    ]
    failed = 0
    for text, must_fail in cases:
        with tempfile.TemporaryDirectory(prefix=f"kest-nodiscard-{os.getpid()}-") as root:
            with open(os.path.join(root, 'Case.h'), 'w') as out:
                out.write(text)
            if (check(root) != 0) != must_fail:
                print(f"status_nodiscard: self-test case {text!r} gave the wrong verdict")
                failed = 1
    return failed


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != '--fix'):
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], fix=len(sys.argv) == 3))
