"""A store file the program cannot read never stops a start: the real binary
sets it aside and starts signed out, also when the file is valid JSON nested
far too deep to walk; and what is not a regular file of sensible size is
never read at all, the start says so and the page hears of it."""
import glob
import json
import os
import unittest

from zolan_e2e import Program, main

NESTED = '{"user": ' + "[" * 200000 + "]" * 200000 + "}"
CASES = {"nested 200000 levels": NESTED, "cut short": '{"user": {"id": "u-1"', "not an object": "[1, 2]"}
USER = {"id": "u-1", "email": "big@example.com", "name": None, "profileImage": None}
MIB = 1 << 20


def store_path():
    directory = os.path.join(os.environ["XDG_DATA_HOME"], "com.talvoro.zolan")
    os.makedirs(directory, exist_ok=True)
    return os.path.join(directory, "auth.json")


def clear(store):
    for old in glob.glob(store + "*"):
        os.remove(old)


class DamagedStoreFile(unittest.TestCase):
    def test_damaged_file_is_set_aside_and_the_start_goes_on(self):
        store = store_path()
        for name, content in CASES.items():
            with self.subTest(name):
                clear(store)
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

    def test_what_is_not_a_regular_file_of_sensible_size_is_not_read(self):
        store = store_path()
        # Each case: how to make it, what the failure says, whether the name goes aside.
        cases = {
            "FIFO without a writer": (lambda: os.mkfifo(store), "is a FIFO, not a regular file; it was left where it is",
                                      False),
            "link to /dev/zero": (lambda: os.symlink("/dev/zero", store),
                                  "is a link to a character device, not a regular file; it was moved to ", True),
            "17 MiB of JSON": (lambda: self.write_large(store, 17 * MIB), "is larger than 16 MiB; it was moved to ",
                               True),
        }
        for name, (make, says, moved) in cases.items():
            with self.subTest(name):
                clear(store)
                make()
                before = os.lstat(store)
                with Program("zolan-test-app", env={"ZOLAN_TEST_WATCH": "auth:storage-error"}) as prog:
                    prog.wait_for(r"^\[Morvex\] Setup complete\.")
                    failure = prog.wait_for(r"^\[Morvex\] Failed to load auth state: (Failed to read store file: .*)$")
                    event = prog.probe_entry("watched")
                    self.assertEqual(prog.stop(), 0, "\n".join(prog.out + prog.err))
                message = failure.group(1)
                self.assertTrue(message.startswith(f"Failed to read store file: {store} {says}"), message)
                self.assertEqual(event["payload"],
                                 {"message": "Talvoro could not access the OS credential store: " + message})
                aside = glob.glob(store + ".damaged-*")
                if moved:
                    self.assertEqual(len(aside), 1)
                    self.assertTrue(message.endswith(aside[0]), message)
                    self.assertFalse(os.path.lexists(store))
                    kept = os.lstat(aside[0])
                    self.assertEqual((kept.st_ino, kept.st_size), (before.st_ino, before.st_size))
                else:
                    self.assertEqual(aside, [])
                    self.assertEqual(os.lstat(store).st_ino, before.st_ino)

    @staticmethod
    def write_large(path, size):
        record = json.dumps({"user": USER, "padding": ""})
        with open(path, "w", encoding="ascii") as f:
            f.write(record[:-2] + "x" * (size - len(record)) + '"}')


if __name__ == "__main__":
    main()
