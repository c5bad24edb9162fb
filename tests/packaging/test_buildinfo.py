"""packaging/buildinfo.py: the buildinfo as written and as read."""

import json
import re
import tempfile
from pathlib import Path

# The harness puts the release's modules on the path.
from harness import FIXTURES, Tables
import buildinfo  # noqa: E402


class Buildinfo(Tables):
    def test_the_buildinfo_as_written(self):
        dpkg = (FIXTURES / "sysroots.buildinfo").read_text()
        expected = (FIXTURES / "written.buildinfo").read_text()
        with tempfile.TemporaryDirectory() as directory:
            facts = Path(directory, "facts.json")
            facts.write_text(json.dumps({"sysroot": {"debs": [line.strip() for line in expected.splitlines()[-2:]]}}))
            self.assert_table(lambda *given: re.sub(r"^Build-Release: .*$", "Build-Release: -",
                                                    buildinfo.write(dpkg, "1.5.0", "c0ffee", *given), flags=re.M), [
                ([["amd64", "arm64"], [facts, facts]], expected),
                # A release of the source alone: no sysroots, and no empty Targets field.
                ([[], []], expected.split("Targets:")[0]),
            ])
        self.assertEqual(buildinfo.packages(FIXTURES / "sysroots.buildinfo"), {
            "libc6-dev": "2.41-12", "zlib1g": "1:1.3.dfsg+really1.3.1-1+b1", "musl-dev:amd64": "1.2.5-3.1~deb13u1",
            "musl-dev:s390x": "1.2.5-3"})
