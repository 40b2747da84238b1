#!/usr/bin/env python3
"""Writes the MetaiMatch test table: each string and pattern with Python's fnmatch answer,
case folded on both sides, as C++ rows."""
import fnmatch
import sys

PAIRS = [
    ("", ""), ("", "*"), ("", "?"), ("a", ""), ("abc", "abc"), ("abc", "ABC"), ("ABC", "abc"),
    ("abc", "ab"), ("ab", "abc"), ("abc", "a?c"), ("ac", "a?c"), ("abc", "???"), ("abcd", "???"),
    ("abc", "*"), ("abc", "a*"), ("abc", "*c"), ("abc", "*b*"), ("abc", "*d*"), ("abc", "a*b*c"),
    ("abc", "a**c"), ("abcbc", "a*bc"), ("abcbd", "a*bc"), ("mississippi", "m*iss*ppi"),
    ("mississippi", "m*is*is*x"), ("aaaaaaaaab", "*a*a*a*b"), ("aaaaaaaaaa", "*a*a*a*b"),
    ("boot.efi", "*.efi"), ("BOOT.EFI", "*.efi"), ("bootx64.efi", "boot*.EFI"), ("boot.ef", "*.efi"),
    ("file.txt", "*.*"), ("file", "*.*"), ("a.b.c", "*.c"), ("a.b.c", "?.?.?"),
    ("b", "[abc]"), ("d", "[abc]"), ("B", "[abc]"), ("b", "[ABC]"), ("m", "[a-z]"), ("M", "[a-z]"),
    ("5", "[0-9]"), ("x", "[0-9]"), ("q", "[a-fq-t]"), ("g", "[a-fq-t]"), ("file3.log", "file[0-9].log"),
    ("filex.log", "file[0-9].log"), ("]", "[]]"), ("a", "[]a]"), ("[", "["), ("[a", "[a"),
    ("a", "[a"), ("ab]", "[a]b]"), ("-", "[a-]"), ("-", "[-a]"), ("b", "[a-]"),
    ("abc", "*[c]"), ("abd", "*[c]"), ("x1y", "x[0-9]y*"), ("x1yz", "x[0-9]y*"),
    ("\u00e9t\u00e9", "\u00c9T\u00c9"), ("\u00c9t\u00e9", "?t\u00e9"), ("caf\u00e9", "CAF[\u00c9]"),
    ("a\\b", "a\\b"), ("a\\b", "a?b"), ("fs0:\\efi\\boot", "FS0:\\EFI\\*"),
    ("fs0:\\efi", "FS0:\\EFI\\*"),
]


def literal(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.append("\\u%04X" % ord(ch))
    return 'u"' + "".join(out) + '"'


def main():
    rows = []
    for string, pattern in PAIRS:
        expected = fnmatch.fnmatchcase(string.lower(), pattern.lower())
        rows.append("    {%s, %s, %s},\n" % (literal(string), literal(pattern), "true" if expected else "false"))
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write("// Made by MetaiMatchCases.py from Python's fnmatch; do not edit.\n")
        out.writelines(rows)


if __name__ == "__main__":
    main()
