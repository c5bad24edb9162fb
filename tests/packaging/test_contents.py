"""packaging/contents.py: what it reads of copyright files, link maps and
Built-Using fields, what it writes, and what a release must carry."""

import contextlib
import io
import json
import os
import shutil
import tempfile
from pathlib import Path
from unittest import mock

# The harness puts the release's modules on the path.
from harness import FIXTURES, GOLDEN, Tables
import contents  # noqa: E402


class Contents(Tables):
    def test_licence_of_a_copyright_file(self):
        self.assert_table(lambda name: contents.licence_of((FIXTURES / f"{name}.copyright").read_text()), [
            (["dep5"], "LGPL-2.1-or-later OR BSD-3-Clause"),
            (["later"], "LGPL-2.1-or-later"),
            (["only"], "GPL-2.0-only"),
            (["runtime-exception"], "GPL-3.0-or-later WITH GCC-exception-3.1"),
            (["no-licence"], "fails: names no licence"),
            (["dep5-without-all-files"], "fails: without a Files: \\* stanza"),
        ])

    def test_spdx_of_a_short_name(self):
        self.assert_table(contents.spdx_of_short_name, [
            (["GPL-2+"], "GPL-2.0-or-later"), (["LGPL-2.1"], "LGPL-2.1-only"), (["GFDL-1.3+ "], "GFDL-1.3-or-later"),
            (["Expat"], "MIT"), (["BSD-3-clause"], "BSD-3-Clause"), (["Apache-2.0"], "Apache-2.0"),
            (["MPL-2.0+"], "MPL-2.0+"), (["public-domain"], "LicenseRef-public-domain"), (["Zlib"], "Zlib"), (["MIT"], "MIT"),
            (["GCC exception"], "LicenseRef-GCC-exception"),
        ])

    def test_the_package_that_holds_a_file(self):
        sysroot_lib = FIXTURES / "sysroot/usr/lib/aarch64-linux-musl"
        with mock.patch.dict(os.environ, {"DPKG_ROOT": str(FIXTURES / "machine")}):
            packages = contents.Packages(FIXTURES / "sysroot")
        self.assert_table(lambda path: (packages.owner(path), sorted(packages.of_sysroot)), [
            ([str(sysroot_lib / "libc.a")], ("musl-dev:arm64", ["musl-dev:arm64"])),
            (["/usr/lib/gcc-cross/aarch64-linux-gnu/12/libgcc.a"], ("libgcc-12-dev-arm64-cross", ["musl-dev:arm64"])),
            (["/usr/lib/x86_64-linux-gnu/libgcc_s.so.1"], ("libgcc-12-dev:amd64", ["musl-dev:arm64"])),
            ([str(sysroot_lib / "libc.so")], "fails: no Debian package holds /usr/lib/aarch64-linux-musl/libc.so"),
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

    def test_what_a_release_must_carry(self):
        def checked(programs):
            """PROGRAMS: (file, its library, and the files beside the program
            in its tarball or zip)."""
            with tempfile.TemporaryDirectory() as directory:
                files = [{"name": name, "properties": [{"name": contents.NOTICES, "value": "NOTICES"}], "components": [{
                    "name": lib, "version": "1.2", "licenses": [{"expression": licence}], "properties": [
                        {"name": "compare-dates:source-required", "value": str(copyleft).lower()}]}]}
                    for name, (lib, licence, copyleft), _ in programs]
                Path(directory, "r.cdx.json").write_text(json.dumps({"components": files}))
                for name, _, beside in [program for program in programs if program[2]]:
                    (packed := Path(directory, name.split(".")[0])).mkdir()
                    for inside, text in beside.items():
                        (packed / inside).write_text(text)
                    shutil.make_archive(packed, "zip" if name.endswith(".zip") else "gztar", directory, packed.name)
                with contextlib.redirect_stdout(io.StringIO()) as said:
                    contents.check(directory)
            return said.getvalue()

        musl, glibc, gpl = ("musl", "MIT", False), ("glibc", "LGPL-2.1-or-later", False), ("glibc", "LGPL-2.1", True)
        notices = {"NOTICES": "\nmusl 1.2\n"}
        self.assert_table(checked, [
            ([[("a.deb", glibc, {}), ("b.tar.gz", musl, notices), ("c.zip", musl, notices)]],
             "the notices of 2 programs name all they contain: glibc 1.2 (LGPL-2.1-or-later), musl 1.2 (MIT)\n"),
            ([[("b.tar.gz", musl, {"NOTICES": "musl 1.1\n"})]], "fails: contain:\n  b.tar.gz: NOTICES does not name musl 1.2$"),
            ([[("b.tar.gz", gpl, {"NOTICES": "\nglibc 1.2\n"})]], "fails: contain:\n  b.tar.gz carries glibc 1.2, whose "
                                                                    "licence, LGPL-2.1, asks for its source to go with it$"),
            ([[("b.tar.gz", musl, {"README": "musl"})]], "fails: contain:\n  b.tar.gz holds no notices"),
            ([[("c.zip", musl, {"README": "musl"})]], "fails: contain:\n  c.zip holds no notices"),
        ])

    def test_the_notices_and_the_sbom_as_written(self):
        """Golden files: COMPARE_DATES_GOLDEN=write writes them anew, for review."""
        with tempfile.TemporaryDirectory() as directory, \
                mock.patch.dict(os.environ, {"DPKG_ROOT": str(FIXTURES / "machine")}), \
                mock.patch.object(contents, "distro", lambda: "debian-13"):
            work = Path(directory)
            facts = []
            for kind, file in (("static", "compare-dates-1.5.0-linux-arm64.tar.gz"), ("dynamic", "compare-dates_1.5.0_arm64.deb")):
                (work / f"{kind}.map").write_text((FIXTURES / f"{kind}-arm64.map").read_text().replace("@SYSROOT@", str(FIXTURES / "sysroot")))
                (work / "release").mkdir(exist_ok=True)
                (work / "release" / file).write_text(kind)
                facts.append(work / f"{kind}.json")
                static = kind == "static"
                contents.link(FIXTURES / "sysroot" if static else None, work / f"{kind}.map", file, "arm64", "1.5.0",
                              facts[-1], work / "THIRD-PARTY-NOTICES" if static else None)
            (work / "release/SHA256SUMS").write_text("")
            contents.sbom(work / "release/release.cdx.json", "1.5.0", "1765281600", work / "release", facts)
            for name in ("THIRD-PARTY-NOTICES", "release/release.cdx.json"):
                written = (work / name).read_text().replace(str(FIXTURES), "FIXTURES")
                if os.environ.get("COMPARE_DATES_GOLDEN") == "write":
                    (GOLDEN / Path(name).name).write_text(written)
                self.assertEqual(written, (GOLDEN / Path(name).name).read_text(), name)
