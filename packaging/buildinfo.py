"""The release's buildinfo, written and read as Debian's own: see packaging/buildinfo."""

import json
import os
import subprocess
import sys
from pathlib import Path

import apt_pkg
import archive
from debian.deb822 import Deb822


def needed(buildinfo):
    """{package: version} that the build needed."""
    return {relation[0]["name"]: relation[0]["version"][1]
            for relation in archive.buildinfo(buildinfo).relations["installed-build-depends"]}


def packages(buildinfo):
    """{package: version} that the build needed, and {package:arch: version}
    of the sysroots' .debs."""
    return needed(buildinfo) | {package: version for package, version, _ in archive.sysroot_packages(buildinfo)}


def write(dpkg_buildinfo, version, commit, targets, facts):
    """The release's buildinfo: that of dpkg-genbuildinfo, DPKG_BUILDINFO,
    with the release's version and commit, this machine's Debian release,
    the TARGETS, and the sysroots' .debs that the FACTS of the programs
    name. A release of the source alone has no Targets field, as Debian's
    formats have no empty ones."""
    built = Deb822(dpkg_buildinfo)
    release = archive.os_release()
    point_release = Path("/etc/debian_version").read_text().strip()
    written = Deb822()
    for field, value in [("Format", "1.0"), ("Source", "compare-dates"), ("Version", version), ("Commit", commit),
                         ("Build-Release", f"{release['NAME']} {point_release} ({release['VERSION_CODENAME']})"),
                         *((field, built[field]) for field in ("Build-Origin", "Build-Architecture",
                                                              "Installed-Build-Depends")),
                         ("Targets", " ".join(targets))]:
        if value:
            written[field] = value
    debs = dict.fromkeys(deb for path in facts for deb in json.loads(Path(path).read_text()).get("sysroot", {}).get("debs", []))
    if debs:
        written[archive.SYSROOT_FIELD] = "\n".join(["", *(f" {deb}" for deb in debs)])
    return written.dump()


def install(buildinfo):
    apt_pkg.init()
    cache = apt_pkg.Cache(None)
    wanted, others = [], 0
    for package, version in sorted(needed(buildinfo).items()):
        available = {v.ver_str for v in cache[package].version_list} if package in cache else set()
        taken, note = archive.as_named(package, version, available, Path(buildinfo).name)
        if note:
            print(f"packaging/buildinfo: {note}", file=sys.stderr)
        wanted.append(f"{package}={taken}")
        others += bool(note)
    done = subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", "--allow-downgrades", *wanted],
                          capture_output=True, text=True, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    if done.returncode:
        said = [line for line in done.stderr.splitlines() if line.startswith("E:")] or done.stderr.splitlines()[-1:]
        archive.fail(f"apt-get could not install the packages of {buildinfo}: {' '.join(said)}")
    print(f"packaging/buildinfo: installed the {len(wanted)} packages of {Path(buildinfo).name}, "
          f"{others} of them at another version")
