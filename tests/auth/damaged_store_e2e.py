"""A store file the program cannot read never stops a start: the real binary
sets it aside and starts signed out, also when the file is valid JSON nested
far too deep to walk."""
import glob
import os
import unittest

from zolan_e2e import Program, main

NESTED = '{"user": ' + "[" * 200000 + "]" * 200000 + "}"
CASES = {"nested 200000 levels": NESTED, "cut short": '{"user": {"id": "u-1"', "not an object": "[1, 2]"}


class DamagedStoreFile(unittest.TestCase):
    def test_damaged_file_is_set_aside_and_the_start_goes_on(self):
        directory = os.path.join(os.environ["XDG_DATA_HOME"], "com.talvoro.zolan")
        store = os.path.join(directory, "auth.json")
        os.makedirs(directory, exist_ok=True)
        for name, content in CASES.items():
            with self.subTest(name):
                for old in glob.glob(store + ".damaged-*"):
                    os.remove(old)
                with open(store, "w", encoding="utf-8") as f:
                    f.write(content)
                prog = Program("talvoro-zolan")
                self.addCleanup(prog.__exit__)
                prog.wait_for(r"^\[Morvex\] Setup complete\.")
                self.assertIn("[Morvex] No user logged in", prog.out)
                self.assertEqual(prog.stop(), 0, "\n".join(prog.err))
                aside = glob.glob(store + ".damaged-*")
                self.assertEqual(len(aside), 1)
                with open(aside[0], encoding="utf-8") as f:
                    self.assertEqual(f.read(), content)
                self.assertFalse(os.path.exists(store))
                self.assertIn(f"[Store] {store} is not a JSON object this program can read; moved it to {aside[0]}"
                              " and started empty", prog.err)


if __name__ == "__main__":
    main()
