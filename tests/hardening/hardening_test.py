"""The built programs carry Debian's standard hardening, read back from the
ELF files with readelf: PIE, full RELRO with BIND_NOW, the stack protector,
_FORTIFY_SOURCE, and every object compiled with stack-clash and control-flow
protection.

    hardening_test.py PROGRAM...
"""
import re
import subprocess
import sys
import unittest

PROGRAMS = sys.argv[1:]
# Every object's compiler switches (kept by -frecord-gcc-switches) name these.
COMPILE_FLAGS = ("-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection=full")


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True, check=True).stdout


def dynamic_symbols(path):
    return set(re.findall(r"\s(__\w*_chk\w*)(?=@|\s|$)", readelf("--dyn-syms", path), re.M))


# (what, check over the program's path) -> true when it holds
CHECKS = [
    ("position-independent executable",
     lambda p: "Type:                              DYN" in readelf("-h", p) and re.search(r"FLAGS_1\).*\bPIE\b", readelf("-d", p))),
    ("RELRO segment", lambda p: re.search(r"^\s*GNU_RELRO\b", readelf("-l", p), re.M)),
    ("BIND_NOW", lambda p: re.search(r"\(FLAGS\).*\bBIND_NOW\b", readelf("-d", p))),
    ("stack protector", lambda p: "__stack_chk_fail" in dynamic_symbols(p)),
    ("_FORTIFY_SOURCE", lambda p: dynamic_symbols(p) - {"__stack_chk_fail"}),
]


class Hardening(unittest.TestCase):
    def test_programs_are_hardened(self):
        self.assertTrue(PROGRAMS, "no program given")
        for path in PROGRAMS:
            for what, check in CHECKS:
                with self.subTest(program=path, check=what):
                    self.assertTrue(check(path), f"{path}: no {what}")

    def test_every_object_was_compiled_with_the_flags(self):
        for path in PROGRAMS:
            lines = re.findall(r"^\s*\[\s*[0-9a-f]+\]\s+(GNU .*)$", readelf("-p", ".GCC.command.line", path), re.M)
            with self.subTest(program=path):
                self.assertTrue(lines, f"{path}: no recorded compiler switches")
            for line in lines:
                switches = line.split()
                for flag in COMPILE_FLAGS:
                    with self.subTest(program=path, flag=flag):
                        self.assertIn(flag, switches, line)
                with self.subTest(program=path, flag="-fPIE"):
                    self.assertTrue({"-fPIE", "-fPIC"} & set(switches), line)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
