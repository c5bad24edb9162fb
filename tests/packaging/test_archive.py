"""packaging/archive.py: the archives that the scripts fetch from."""

import os
from unittest import mock

# The harness puts the release's modules on the path.
from harness import FIXTURES, Tables
import archive  # noqa: E402


class Archive(Tables):
    def test_the_archives_that_the_scripts_fetch_from(self):
        
        def entries(mirror, release="bookworm"):
            with mock.patch.dict(os.environ, {archive.MIRROR: mirror}), \
                    mock.patch.object(archive, "codename", lambda: release):
                lines, stanzas = archive.source_entries(FIXTURES / "apt")
            return lines, [dict(stanza) for stanza in stanzas]

        debian, keyring = "file:/srv/debian", "/usr/share/keyrings/debian-archive-keyring.gpg"
        self.assert_table(entries, [
            ([""], ([f"deb [signed-by={keyring}] {debian} bookworm main",
                     f"deb {debian}-security bookworm-security main contrib", f"deb {debian} bookworm-backports main"],
                    [{"Types": "deb", "URIs": debian, "Suites": "bookworm-updates", "Components": "main",
                      "Signed-By": keyring}])),
            (["", "sid"], "fails: the machine's apt sources name no archive of sid$"),
            (["file:/srv/mirror"], (["deb file:/srv/mirror bookworm main"], [])),
            (["deb [arch=arm64] file:/srv/mirror stable main"], (["deb [arch=arm64] file:/srv/mirror stable main"], [])),
            ([str(FIXTURES / "mirror.list")], (["deb [trusted=yes] file:/srv/mirror stable main"], [])),
            ([str(FIXTURES / "mirror.sources")], ([], [{"Types": "deb", "URIs": "file:/srv/mirror", "Suites": "stable",
                                                          "Components": "main"}])),
            ([str(FIXTURES / "static.map")], "fails: static.map names no archive$"),
            (["/srv/mirror.list"], "fails: COMPARE_DATES_MIRROR names no file: /srv/mirror.list$"),
        ])
