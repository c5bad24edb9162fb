"""packaging/sysroot.py: the version that a sysroot takes, and what
packaging/sysroot does with small signed archives, made here, in the states
that real archives reach."""

import concurrent.futures
import json
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

# The harness puts the release's modules on the path.
from harness import FIXTURES, Tables, run
import archive  # noqa: E402
import sysroot  # noqa: E402


class Sysroot(Tables):
    def test_the_version_that_a_sysroot_takes(self):
        available, failed = {"1.2.5-3", "1.2.5-3.1~deb13u1"}, ["security s390x Packages (Hash Sum mismatch)"]
        with mock.patch.object(archive, "codename", lambda: "bookworm"):
            self.assert_table(lambda *given: sysroot.choose("s390x", *given), [
                ([available, []], ("1.2.5-3.1~deb13u1", None)),
                ([available, failed, "1.2.5-3", "b"], ("1.2.5-3", None)),
                ([available, [], "1.2.5-2", "b"], ("1.2.5-3.1~deb13u1",
                                                   "s390x: musl-dev 1.2.5-2, which b names, is not in the archive: taking 1.2.5-3.1~deb13u1")),
                ([available, failed], "fails: s390x: musl-dev's newest version cannot be known, as these indexes failed: "
                                      r"security s390x Packages \(Hash Sum mismatch\)$"),
                ([set(), []], "fails: s390x: Debian bookworm's archive has no musl-dev for s390x, whose static program "
                              "links against it: build it on a Debian release that has$"),
            ])

    def test_the_debs_that_a_buildinfo_names(self):
        self.assert_table(lambda arch: sysroot.as_built(FIXTURES / "sysroots.buildinfo", arch), [
            (["s390x"], ("1.2.5-3", "2" * 64)),
            (["amd64"], ("1.2.5-3.1~deb13u1", "1" * 64)),
            (["arm64"], "fails: names no musl-dev for arm64$"),
        ])


class Archives(unittest.TestCase):
    """Small archives signed with a throwaway key, each suite in one of the
    states that real archives reach: "signed", "hash" (an index that is not
    the one its Release names), "untrusted" (signed by another key),
    "unsigned" (no Release). A package is "VERSION [FLAG]" of musl-dev for
    arm64: "lacks" for a .deb that the index lists and the pool lacks,
    "changed" for one that is not the one the index lists."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp())
        for key in ("trusted", "untrusted"):
            (cls.work / key).mkdir(mode=0o700)
            run("gpg", "--homedir", cls.work / key, "--batch", "--passphrase", "", "--quick-gen-key", key, "ed25519")
        run("gpg", "--homedir", cls.work / "trusted", "--export", "--output", cls.work / "trusted.gpg")

    @classmethod
    def tearDownClass(cls):
        for key in ("trusted", "untrusted"):
            run("gpgconf", "--homedir", cls.work / key, "--kill", "gpg-agent")
        shutil.rmtree(cls.work)

    def package(self, pool, entry, contents="libc"):
        version, *flags = entry.split()
        root = pool / "build"
        (root / "DEBIAN").mkdir(parents=True)
        (root / "DEBIAN/control").write_text(f"Package: musl-dev\nVersion: {version}\nArchitecture: arm64\n"
                                             "Maintainer: x <x@example.org>\nDescription: x\nMulti-Arch: same\n")
        (root / "usr/lib/aarch64-linux-musl").mkdir(parents=True)
        (root / "usr/lib/aarch64-linux-musl/libc.a").write_text(contents)
        deb = pool / f"musl-dev_{version}_arm64.deb"
        run("dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, deb)
        shutil.rmtree(root)
        return [(deb, flags)]

    def archive(self, root, suites):
        """The archive's suites, and its sources.list."""
        made = []
        for suite, (state, packages) in suites.items():
            (root / "pool" / suite).mkdir(parents=True)
            for entry in packages:
                made += self.package(root / "pool" / suite, entry)
            index = root / "dists" / suite / "main/binary-arm64/Packages"
            index.parent.mkdir(parents=True)
            index.write_text(run("apt-ftparchive", "packages", f"pool/{suite}", cwd=root).stdout)
            if state != "unsigned":
                dists = root / "dists" / suite
                (dists / "Release").write_text(run("apt-ftparchive", "-o", f"APT::FTPArchive::Release::Suite={suite}",
                                                   "release", dists).stdout)
                run("gpg", "--homedir", self.work / ("untrusted" if state == "untrusted" else "trusted"), "--batch",
                    "--clearsign", "--output", dists / "InRelease", dists / "Release")
            if state == "hash":
                index.write_text(index.read_text() + "\n")
        for deb, flags in made:
            deb.unlink() if "lacks" in flags else self.package(deb.parent, deb.name.split("_")[1], "changed") \
                if "changed" in flags else None
        (root / "sources.list").write_text("".join(f"deb [signed-by={self.work}/trusted.gpg] file:{root} {suite} main\n"
                                                   for suite in suites))

    def test_states_of_an_archive(self):
        fails = r"^packaging/sysroot: arm64: musl-dev's newest version cannot be known, as these indexes failed: file:\S+ "
        rows = [
            ("one version", {"main": ("signed", ["1.2.5-3"])}, [], 0, r"^packaging/sysroot: arm64: musl-dev 1.2.5-3 in /",
             {"version": "1.2.5-3", "libc.a": "musl-dev:arm64: /usr/lib/aarch64-linux-musl/libc.a\n"}),
            ("the newest of two suites", {"main": ("signed", ["1.2.5-2"]), "security": ("signed", ["1.2.5-3"])}, [], 0, "",
             {"version": "1.2.5-3"}),
            ("a suite whose index does not match its Release", {"main": ("signed", ["1.2.5-2"]),
                                                                "security": ("hash", ["1.2.5-3"])}, [], 1,
             fails + r"security/main arm64 Packages \(Hash Sum mismatch\)\n\Z", {"version": None}),
            ("a suite signed by a key that the sources do not trust", {"main": ("signed", ["1.2.5-2"]),
                                                                       "security": ("untrusted", ["1.2.5-3"])}, [], 1,
             fails + r"security InRelease \(.+\)\n\Z", {"version": None}),
            ("a suite without a Release", {"main": ("signed", ["1.2.5-2"]), "security": ("unsigned", ["1.2.5-3"])}, [], 1,
             fails + r"security Release \(File not found - .+\)\n\Z", {"version": None}),
            ("no musl-dev for the architecture", {"main": ("signed", [])}, [], 1,
             r"\Apackaging/sysroot: arm64: Debian \w+'s archive has no musl-dev for arm64, whose static program links "
             r"against it: build it on a Debian release that has\n\Z", {"version": None}),
            ("a .deb that the pool lacks", {"main": ("signed", ["1.2.5-3 lacks"])}, [], 1, r"\Apackaging/sysroot: the "
             r"mirror does not have pool/main/musl-dev_1.2.5-3_arm64.deb, musl-dev:arm64 1.2.5-3, as its own index lists it "
             r"\(File not found - .+\): another mirror \(COMPARE_DATES_MIRROR\) or a later try may have it\n\Z",
             {"version": None}),
            ("a .deb that is not the one its index lists", {"main": ("signed", ["1.2.5-3 changed"])}, [], 1,
             r"\Apackaging/sysroot: the mirror does not have pool/main/musl-dev_1.2.5-3_arm64.deb, musl-dev:arm64 1.2.5-3, "
             r"as its own index lists it \(Hash Sum mismatch\)", {"version": None}),
            ("the .deb that a buildinfo names", {"main": ("signed", ["1.2.5-2", "1.2.5-3"])}, ["1.2.5-2", "right"], 0, "",
             {"version": "1.2.5-2"}),
            ("a .deb whose SHA-256 is not the one that the buildinfo names", {"main": ("signed", ["1.2.5-3"])},
             ["1.2.5-3", "0" * 64], 1, r"\A\S+ arm64: musl-dev 1.2.5-3 in the archive is not the one that \S+ names\n\Z",
             {"version": None}),
            ("a .deb that the buildinfo names and the archive no longer has", {"main": ("signed", ["1.2.5-3"])},
             ["1.2.5-2", "0" * 64], 0, r"\A\S+ arm64: musl-dev 1.2.5-2, which \S+ names, is not in the archive: taking "
             r"1.2.5-3\n", {"version": "1.2.5-3"}),
        ]

        def outcome(row):
            name, suites, built, status, says, left = row
            root = Path(tempfile.mkdtemp(dir=self.work))
            self.archive(root, suites)
            if built:
                version, digest = built
                deb = root / f"pool/main/musl-dev_{version}_arm64.deb"
                digest = archive.sha256(deb) if digest == "right" else digest
                (root / "buildinfo").write_text(f"Sysroot-Packages:\n musl-dev:arm64 {version} sha256:{digest}\n")
            out = root / "out"
            done = run("packaging/sysroot", "arm64", out, *(["--as-built", root / "buildinfo"] if built else []),
                       env={"COMPARE_DATES_MIRROR": root / "sources.list"})
            record = json.loads((out / "sysroot.json").read_text()) if (out / "sysroot.json").exists() else None
            return name, done, {"version": record and record["packages"][0]["version"],
                                "libc.a": run("dpkg-query", f"--root={out}", "-S", "/usr/lib/aarch64-linux-musl/libc.a").stdout
                                if record else None}, status, says, left

        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            for name, done, seen, status, says, left in pool.map(outcome, rows):
                with self.subTest(name):
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertRegex(done.stdout + done.stderr, re.compile(says, re.M))
                    self.assertEqual({key: value for key, value in seen.items() if key in left}, left)
