"""musl for one architecture, unpacked from Debian's archive: see packaging/sysroot."""

import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import archive
from archive import fail
from debian.deb822 import Deb822
from debian.debfile import DebFile

PACKAGE = "musl-dev"


def choose(architecture, available, failed, wanted=None, named_by=None):
    """The version of musl-dev to fetch, the one WANTED or the newest, and
    what to say of it. An index that failed may hide either."""
    if failed and wanted not in available:
        fail(f"{architecture}: {PACKAGE}'s newest version cannot be known, as these indexes failed: {'; '.join(failed)}")
    if not available:
        fail(f"{architecture}: Debian {archive.codename()}'s archive has no {PACKAGE} for {architecture}, whose static "
             "program links against it: build it on a Debian release that has")
    version, note = archive.as_named(PACKAGE, wanted, available, named_by)
    return version, note and f"{architecture}: {note}"


def as_built(buildinfo, architecture):
    """(version, sha256) of the .deb that a buildinfo names for ARCHITECTURE."""
    for package, version, digest in archive.sysroot_packages(buildinfo):
        if package == f"{PACKAGE}:{architecture}":
            return version, digest.removeprefix("sha256:")
    fail(f"{buildinfo} names no {PACKAGE} for {architecture}")


def unpack(deb, root, architecture):
    """Unpacks the .deb into ROOT, with the database that dpkg-query reads
    there."""
    database = root / "var/lib/dpkg"
    (database / "info").mkdir(parents=True)
    (database / "info/format").write_text("1\n")
    (database / "arch").write_text(architecture + "\n")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    package = DebFile(deb)
    control = package.debcontrol()
    stanza = Deb822({"Package": control["Package"], "Status": "install ok installed"})
    stanza.update(control)
    (database / "status").write_text(str(stanza))
    # dpkg names the list of a package that each architecture may have
    # installed beside the others' after the package and its architecture.
    listed = control["Package"] + (f":{control['Architecture']}" if control.get("Multi-Arch") == "same" else "")
    paths = ["/." if member == "." else member[1:] for member in package.data.tgz().getnames()]
    (database / "info" / f"{listed}.list").write_text("\n".join(paths) + "\n")


def make(architecture, directory, buildinfo=None):
    directory = Path(directory).resolve()
    wanted, digest = as_built(buildinfo, architecture) if buildinfo else (None, None)
    with tempfile.TemporaryDirectory() as state:
        apt = archive.Archive(state, architecture)
        for index in apt.failed:
            print(f"packaging/sysroot: {architecture}: an index failed to download: {index}", file=sys.stderr)
        version, note = choose(architecture, apt.versions(PACKAGE), apt.failed, wanted, buildinfo)
        if note:
            print(f"packaging/sysroot: {note}", file=sys.stderr)
        [deb] = archive.fetch(apt.binaries({PACKAGE: version}), Path(state, "debs"))
        if version == wanted and archive.sha256(deb) != digest:
            fail(f"{architecture}: {PACKAGE} {version} in the archive is not the one that {buildinfo} names")
        partial = directory.with_name(directory.name + ".partial")
        shutil.rmtree(partial, ignore_errors=True)
        unpack(deb, partial, architecture)
        record = {"architecture": architecture, "packages": [{"package": PACKAGE, "version": version,
                                                              "sha256": archive.sha256(deb)}]}
        (partial / archive.SYSROOT_RECORD).write_text(json.dumps(record, indent=2, sort_keys=True) + "\n")
        shutil.rmtree(directory, ignore_errors=True)
        partial.rename(directory)
    print(f"packaging/sysroot: {architecture}: {PACKAGE} {version} in {directory}", file=sys.stderr)
