"""What the tests of the release's scripts share: the paths, a way to run a
command, and tables of what a function or a command gives."""

import contextlib
import io
import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
TOP = Path(__file__).resolve().parents[2]
FIXTURES = Path(__file__).resolve().parent / "fixtures"
GOLDEN = Path(__file__).resolve().parent / "golden"
# The release's modules, imported by name as its commands import them.
sys.path.insert(0, str(TOP / "packaging"))


def run(*command, env=None, cwd=TOP):
    return subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True, text=True,
                          env={**os.environ, **{k: str(v) for k, v in (env or {}).items()}}, stdin=subprocess.DEVNULL)


class Tables(unittest.TestCase):
    """A row is (the arguments, what FUNCTION gives for them); "fails: REGEX"
    where it ends the script with a message that REGEX matches."""

    def assert_table(self, function, table):
        for given, expected in table:
            with self.subTest(given=given):
                if isinstance(expected, str) and expected.startswith("fails: "):
                    with self.assertRaises(SystemExit), contextlib.redirect_stderr(io.StringIO()) as said:
                        function(*given)
                    self.assertRegex(said.getvalue(), expected[len("fails: "):])
                else:
                    self.assertEqual(function(*given), expected)
