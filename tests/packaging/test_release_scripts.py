"""The release's scripts: what they read of copyright files, link maps,
Built-Using fields and buildinfos, which versions they choose, what they
write, the arguments they take, and what they do with small signed
archives, made here, in the states that real archives reach."""

import concurrent.futures
import contextlib
import hashlib
import io
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
TOP = Path(__file__).resolve().parents[2]
FIXTURES = Path(__file__).resolve().parent / "fixtures"
GOLDEN = Path(__file__).resolve().parent / "golden"


sys.path.insert(0, str(TOP / "packaging"))
import archive  # noqa: E402

contents, sysroot, buildinfo = map(archive.script, ("contents", "sysroot", "buildinfo"))


def run(*command, env=None, cwd=TOP):
    return subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True, text=True,
                          env={**os.environ, **{k: str(v) for k, v in (env or {}).items()}}, stdin=subprocess.DEVNULL)


class ReleaseScripts(unittest.TestCase):
    def assert_table(self, function, table):
        for given, expected in table:
            with self.subTest(given=given):
                if isinstance(expected, str) and expected.startswith("fails: "):
                    with self.assertRaises(SystemExit), contextlib.redirect_stderr(io.StringIO()) as said:
                        function(*given)
                    self.assertRegex(said.getvalue(), expected[len("fails: "):])
                else:
                    self.assertEqual(function(*given), expected)

    def test_licence_of_a_copyright_file(self):
        common = contents.COMMON_LICENSES
        self.assert_table(lambda name: contents.licence_of((FIXTURES / f"{name}.copyright").read_text()), [
            (["dep5"], ("LGPL-2.1-or-later OR BSD-3-Clause", None)),
            (["later"], ("LGPL-2.1-or-later", common / "LGPL-2.1")),
            (["only"], ("GPL-2.0-only", common / "GPL-2")),
            (["runtime-exception"], ("GPL-3.0-or-later WITH GCC-exception-3.1", common / "GPL-3")),
            (["no-licence"], "fails: names no licence"),
            (["dep5-without-all-files"], "fails: without a Files: \\* stanza"),
        ])

    def test_spdx_of_a_short_name(self):
        self.assert_table(contents.spdx_of_short_name, [
            (["GPL-2+"], "GPL-2.0-or-later"), (["LGPL-2.1"], "LGPL-2.1-only"), (["GFDL-1.3+ "], "GFDL-1.3-or-later"),
            (["Expat"], "MIT"), (["BSD-3-clause"], "BSD-3-Clause"), (["Apache-2.0"], "Apache-2.0"),
            (["MPL-2.0+"], "MPL-2.0+"), (["public-domain"], "LicenseRef-public-domain"), (["Zlib"], "LicenseRef-Zlib"),
            (["GCC exception"], "LicenseRef-GCC-exception"),
        ])

    def test_the_package_that_holds_a_file(self):
        sysroot_lib = FIXTURES / "sysroot/usr/lib/aarch64-linux-gnu"
        with mock.patch.dict(os.environ, {"DPKG_ROOT": str(FIXTURES / "machine")}):
            packages = contents.Packages(FIXTURES / "sysroot")
        self.assert_table(lambda path: (packages.owner(path), sorted(packages.of_sysroot)), [
            ([str(sysroot_lib / "libc.a")], ("libc6-dev:arm64", ["libc6-dev:arm64"])),
            (["/usr/lib/gcc-cross/aarch64-linux-gnu/12/libgcc.a"], ("libgcc-12-dev-arm64-cross", ["libc6-dev:arm64"])),
            (["/usr/lib/x86_64-linux-gnu/libgcc_s.so.1"], ("libgcc-12-dev:amd64", ["libc6-dev:arm64"])),
            ([str(sysroot_lib / "libc_nonshared.a")], "fails: no Debian package holds /usr/lib/aarch64-linux-gnu/libc_nonshared.a"),
            (["/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a"], "fails: no Debian package holds /usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a,"),
        ])

    def test_files_that_a_link_map_names(self):
        libc = "/usr/lib/x86_64-linux-gnu"
        self.assert_table(lambda name: contents.linked_files(FIXTURES / f"{name}.map"), [
            (["static"], ({f"{libc}/libc.a": ["libc-start.o", "check_fds.o"], f"{libc}/rcrt1.o": [],
                           "/usr/lib/gcc/x86_64-linux-gnu/12/libgcc_eh.a": ["unwind-dw2.o"]}, True)),
            (["dynamic"], ({f"{libc}/Scrt1.o": []}, False)),
            (["no-files"], "fails: names nothing outside the build"),
        ])

    def test_the_source_among_built_using_entries(self):
        sources = {"libc6-dev": "glibc", "libgcc-12-dev": "gcc-12"}
        glibc, linux, gcc = ("glibc", "2.36-8"), ("linux", "6.1.76-1"), ("gcc-12", "12.2.0-14")
        self.assert_table(lambda package, entries: contents.choose_built_using(package, entries, sources.get), [
            (["libc6-dev", []], None),
            (["gcc-mingw-w64-x86-64-posix", [gcc]], gcc),
            (["libc6-dev-s390x-cross", [linux, glibc]], glibc),
            (["libgcc-12-dev-s390x-cross:all", [gcc, glibc]], gcc),
            (["libfoo-s390x-cross", [linux, glibc]], "fails: none builds libfoo"),
        ])

    def test_the_versions_that_a_sysroot_takes(self):
        native = {"libc6": "2.36-9+deb12u14", "libc6-dev": "2.36-9+deb12u14", "linux-libc-dev": "6.1.194-1"}
        current = {"libc6": ["2.36-9+deb12u14", "2.36-8"], "libc6-dev": ["2.36-8", "2.36-9+deb12u14"],
                   "linux-libc-dev": ["6.1.194-1", "6.1.176-1"]}
        lagging = {"libc6": ["2.36-9+deb12u7", "2.36-8"], "libc6-dev": ["2.36-8", "2.36-9+deb12u7"],
                   "linux-libc-dev": ["6.1.176-1", "6.1.192-3"]}
        failed = ["security armhf Packages (File has unexpected size)"]
        chosen = {"libc6": "2.36-9+deb12u14", "libc6-dev": "2.36-9+deb12u14"}
        self.assert_table(lambda available, failures: sysroot.choose("armhf", native, available, failures), [
            ([current, []], ({**chosen, "linux-libc-dev": "6.1.194-1"}, [])),
            ([{**current, "linux-libc-dev": lagging["linux-libc-dev"]}, failed],
             ({**chosen, "linux-libc-dev": "6.1.192-3"},
              ["armhf's archive has no linux-libc-dev 6.1.194-1, this machine's: taking its newest, 6.1.192-3"])),
            ([lagging, []], ({"libc6": "2.36-9+deb12u7", "libc6-dev": "2.36-9+deb12u7", "linux-libc-dev": "6.1.192-3"}, [
                "armhf's archive has no libc6 and libc6-dev 2.36-9+deb12u14, this machine's: "
                "taking its newest, 2.36-9+deb12u7",
                "armhf's archive has no linux-libc-dev 6.1.194-1, this machine's: taking its newest, 6.1.192-3"])),
            ([lagging, failed], "fails: 2.36-9\\+deb12u14, this machine's, is not in the indexes that downloaded, "
                                "and these failed: security armhf Packages"),
            ([{**current, "libc6": ["2.36-8"]}, []], ({**chosen, "libc6": "2.36-8", "libc6-dev": "2.36-8",
                                                        "linux-libc-dev": "6.1.194-1"}, [
                "armhf's archive has no libc6 and libc6-dev 2.36-9+deb12u14, this machine's: taking its newest, 2.36-8"])),
            ([{}, []], "fails: armhf: the archive has no libc6 and libc6-dev$"),
            ([{**current, "linux-libc-dev": []}, failed],
             "fails: armhf: the archive has no linux-libc-dev; these indexes failed: security armhf"),
        ])

    def test_the_archives_that_the_scripts_fetch_from(self):
        
        def entries(mirror, release="bookworm"):
            with mock.patch.dict(os.environ, {archive.MIRROR: mirror}), \
                    mock.patch.object(archive, "codename", lambda: release):
                lines, stanzas = archive.source_entries("deb-src", FIXTURES / "apt")
            return lines, [dict(stanza) for stanza in stanzas]

        debian, keyring = "file:/srv/debian", "/usr/share/keyrings/debian-archive-keyring.gpg"
        self.assert_table(entries, [
            ([""], ([f"deb-src [signed-by={keyring}] {debian} bookworm main",
                     f"deb-src {debian}-security bookworm-security main contrib", f"deb-src {debian} bookworm-backports main"],
                    [{"Types": "deb-src", "URIs": debian, "Suites": "bookworm-updates", "Components": "main",
                      "Signed-By": keyring}])),
            (["", "sid"], "fails: the machine's apt sources name no archive of sid$"),
            (["file:/srv/mirror"], (["deb-src file:/srv/mirror bookworm main"], [])),
            (["deb [arch=arm64] file:/srv/mirror stable main"], (["deb-src [arch=arm64] file:/srv/mirror stable main"], [])),
            ([str(FIXTURES / "mirror.list")], (["deb-src [trusted=yes] file:/srv/mirror stable main"], [])),
            ([str(FIXTURES / "mirror.sources")], ([], [{"Types": "deb-src", "URIs": "file:/srv/mirror", "Suites": "stable",
                                                          "Components": "main"}])),
            ([str(FIXTURES / "static.map")], "fails: static.map names no archive$"),
            (["/srv/mirror.list"], "fails: COMPARE_DATES_MIRROR names no file: /srv/mirror.list$"),
        ])

    def test_the_debs_that_a_buildinfo_names(self):
        self.assert_table(lambda arch: sysroot.as_built(FIXTURES / "sysroots.buildinfo", arch), [
            (["s390x"], {"libc6": ("2.36-8", "2" * 64), "linux-libc-dev": ("6.1.176-1", "3" * 64)}),
            (["armhf"], {"libc6": ("2.36-9+deb12u14", "1" * 64)}),
            (["arm64"], "fails: names no package of a sysroot for arm64"),
        ])

    def test_what_a_release_must_carry(self):
        def checked(programs, sources):
            """PROGRAMS: (file, glibc version, the version its archive lacked,
            the files beside the program in its tarball or zip)."""
            with tempfile.TemporaryDirectory() as directory:
                files = [{"name": name, "properties": [
                    {"name": "compare-dates:program", "value": "static"}, {"name": contents.NOTICES, "value": "NOTICES"},
                    *([{"name": contents.LACKS, "value": lacks}] if lacks else [])], "components": [{
                        "name": "glibc", "version": version, "licenses": [{"expression": "LGPL-2.1-or-later"}],
                        "properties": [{"name": "compare-dates:linked", "value": "/usr/lib/libc.a: 9 members"},
                                       {"name": "compare-dates:source-required", "value": "true"}]}]}
                    for name, version, lacks, _ in programs]
                Path(directory, "r.cdx.json").write_text(json.dumps({"components": files}))
                for name, _, _, beside in [program for program in programs if program[3]]:
                    (packed := Path(directory, name.split(".")[0])).mkdir()
                    for inside, text in beside.items():
                        (packed / inside).write_text(text)
                    shutil.make_archive(packed, "zip" if name.endswith(".zip") else "gztar", directory, packed.name)
                for version in sources:
                    Path(directory, f"glibc_{version}.dsc").write_text(f"Source: glibc\nVersion: {version}\n")
                with contextlib.redirect_stdout(io.StringIO()) as said:
                    contents.check(directory)
            return said.getvalue()

        current, older = "2.36-9+deb12u14", "2.36-9+deb12u7"
        notices = {"NOTICES": f"\nglibc {current}\n\nThe full text of LGPL-2.1"}
        fine = f"1 static programs carry glibc {current}; the notices and the sources (glibc_{current}.dsc) are there\n"
        self.assert_table(checked, [
            ([[("a.deb", current, None, {})], [current]], fine),
            ([[("a.deb", current, None, {}), ("b.tar.gz", current, None, notices), ("c.zip", current, None, notices)],
              [current]], fine.replace("1 static", "3 static")),
            ([[("a.deb", current, None, {}), ("b.deb", older, None, {})], [current, older]], "fails: carry different C libraries"),
            ([[("a.deb", current, None, {}), ("b.deb", older, current, {})], [current, older]],
             f"b.deb: glibc {older}, as its archive has no {current}\n"
             + fine.replace(".dsc)", f".dsc, glibc_{older}.dsc)")),
            ([[("a.deb", current, None, {}), ("b.deb", older, current, {})], [current]],
             "fails: " + re.escape(f"glibc_{older}.dsc, the source")),
            ([[("a.deb", current, None, {})], [current, older]], "fails: " + re.escape(f"glibc_{older}.dsc is not the source")),
            ([[("a.deb", current, None, {})], []], "fails: " + re.escape(f"glibc_{current}.dsc, the source of glibc as linked, is not")),
            ([[("b.tar.gz", current, None, {"NOTICES": f"glibc {older}\nThe full text of "})], [current]],
             f"fails: contain:\n  b.tar.gz: NOTICES does not name glibc {re.escape(current)}$"),
            ([[("c.zip", current, None, {"NOTICES": f"\nglibc {current}\n"})], [current]],
             "fails: contain:\n  c.zip: NOTICES lacks the text of LGPL-2.1-or-later$"),
            ([[("b.tar.gz", current, None, {"README": "glibc"})], [current]], "fails: contain:\n  b.tar.gz holds no notices"),
            ([[("c.zip", current, None, {"README": "glibc"})], [current]], "fails: contain:\n  c.zip holds no notices"),
        ])

    def test_the_notices_and_the_sbom_as_written(self):
        """Golden files: COMPARE_DATES_GOLDEN=write writes them anew, for review."""
        with tempfile.TemporaryDirectory() as directory, \
                mock.patch.dict(os.environ, {"DPKG_ROOT": str(FIXTURES / "machine")}), \
                mock.patch.object(contents, "COMMON_LICENSES", FIXTURES / "common-licenses"), \
                mock.patch.object(contents, "distro", lambda: "debian-12"):
            work = Path(directory)
            facts = []
            for kind, file in (("static", "compare-dates-1.4.2-linux-arm64.tar.gz"), ("dynamic", "compare-dates_1.4.2_arm64.deb")):
                (work / f"{kind}.map").write_text((FIXTURES / f"{kind}-arm64.map").read_text().replace("@SYSROOT@", str(FIXTURES / "sysroot")))
                (work / "release").mkdir(exist_ok=True)
                (work / "release" / file).write_text(kind)
                facts.append(work / f"{kind}.json")
                contents.main(["link", "--sysroot", str(FIXTURES / "sysroot"), str(work / f"{kind}.map"), file, "arm64", "1.4.2",
                               str(facts[-1]), *([str(work / "THIRD-PARTY-NOTICES")] if kind == "static" else [])])
            (work / "release/SHA256SUMS").write_text("")
            contents.sbom(work / "release/release.cdx.json", "1.4.2", "1765281600", work / "release", facts)
            for name in ("THIRD-PARTY-NOTICES", "release/release.cdx.json"):
                written = (work / name).read_text().replace(str(FIXTURES), "FIXTURES")
                if os.environ.get("COMPARE_DATES_GOLDEN") == "write":
                    (GOLDEN / Path(name).name).write_text(written)
                self.assertEqual(written, (GOLDEN / Path(name).name).read_text(), name)

    def test_arguments(self):
        """Wrong arguments get the usage on standard error, status 2, and nothing else; a failure, one line."""
        def outcome(*command):
            done = run(*command)
            said = done.stderr.strip().splitlines()
            if (done.returncode, done.stdout, "usage:" in done.stderr) == (2, "", True):
                return "usage"
            return done.returncode, done.stdout or (said[0] if len(said) == 1 else done.stderr)

        buildinfo = FIXTURES / "sysroots.buildinfo"
        usage = ("packaging/sysroot; packaging/sysroot arm64 dir more; packaging/sysroot arm64 --debs; "
                 f"packaging/sysroot arm64 --as-built {buildinfo} --debs a.deb; packaging/contents; "
                 "packaging/contents link a.map; packaging/contents sbom out 1.4.2 0; packaging/contents check; "
                 f"packaging/contents copy; packaging/buildinfo field {buildinfo}; packaging/setup; "
                 "packaging/setup everything; packaging/setup build amd64; packaging/setup --list; packaging/setup --missing; "
                 "packaging/setup --list release mips; packaging/setup --list everything; packaging/setup --targets amd64; packaging/setup --as-built; "
                 "packaging/release --quickly; packaging/release mips; packaging/verify; "
                 f"packaging/verify --here {FIXTURES}/no-such-directory; packaging/chroot; packaging/chroot --bind; "
                 "packaging/chroot sid; packaging/tarball directory; .ci/on-debian; .ci/on-debian trixie dist more")
        self.assert_table(outcome, [(command.split(), "usage") for command in usage.split("; ")] + [
            # The changelog alone says which version this is: the manual page, say, is given it by the build.
            (["git", "grep", "-lE", r"compare-dates[ _(-]+v?[0-9]+\.[0-9]+\.[0-9]", "--", ":!tests", ":!packaging/changelog"],
             (1, "")),
            (["packaging/sysroot", "--help"], (0, run("packaging/sysroot", "-h").stdout)),
            (["packaging/contents", "sources", "dist"], (0, "")),
            (["packaging/setup", "--targets"], (0, "amd64 native\narm64 cross\narmhf cross\ni386 cross\nppc64el cross\n"
                                                   "s390x cross\nwindows windows\n")),
            (["packaging/release", "--files", "windows", "source"], (0, "windows windows compare-dates-1.4.3-win64.zip\n"
             "source source compare-dates-1.4.3.tar.gz\nsource source compare-dates-1.4.3.buildinfo\n"
             "source source compare-dates-1.4.3.cdx.json\n")),
            # No traceback: a file, dpkg or apt that fails says so in one line.
            (["packaging/buildinfo", "install", "/nonexistent"], (1, "packaging/buildinfo: /nonexistent: No such file or "
                                                                     "directory")),
            (["packaging/sysroot", "arm64", "/nonexistent/sysroot", "--debs", buildinfo],
             (1, "packaging/sysroot: ArError: Unable to find global header")),
            (["packaging/contents", "link", "/nonexistent.map", "f", "amd64", "1", "facts"],
             (1, "packaging/contents: /nonexistent.map: No such file or directory")),
        ])

    def test_the_buildinfo_as_written(self):
        dpkg = (FIXTURES / "sysroots.buildinfo").read_text()
        expected = (FIXTURES / "written.buildinfo").read_text()
        with tempfile.TemporaryDirectory() as directory:
            facts = Path(directory, "facts.json")
            facts.write_text(json.dumps({"sysroot": {"debs": [line.strip() for line in expected.splitlines()[-2:]]}}))
            self.assert_table(lambda *given: re.sub(r"^Build-Release: .*$", "Build-Release: -",
                                                    buildinfo.write(dpkg, "1.4.2", "c0ffee", *given), flags=re.M), [
                ([["amd64", "arm64"], [facts, facts]], expected),
                # A release of the source alone: no sysroots, and no empty Targets field.
                ([[], []], expected.split("Targets:")[0]),
            ])
        self.assertEqual(buildinfo.packages(FIXTURES / "sysroots.buildinfo"), {
            "libc6-dev": "2.36-9+deb12u14", "zlib1g": "1:1.2.13.dfsg-1", "libc6:armhf": "2.36-9+deb12u14",
            "libc6:s390x": "2.36-8", "linux-libc-dev:s390x": "6.1.176-1"})

# Stand-ins for the programs that the scripts run: each says how it was
# called in STANDIN_LOG and does what the row's STANDIN_ variables ask. cmake
# makes each preset's files, as packaging/release --files names them.
STANDINS = {
    "cmake": """echo "cmake $*" >>"$STANDIN_LOG"
        if [[ $1 == --preset ]]; then
            [[ $2 != "${STANDIN_UNCONFIGURED:-}" ]] || { echo "CMake Error: no compiler for $2"; exit 1; }
            mkdir -p "build/$2" && printf 'CMAKE_CXX_COMPILER:FILEPATH=%s\nCMAKE_CROSSCOMPILING_EMULATOR:FILEPATH=%s\n' \
                "${STANDIN_COMPILER:-true}" "${STANDIN_EMULATOR:-true}" >"build/$2/CMakeCache.txt"
            exec packaging/release --files "$2" >"build/$2/files"
        fi
        [[ $3 != "${STANDIN_UNBUILT:-}" ]] || { echo "error: $3 does not build"; exit 2; }
        printf 'Test #%s: %s ... %s\\n' 1 dynamic:A Passed 2 static:A Passed 3 static:B '***Skipped'
        while read -r target kind name; do
            echo "$name" >"build/$target/$name"
            debs=$([[ $kind != cross ]] || echo ', "sysroot": {"debs": ["libc6:'$target' 2.36-9 sha256:0"]}')
            echo '{"file": "'$name'", "target": "'$target'", "static": '$([[ $name == *.tar.gz ]] && echo true || echo false)\\
                ', "components": []'"$debs}" >"build/$target/$name.contents.json"
        done <"build/$3/files\"""",
    "cpack": 'echo "cpack $*" >>"$STANDIN_LOG"',
    "lintian": 'echo "lintian $*" >>"$STANDIN_LOG"; [[ -z ${STANDIN_LINTIAN:-} ]] || echo "$STANDIN_LINTIAN"',
    "dpkg-query": """[[ $1 == -W ]] || exec /usr/bin/dpkg-query "$@"
        for p in "${@:3}"; do [[ " ${STANDIN_MISSING:-} " == *" $p "* ]] || echo "$p install ok installed"; done""",
    "apt-get": 'echo "apt-get $*" >>"$STANDIN_LOG"; [[ -z ${STANDIN_APT_FAILS:-} ]] || { echo "E: Unable to fetch" >&2; exit 100; }',
    # This machine's dpkg, which its archive has, and a make that no archive has.
    "dpkg-genbuildinfo": "printf 'Build-Origin: Debian\\nBuild-Architecture: amd64\\nInstalled-Build-Depends:\\n dpkg (= %s),"
                         "\\n make (= 0~gone)\\n' $(/usr/bin/dpkg-query -W -f '${Version}' dpkg)",
    "loader": 'echo "/nonexistent/ld.so: cannot execute binary file: Exec format error" >&2; exit 126',
    "mmdebstrap": 'echo "mmdebstrap $*" >>"$STANDIN_LOG"; mkdir -p "$5"/{proc,sys,dev,root}',
    # What a chroot would see at /root/compare-dates stands in the root's copy.
    "chroot": 'root=$1; shift; command=${!#}; exec "${@:1:$#-1}" "${command/\\/root/$root/root}"',
    # In a copy of the top: the chroot, run in a clone, where packaging/contents
    # stands in for itself, and the sysroot.
    "packaging/chroot": """echo "chroot $*" >>"$STANDIN_LOG"; [[ -z ${STANDIN_DRY:-} ]] || exit 0
        while [[ $1 == --bind ]]; do shift 2; done
        git clone -q "$(dirname "$0")/.." "$STANDIN_LOG.chroot" && cd "$STANDIN_LOG.chroot" && exec bash -c \
            'packaging/contents() { echo "contents $*" >>"$STANDIN_LOG"; }; '"$2\"""",
    "packaging/sysroot": 'echo "sysroot $*" >>"$STANDIN_LOG"',
}
IN_TOP = ["CMakePresets.json", ".gitattributes", "README.md", "CONTRIBUTING.md", ".ci/common.bash", ".ci/on-debian",
          *(f"packaging/{name}" for name in ("release", "verify", "archive.py", "buildinfo", "contents", "setup", "tarball",
                                             "check", "modes.cmake", "changelog"))]
V = "1.4.3"
DEB, TARBALL, ZIP = f"compare-dates_{V}_amd64.deb", f"compare-dates-{V}-linux-amd64.tar.gz", f"compare-dates-{V}-win64.zip"
SOURCE, BUILDINFO, SBOM = f"compare-dates-{V}.tar.gz", f"compare-dates-{V}.buildinfo", f"compare-dates-{V}.cdx.json"
ARM_DEB, ARM_TARBALL = f"compare-dates_{V}_arm64.deb", f"compare-dates-{V}-linux-arm64.tar.gz"
ARM = sorted([ARM_DEB, ARM_TARBALL, SOURCE, BUILDINFO, SBOM, "SHA256SUMS"])
# What a failed run leaves: nothing, though an earlier run left a dist/.
STALE, NOTHING = {"prepare": "mkdir dist"}, {"dist": None, "partial": []}
MADE, SUMS = "cp -r ../made dir && cd dir && ", " && sha256sum -- * | grep -v SHA256SUMS >SHA256SUMS"
AS_A_USER = "source .ci/common.bash; step() { :; }; set -e; as_a_user release verify ci"
TYPED = ("bash() { [[ $2 != *compare-dates ]] || printf 'the return value is 1\\nthe first date is less than the second "
         "one'; [[ $2 == *compare-dates ]] || echo \"ran: $2\"; }; ")


class Steps(unittest.TestCase):
    """The release's steps as its scripts take them, with stand-ins for the
    programs that they run, in a copy of the top that holds the scripts and
    no sources. A row is (name, command, STANDIN_ variables and what to
    prepare, status, what it says, {dist, partial, buildinfo, calls}); the
    rows whose name starts with "as root:" make chroots or install."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp())
        top, cls.rows = cls.work / "top", iter(range(1000))
        for name, body in [*((name, None) for name in IN_TOP), *STANDINS.items()]:
            path = (top if body is None or "/" in name else cls.work / "bin") / name
            path.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(TOP / name, path) if body is None else path.write_text(f"#!/bin/bash\n{body}\n")
            path.chmod(0o755) if body else None
        for command in (["init", "-q"], ["add", "."], ["-c", "user.name=a", "-c", "user.email=a@b", "commit", "-qm", "-"]):
            run("git", *command, cwd=top)
        # A release, made once, for the verifications to take apart.
        run("packaging/release", "--here", "--skip-tests", "amd64", "source", cwd=top, env=cls.standins(top, {}))
        shutil.move(top / "dist", cls.work / "made")

    @classmethod
    def standins(cls, copy, knobs):
        return {"PATH": f"{cls.work}/bin:{os.environ['PATH']}", "STANDIN_LOG": copy / "calls", "TMPDIR": copy / "tmp",
                **{key: value.replace("{top}", str(copy)) for key, value in knobs.items()}}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def steps(self, rows):
        def outcome(row):
            copy = self.work / f"row{next(self.rows)}"
            run("git", "clone", "-q", self.work / "top", copy)
            (copy / "tmp").mkdir()
            (copy / "calls").touch()
            environment = self.standins(copy, row[2])
            subprocess.run(row[2].get("prepare", "true"), shell=True, cwd=copy, check=True, env={**os.environ, **environment})
            done = run(*[str(part).replace("{top}", str(copy)) for part in row[1]], cwd=copy, env=environment)
            dist = copy / "dist"
            return done, {"dist": sorted(os.listdir(dist)) if dist.exists() else None, "calls": (copy / "calls").read_text(),
                          "partial": [path.name for path in copy.glob("dist.partial.*")] + os.listdir(copy / "tmp"),
                          "buildinfo": (dist / BUILDINFO).read_text() if (dist / BUILDINFO).exists() else "",
                          "sums": run("sha256sum", "-c", "--quiet", "SHA256SUMS", cwd=dist).stdout if dist.exists() else ""}

        rows = [row for row in rows if os.geteuid() == 0 or not row[0].startswith("as root:")]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            for (name, _, _, status, says, left), (done, seen) in zip(rows, pool.map(outcome, rows)):
                with self.subTest(name):
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertRegex(done.stdout + done.stderr, re.compile(says, re.M | re.S))
                    for key, expected in left.items():
                        if isinstance(expected, str):
                            self.assertRegex(seen[key], re.compile(expected, re.M | re.S), key)
                        else:
                            self.assertEqual(seen[key], expected, key)

    def test_a_release(self):
        here = ["packaging/release", "--here"]
        self.steps([
            ("untested, some targets", [*here, "--skip-tests", "amd64", "windows", "source"], {}, 0,
             rf"^amd64    built and packed in \d+ s\nwindows  built and packed in \d+ s\n.*\n\ndist/ +bytes  tests\n{DEB} +\d+  "
             rf"not run\n{TARBALL} +\d+  not run\n{ZIP} +\d+  not run\n{SOURCE} +\d+  the commit's files\n{BUILDINFO} +\d+  2 "
             rf"packages\n{SBOM} +\d+  what every file holds\nSHA256SUMS +\d+\n\Z",
             {"dist": sorted([DEB, TARBALL, ZIP, SOURCE, BUILDINFO, SBOM, "SHA256SUMS"]), "sums": "", "partial": [],
              "buildinfo": r"^Targets: amd64 windows\n\Z", "calls": r"\Acmake --preset amd64 --fresh -DBUILD_TESTING=OFF\n"
              r"cmake --preset windows --fresh -DBUILD_TESTING=OFF\ncmake --build --preset amd64\ncpack --preset amd64\n"
              r"cmake --build --preset windows\ncpack --preset windows\n\Z"}),
            ("tested, a cross target", [*here, "arm64"], STALE, 0, rf"^arm64    built, tested and packed in \d+ s\n.*^{ARM_DEB}"
             rf" +\d+  1 passed, 0 skipped\n{ARM_TARBALL} +\d+  1 passed, 1 skipped\n",
             {"dist": ARM, "buildinfo": r"^Targets: arm64\nSysroot-Packages:\n libc6:arm64 2.36-9 sha256:0\n\Z",
              "calls": r"\Asysroot arm64\ncmake --preset arm64 --fresh\nlintian --version\ncmake --workflow --preset arm64\n"
              rf"lintian --pedantic --display-info /\S+/build/arm64/{ARM_DEB}\n\Z"}),
            ("the .debs that a buildinfo names", [*here, "--skip-tests", "--as-built", "b", "arm64"], {"prepare": "touch b"},
             0, "", {"calls": r"\Asysroot arm64 --as-built /\S+/b\n"}),
            ("the source alone", [*here, "source"], {}, 0, rf"^{SOURCE} .*{BUILDINFO} +\d+  2 packages\n",
             {"dist": sorted([BUILDINFO, SBOM, SOURCE, "SHA256SUMS"]), "calls": r"\Alintian --version\n\Z",
              "buildinfo": r"\nInstalled-Build-Depends:\n dpkg \(= [^)]+\),\n make \(= 0~gone\)\n\Z"}),
            ("a target that does not configure", [*here, "amd64", "arm64"], {**STALE, "STANDIN_UNCONFIGURED": "arm64"}, 1,
             r"\A\S+ arm64 could not be configured; the end of build/logs/arm64.log:\nCMake Error: no compiler for arm64\n\Z",
             NOTHING),
            ("a compiler for another machine", [*here, "amd64"], {**STALE, "STANDIN_COMPILER": "loader"}, 1, r"\A\S+ 1 of the "
             r"programs it needs do not run:\nloader: /nonexistent/ld.so is not a program for this machine\n\Z", NOTHING),
            ("a compiler that is not there, and an emulator that untested files do not need", [*here, "--skip-tests",
             "windows"], {**STALE, "STANDIN_COMPILER": "/no/g++", "STANDIN_EMULATOR": "loader"}, 1,
             r"do not run:\ng\+\+ does not run: No such file or directory\n\Z", NOTHING),
            ("a lintian tag", [*here, "amd64"], {**STALE, "STANDIN_LINTIAN": "E: compare-dates: empty-field Targets"}, 1,
             rf"^amd64    FAILED; lintian on {DEB}:\nE: compare-dates: empty-field Targets\n\Z", NOTHING),
            ("a target that does not build", [*here, "windows"], {**STALE, "STANDIN_UNBUILT": "windows"}, 1,
             r"^windows  FAILED; the end of build/logs/windows.log:\nerror: windows does not build\n\Z", NOTHING),
            ("lintian's tags, as the check asks for them", ["packaging/release", "--lintian", "a.deb"],
             {"STANDIN_LINTIAN": "E: a"}, 1, r"\AE: a\n\Z", {"calls": r"\Alintian --pedantic --display-info a.deb\n\Z"}),
            ("a package that does not build, in its check", ["packaging/check"], {"STANDIN_UNBUILT": "package"}, 1,
             r"\Aerror: package does not build\n\Z", {}),
            ("the package's modes, under umask 077", ["bash", "-c", "umask 077 && mkdir -p s/usr/bin && touch m s/usr/bin/p && ar "
             "rcU p.deb m && for v in TEMPORARY_DIRECTORY=s PACKAGE_FILES=p.deb; do /usr/bin/cmake -DCPACK_$v -P packaging/"
             "modes.cmake; done && stat -c %a s/usr s/usr/bin s/usr/bin/p && ar tv p.deb"], {}, 0,
             r"\A755\n755\n600\nrw-r--r-- .* m\n\Z", {}),
            ("a package not installed", [*here, "arm64"], {**STALE, "STANDIN_MISSING": "lintian qemu-user"}, 1, r"\A\S+ it "
             r"needs Debian packages that are not installed: lintian qemu-user. As root: packaging/setup release \(or build "
             r"in a chroot without --here\)\n\Z", NOTHING),
            ("a change not committed", [*here, "source"], {"prepare": "echo >>packaging/changelog"}, 1, "not committed", {}),
            ("as root: in a chroot, with the .debs that a buildinfo names", ["packaging/release", "--as-built", "d/b", "arm64"],
             {"prepare": "mkdir d && touch d/b"}, 0, r"\A\S+ building in a fresh Debian bookworm;",
             {"dist": ARM, "partial": [], "calls": r"\Achroot --bind /\S+/tmp/compare-dates-release\.\w+ --bind /\S+/d bookworm "
              r"\n.* packaging/release --here arm64 --as-built /\S+/d/b && cp -a dist/\. \S+\ncontents c-library\nsysroot arm64 --as-built /\S+/d/b\n"}),
            ("as root: in a chroot whose set-up fails", ["packaging/release", "source"],
             {**STALE, "STANDIN_MISSING": "lintian", "STANDIN_APT_FAILS": "1"}, 1,
             r"the set-up failed; the end of build/logs/setup.log:\n.*E: Unable to fetch\n\Z", NOTHING),
        ])

    def test_a_verification(self):
        verify = ["packaging/verify", "--here", "dir"]
        self.steps([
            ("as made", verify, {"prepare": MADE + "true"}, 0, rf"^same     {TARBALL}\n.*same     {DEB}\n\Z",
             {"calls": r"\Acmake --preset amd64 --fresh -DBUILD_TESTING=OFF\ncmake --build --preset amd64\ncpack --preset amd64\n\Z"}),
            ("the package alone", verify, {"prepare": MADE + "rm *.tar.gz *.cdx.json" + SUMS}, 0,
             rf"^same     {BUILDINFO}\nsame     {DEB}\n\Z", {}),
            ("the source alone: its own target, not every one", verify, {"prepare": MADE + f"rm {DEB} {TARBALL} {BUILDINFO}"
             " *.cdx.json" + SUMS}, 0, rf"^same     {SOURCE}\n\Z", {"calls": r"\A\Z"}),
            ("not in a clone", verify, {"prepare": MADE + "rm -rf ../.git"}, 2, r"\A\S+ run it in a clone of the repository", {}),
            ("changed, with its sums", verify, {"prepare": MADE + f"echo >>{SOURCE} && sed -i 's/make (= .*)/make (= 4.2)/' "
                                                 f"{BUILDINFO}" + SUMS}, 1, rf"^differs  {BUILDINFO}\n.*^differs  {SOURCE}\n.*\n2 "
             r"of 5 files differ. Build packages whose version here is not the release's:\n  make: 4.2 in the release, "
             r"0~gone here\n\Z", {}),
            ("a rebuild that fails", verify, {"prepare": MADE + "true", "STANDIN_UNBUILT": "amd64"}, 2,
             r"^amd64    FAILED; .*error: amd64 does not build\n\Z", {}),
            ("with the SBOM and without a buildinfo: every target", verify, {"prepare": MADE + f"rm {BUILDINFO}" + SUMS}, 1,
             rf"^differs  {SBOM}\n", {"calls": r"^cmake --preset s390x --fresh -DBUILD_TESTING=OFF$"}),
            ("changed, without a buildinfo", verify, {"prepare": MADE + f"rm *.cdx.json {BUILDINFO} && echo >>{SOURCE}" + SUMS},
             1, rf"^1 of 3 files differ; with {BUILDINFO} in /\S+/dir, the packages whose version differs would be listed\n\Z", {}),
            ("damaged", verify, {"prepare": MADE + f"echo >>{SOURCE}"}, 1, rf"\A\S+ these files are damaged: download them "
             rf"again: {SOURCE}\n\Z", {}),
            ("without sums", verify, {"prepare": MADE + "rm SHA256SUMS"}, 2, r"\A\S+ /\S+/dir has no SHA256SUMS\n\Z", {}),
            ("a file not in the sums", verify, {"prepare": MADE + "touch stray"}, 2, r"\A\S+ stray is not in ", {}),
            ("of another commit", verify, {"prepare": MADE + f"sed -i 's/^Commit: .*/Commit: c0ffee/' {BUILDINFO}" + SUMS},
             2, r"was made from commit c0ffee, this clone is at [0-9a-f]{40}: git checkout c0ffee\n\Z", {}),
            ("as root: in a chroot", verify[::2], {"prepare": MADE + "true"}, 0, rf"\S+ installed the 2 packages of {BUILDINFO}, "
             rf"1 of them at another version\n.*^same     {DEB}\n", {"calls": rf"\Achroot --bind (/\S+/dir) {archive.codename()} "
             rf"packaging/setup --as-built '\1/{BUILDINFO}' && packaging/verify --here '\1'\napt-get update -q\napt-get install "
             r"-y -q --no-install-recommends python3-apt python3-debian\napt-get install -y -q --no-install-recommends "
             r"--allow-downgrades dpkg=\S+ make\n"}),
            ("as root: in a chroot, without its packages", verify[::2], {"prepare": MADE + "true", "STANDIN_MISSING":
             "mmdebstrap"}, 2, r"\A\S+ it needs Debian packages that are not installed: mmdebstrap. As root: packaging/setup "
             r"chroot\n\Z", {}),
            ("as root: in a chroot, without a buildinfo", verify[::2], {"prepare": MADE + f"rm {BUILDINFO}" + SUMS}, 2,
             "has no buildinfo, which says what to rebuild with", {}),
        ])

    def test_a_set_up_a_chroot_and_what_ci_runs(self):
        words = lambda text: "\\A" + re.escape(text.replace(" ", "\n")) + "\\n\\Z"  # noqa: E731
        common, python = "dpkg-dev file g++ g++-mingw-w64-x86-64-posix git", "make python3-apt python3-debian"
        cross = " ".join(f"crossbuild-essential-{arch}" for arch in ("arm64", "armhf", "i386", "ppc64el", "s390x"))
        self.steps([
            ("the packages to test some targets", ["packaging/setup", "--list", "release", "arm64", "windows"], {}, 0, words(
                f"cmake crossbuild-essential-arm64 {common} libgtest-dev lintian {python} qemu-user strace wine wine64 "
                "xdotool xvfb"), {}),
            ("the packages to build every target", ["packaging/setup", "--list", "verify"], {}, 0,
             words(f"cmake {cross} {common} {python}"), {}),
            ("the packages to build the source", ["packaging/setup", "--list", "release", "source", "amd64"], {}, 0,
             words(f"cmake dpkg-dev file g++ git libgtest-dev lintian {python} strace"), {}),
            ("those missing", ["packaging/setup", "--missing", "build"], {"STANDIN_MISSING": "make g++"}, 0, words("g++ make"), {}),
            ("none missing", ["packaging/setup", "release", "amd64"], {}, 0,
             r"\Apackaging/setup release amd64: all that it needs is installed\n\Z", {"calls": r"\A\Z"}),
            ("as root: an install, not as root", ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
             "packaging/setup", "build"], {"prepare": "chmod 755 ..", "STANDIN_MISSING": "make", "HOME": "{top}"}, 1,
             r"\Apackaging/setup build installs make: run it as root\n\Z", {}),
            ("as root: one missing", ["packaging/setup", "build"], {"STANDIN_MISSING": "make"}, 0, r"\A\S+ build: installing "
             "make\n", {"calls": r"\Aapt-get update -q\napt-get install -y -q --no-install-recommends make\n\Z"}),
            ("as root: a command in a chroot", [TOP / "packaging/chroot", "--bind", "{top}/d", "sid", 'git rev-parse HEAD; '
                                                'cat {top}/d/f; echo "$CI"; cat "../..$COMPARE_DATES_MIRROR"; [[ $(readlink '
                                                f'/proc/self/ns/mnt) != "{os.readlink("/proc/self/ns/mnt")}" ]] && exit 3'],
             {"prepare": "mkdir d && echo bound >d/f && echo 'deb file:/srv stable main' >mirror.list", "CI": "yes",
              "COMPARE_DATES_MIRROR": "{top}/mirror.list"}, 3, rf"\A{run('git', 'rev-parse', 'HEAD').stdout}bound\nyes\ndeb "
             r"file:/srv stable main\npackaging/chroot: a fresh sid in \d+ s\n\Z", {"partial": [], "calls": r"\Ammdebstrap "
             r"--quiet --variant=minbase --mode=root sid /\S+/tmp/compare-dates-sid\.\w+ /\S+/mirror.list\n\Z"}),
            # What CI takes from the README and CONTRIBUTING.md, and runs as they say.
            ("every use but some, then the quick start", ["bash", "-c", TYPED + AS_A_USER], {}, 0,
             r"\Aran: packaging/setup build\n(ran: packaging/setup (?!release|verify|ci)[a-z]+\n){7}the return value is 1\n"
             r"the first date is less than the second one\nran: packaging/setup test && cmake --workflow --preset test\n\Z", {}),
            ("a quick start without a verdict", ["bash", "-c", "bash() { :; }; " + AS_A_USER], {}, 1,
             r"^no verdict from: packaging/setup build && cmake --workflow --preset release && build/release/app/compare-dates\n\Z",
             {}),
            ("an install table moved", ["bash", "-c", TYPED + AS_A_USER], {"prepare": ": >CONTRIBUTING.md"}, 1,
             r"\Athe install table or the quick start is not where CI looks\n\Z", {}),
            ("another release's chroot, with a release", [".ci/on-debian", "trixie", "d"], {"prepare": "mkdir d",
             "STANDIN_DRY": "1"}, 0, "", {"calls": r"\Achroot --bind (/\S+/d) trixie cp -r '\1' \.\./dist && \.ci/on-debian "
                                               r"--inside && \.ci/on-debian --release\n\Z"}),
            ("another release's chroot", [".ci/on-debian", "trixie"], {"STANDIN_DRY": "1"}, 0, "",
             {"calls": r"\Achroot trixie \.ci/on-debian --inside\n\Z"}),
            ("a cross target moved", [".ci/on-debian", "--inside"], {"prepare": "sed -i '/^### A cross/d' CONTRIBUTING.md"}, 1,
             r"\ACONTRIBUTING.md's cross target is not where CI looks\n\Z", {}),
            ("as root: a chroot, not as root", ["bash", "-c", f"setpriv --reuid=65534 --regid=65534 --clear-groups bash -s sid "
                                                             f"true <{TOP}/packaging/chroot"], {}, 1, r"\A\S+ run it as root\n\Z", {}),
        ])


def libc(version, *flags):
    return [f"libc6 {version} {' '.join(flags)}", f"libc6-dev {version}"]


NATIVE = {"libc6": "2.36-9", "libc6-dev": "2.36-9", "linux-libc-dev": "6.1.2-1"}
HEADERS = ["linux-libc-dev 6.1.2-1"]
IN_PLACE = libc("2.36-9") + HEADERS
SYSROOT = ["packaging/sysroot", "arm64", "{out}"]
SOURCES = ["packaging/contents", "sources", "{out}", "{facts}"]
C_LIBRARY = ["packaging/contents", "c-library"]
FAILED = r"libc6 and libc6-dev 2.36-9, this machine's, is not in the indexes that downloaded, and these failed: file:\S+ "
LIBC_A = "libc6-dev:arm64: /usr/lib/aarch64-linux-gnu/libc.a\n"


class Archives(unittest.TestCase):
    """Small archives signed with a throwaway key, each suite in one of the
    states that real archives reach: "signed", "hash" (an index that is not
    the one its Release names), "untrusted" (signed by another key),
    "unsigned" (no Release). A package is "NAME VERSION [FLAGS]": "all" for
    its architecture, "link" for an absolute symlink, "lacks" for a file
    that the index lists and the pool lacks, "source" for a source
    package."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp())
        for key in ("trusted", "untrusted"):
            (cls.work / key).mkdir(mode=0o700)
            run("gpg", "--homedir", cls.work / key, "--batch", "--passphrase", "", "--quick-gen-key", key, "ed25519")
        run("gpg", "--homedir", cls.work / "trusted", "--export", "--output", cls.work / "trusted.gpg")
        (cls.work / "bin").mkdir()
        (cls.work / "bin/apt-get").write_text('#!/bin/sh\necho "apt-get $*"\n')
        (cls.work / "bin/apt-get").chmod(0o755)

    @classmethod
    def tearDownClass(cls):
        for key in ("trusted", "untrusted"):
            run("gpgconf", "--homedir", cls.work / key, "--kill", "gpg-agent")
        shutil.rmtree(cls.work)

    def package(self, pool, entry):
        name, version, *flags = entry.split()
        if "source" in flags:
            upstream = {f"{name}_{version.split('-')[0]}.orig.tar.xz": b"orig", f"{name}_{version}.debian.tar.xz": b"debian"}
            for file, data in upstream.items():
                (pool / file).write_bytes(data)
            sums = {kind: "".join(f"\n {digest(data).hexdigest()} {len(data)} {file}" for file, data in upstream.items())
                    for kind, digest in (("Checksums-Sha256", hashlib.sha256), ("Files", hashlib.md5))}
            (pool / f"{name}_{version}.dsc").write_text(f"Format: 3.0 (quilt)\nSource: {name}\nBinary: libc6\nArchitecture: any\n"
                                                        f"Version: {version}\nMaintainer: x <x@example.org>\n"
                                                        + "".join(f"{kind}:{lines}\n" for kind, lines in sums.items()))
            return [pool / list(upstream)[-1]] if "lacks" in flags else []
        architecture = "all" if "all" in flags else "arm64"
        root = pool / "build"
        (root / "DEBIAN").mkdir(parents=True)
        (root / "DEBIAN/control").write_text(f"Package: {name}\nVersion: {version}\nArchitecture: {architecture}\n"
                                             "Maintainer: x <x@example.org>\nDescription: x\n"
                                             + ("Multi-Arch: same\n" if architecture != "all" else ""))
        held = root / {"libc6": "usr/lib/aarch64-linux-gnu/libc.so.6", "libc6-dev": "usr/lib/aarch64-linux-gnu/libc.a"}.get(
            name, "usr/include/linux/version.h")
        held.parent.mkdir(parents=True)
        held.write_text(entry)
        if name == "libc6":
            (root / "DEBIAN/shlibs").write_text(f"libc 6 libc6 (>= {version})\n")
        if "link" in flags:
            (root / "lib").mkdir()
            (root / "lib/ld-linux-aarch64.so.1").symlink_to("/usr/lib/aarch64-linux-gnu/libc.so.6")
        deb = pool / f"{name}_{version}_{architecture}.deb"
        run("dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, deb)
        shutil.rmtree(root)
        return [deb] if "lacks" in flags else []

    def archive(self, root, suites):
        lacking = []
        for suite, (state, packages) in suites.items():
            (root / "pool" / suite).mkdir(parents=True)
            for entry in packages:
                lacking += self.package(root / "pool" / suite, entry)
            dists = root / "dists" / suite
            for directory, kind, index in (("binary-arm64", "packages", "Packages"), ("source", "sources", "Sources")):
                (dists / "main" / directory).mkdir(parents=True)
                listed = run("apt-ftparchive", kind, f"pool/{suite}", cwd=root).stdout.encode()
                (dists / "main" / directory / index).write_bytes(listed)
                (dists / "main" / directory / f"{index}.xz").write_bytes(lzma.compress(listed))
            if state != "unsigned":
                (dists / "Release").write_text(run("apt-ftparchive", "-o", f"APT::FTPArchive::Release::Suite={suite}",
                                                   "release", dists).stdout)
                run("gpg", "--homedir", self.work / ("untrusted" if state == "untrusted" else "trusted"), "--batch",
                    "--clearsign", "--output", dists / "InRelease", dists / "Release")
            if state == "hash":
                for index in dists.glob("main/*/*.xz"):
                    index.write_bytes(lzma.compress(lzma.decompress(index.read_bytes()) + b"\n"))
        for path in lacking:
            path.unlink()
        (root / "sources.list").write_text("".join(f"deb [signed-by={self.work}/trusted.gpg] file:{root} {suite} main\n"
                                                   for suite in suites))

    def machine(self, root, architectures):
        """This machine's C library and kernel headers, each of amd64 but
        those of ARCHITECTURES."""
        installed = [(p, v, architectures.get(p, "amd64"), "install ok installed") for p, v in NATIVE.items()]
        others = [("libc6", "2.31-13", "i386", "install ok installed"), ("zlib1g", "1:1.2.13", "amd64", "install ok installed"),
                  ("linux-libc-dev", "5.10.1-1", "amd64", "deinstall ok config-files")]
        (root / "status").write_text("\n".join(f"Package: {p}\nStatus: {s}\nVersion: {v}\nArchitecture: {a}\n"
                                               for p, v, a, s in installed + others))
        (root / "apt.conf").write_text(f'APT::Architecture "amd64";\nDir::State::status "{root}/status";\n')
        return {"COMPARE_DATES_MIRROR": root / "sources.list", "APT_CONFIG": root / "apt.conf",
                "PATH": f"{self.work}/bin:{os.environ['PATH']}"}

    def outcome(self, out):
        """What a run left in OUT."""
        if not (out / "sysroot.json").exists():
            return {"files": sorted((file.name, file.is_symlink()) for file in out.iterdir()) if out.exists() else None}
        record = json.loads((out / "sysroot.json").read_text())
        return {"versions": {p["package"]: p["version"] for p in record["packages"]}, "c_library": record["c_library"],
                "links": {str(link.relative_to(out)): os.readlink(link) for link in out.rglob("*") if link.is_symlink()},
                "libc.a": run("dpkg-query", f"--root={out}", "-S", "/usr/lib/aarch64-linux-gnu/libc.a").stdout}

    def test_states_of_an_archive(self):
        debs = self.work / "debs"
        debs.mkdir()
        local = [str(self.package(debs, f"{entry} lacks")[0]) for entry in libc("2.36-9+changed")]
        built = ["--as-built", "{buildinfo}"]
        rows = [
            ("all in place", {"main": ("signed", IN_PLACE)}, {}, SYSROOT, 0, "^packaging/sysroot: arm64: libc6 2.36-9, "
             "libc6-dev 2.36-9, linux-libc-dev 6.1.2-1 in /", {"versions": NATIVE, "libc.a": LIBC_A, "links": {"lib": "usr/lib"},
                                                                 "c_library": {"version": "2.36-9", "native": "2.36-9"}}),
            ("native C library only in a suite whose index does not match its Release",
             {"main": ("signed", libc("2.36-8") + HEADERS), "security": ("hash", libc("2.36-9"))}, {}, SYSROOT, 1,
             FAILED + r"security/main arm64 Packages \(Hash Sum mismatch\)$", {"files": None}),
            ("native C library only in a suite signed by a key that the sources do not trust",
             {"main": ("signed", libc("2.36-8") + HEADERS), "security": ("untrusted", libc("2.36-9"))}, {}, SYSROOT, 1,
             FAILED + r"security InRelease \(.+\)$", {"files": None}),
            ("native C library only in a suite without a Release",
             {"main": ("signed", libc("2.36-8") + HEADERS), "security": ("unsigned", libc("2.36-9"))}, {}, SYSROOT, 1,
             FAILED + r"security Release \(File not found - .+\)$", {"files": None}),
            ("native headers only in a failed suite", {"main": ("signed", libc("2.36-9") + ["linux-libc-dev 6.1.1-1"]),
                                                       "security": ("hash", HEADERS)}, {}, SYSROOT, 0,
             r"an index failed to download: file:\S+ security/main arm64 Packages \(Hash Sum mismatch\)\n.*"
             r"arm64's archive has no linux-libc-dev 6.1.2-1, this machine's: taking its newest, 6.1.1-1$",
             {"versions": {**NATIVE, "linux-libc-dev": "6.1.1-1"}}),
            ("native C library nowhere, no index failed", {"main": ("signed", libc("2.36-9+deb12u9") + libc("2.36-9+deb12u10")
                                                                    + libc("2.36-8") + HEADERS)}, {}, SYSROOT, 0,
             r"no libc6 and libc6-dev 2.36-9, this machine's: taking its newest, 2.36-9\+deb12u10$",
             {"c_library": {"version": "2.36-9+deb12u10", "native": "2.36-9"}}),
            ("an index that lists a .deb that the pool lacks", {"main": ("signed", libc("2.36-9", "lacks") + HEADERS)}, {},
             SYSROOT, 1, r"sysroot: the mirror lacks pool/main/libc6_2.36-9_arm64.deb, libc6 2.36-9, which its own index "
             r"lists, as a mirror does in the middle of a sync: another mirror \(COMPARE_DATES_MIRROR\) or a later try "
             r"may have it \(File not found - .+\)$", {"files": None}),
            ("kernel headers of all architectures, as Debian 13 has them",
             {"main": ("signed", libc("2.36-9") + ["linux-libc-dev 6.1.2-1 all"])}, {"linux-libc-dev": "all"}, SYSROOT, 0,
             "", {"versions": NATIVE}),
            ("a .deb that holds an absolute symlink", {"main": ("signed", libc("2.36-9", "link") + HEADERS)}, {}, SYSROOT,
             0, "", {"links": {"lib/ld-linux-aarch64.so.1": "../usr/lib/aarch64-linux-gnu/libc.so.6"}, "libc.a": LIBC_A}),
            ("the .debs that a buildinfo names", {"main": ("signed", IN_PLACE)}, {}, SYSROOT + built, 0, "",
             {"versions": NATIVE}),
            ("a .deb whose SHA-256 is not the one that the buildinfo names", {"main": ("signed", IN_PLACE)}, {},
             SYSROOT + built + ["changed"], 1, r"arm64: libc6 2.36-9 in the archive is not the one that \S+ names$",
             {"files": None}),
            ("a .deb that the buildinfo names and the archive no longer has", {"main": ("signed", libc("2.36-10") + HEADERS)},
             {}, SYSROOT + built, 0, r"archive no longer has libc6 2.36-9, which \S+ names: taking libc6 and libc6-dev "
             r"2.36-10\n.*archive no longer has libc6-dev 2.36-9, .* 2.36-10$", {"versions": {**NATIVE, "libc6": "2.36-10",
                                                                                           "libc6-dev": "2.36-10"}}),
            ("a changed C library in place of the archive's", {"main": ("signed", HEADERS)}, {}, SYSROOT + ["--debs", *local],
             0, "", {"versions": {**NATIVE, "libc6": "2.36-9+changed", "libc6-dev": "2.36-9+changed"},
                     "c_library": {"version": "2.36-9+changed", "native": "2.36-9+changed"}, "libc.a": LIBC_A}),
            ("the C library's source", {"main": ("signed", ["glibc 2.36-9 source", "glibc 2.36-8 source"])}, {}, SOURCES, 0, "",
             {"files": [(f"glibc_{f}", False) for f in ("2.36-9.debian.tar.xz", "2.36-9.dsc", "2.36.orig.tar.xz")]}),
            ("no source of the C library", {"main": ("signed", ["glibc 2.36-8 source"])}, {}, SOURCES, 1,
             r"no index names the source glibc 2.36-9, which a program carries$", {"files": []}),
            ("no deb-src index that downloaded", {"main": ("hash", ["glibc 2.36-9 source"])}, {}, SOURCES, 1,
             r"^packaging/contents: the source glibc 2.36-9, which a program carries, cannot be looked up, as no deb-src "
             r"index downloaded \(.+\); these failed: \S+ main/main Sources \(Hash Sum mismatch\): try again later, or another "
             r"mirror \(COMPARE_DATES_MIRROR\)$", {"files": []}),
            ("a .dsc whose debian tarball the pool lacks", {"main": ("signed", ["glibc 2.36-9 source lacks"])}, {}, SOURCES, 1,
             r"the mirror lacks pool/main/glibc_2.36-9.debian.tar.xz, the source glibc 2.36-9, which its own index lists",
             {"files": []}),
            ("the source of this machine's C library lacking", {"main": ("signed", [
                "glibc 2.36-9 source lacks", "glibc 2.36-10 source", "glibc 2.36-8 source", "glibc 2.36-7 source"])}, {},
             C_LIBRARY, 0, r"\Aapt-get install -y -q --no-install-recommends --allow-downgrades libc6=2.36-8\npackaging/contents: "
             r"the mirror lacks pool/main/glibc_2.36-9.debian.tar.xz, .*; installing libc6 2.36-8, the newest whose source "
             r"it has\n\Z", {}),
            ("no source of this machine's C library or an older one", {"main": ("signed", ["glibc 2.36-9 source lacks"])},
             {}, C_LIBRARY, 1, r"\A\S+ neither the source of libc6 2.36-9 nor an older one could be fetched: the mirror lacks ", {}),
        ]
        def outcome(row):
            name, suites, architectures, command, status, says, left = row
            root = Path(tempfile.mkdtemp(dir=self.work))
            self.archive(root, suites)
            facts = {"components": [{"name": "glibc", "version": "2.36-9", "source_required": True}]}
            (root / "facts.json").write_text(json.dumps(facts))
            if "--as-built" in command:
                lines = ["Sysroot-Packages:"]
                for package, version in NATIVE.items():
                    deb = root / f"pool/main/{package}_{version}_arm64.deb"
                    right = deb.exists() and not (package == "libc6" and "changed" in command)
                    lines.append(f" {package}:arm64 {version} sha256:{archive.sha256(deb) if right else '0' * 64}")
                (root / "buildinfo").write_text("\n".join(lines) + "\n")
            (root / "out").mkdir() if command is SOURCES else None
            done = run(*[part.format(out=root / "out", facts=root / "facts.json", buildinfo=root / "buildinfo")
                         for part in command if part != "changed"], env=self.machine(root, architectures))
            return name, done, self.outcome(root / "out"), status, says, left

        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            for name, done, seen, status, says, left in pool.map(outcome, rows):
                with self.subTest(name):
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertRegex(done.stdout + done.stderr, re.compile(says, re.M))
                    self.assertEqual({key: value for key, value in seen.items() if key in left}, left)

if __name__ == "__main__":
    unittest.main()
