"""Checks a download against the source it was made from: see packaging/verify."""

import filecmp
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import archive
from archive import TOP, fail
from buildinfo import packages as buildinfo_of


# The names of DIR's files, once their sums are right.
def checked(download):
    if not (download / "SHA256SUMS").is_file():
        fail(f"{download} has no SHA256SUMS", 2)
    names = sorted(name for name in os.listdir(download) if name != "SHA256SUMS")
    if not names:
        fail(f"{download} holds no file of a release", 2)
    sums = {name.removeprefix("*"): digest
            for digest, name in (line.split(maxsplit=1) for line in (download / "SHA256SUMS").read_text().splitlines())}
    for name in names:
        if name not in sums:
            fail(f"{name} is not in {download}/SHA256SUMS", 2)
    damaged = [name for name in names if archive.sha256(download / name) != sums[name]]
    if damaged:
        fail("these files are damaged: download them again: " + ", ".join(damaged))
    return names


def in_chroot(download, buildinfo):
    archive.require("chroot", [], status=2)
    if not buildinfo.is_file():
        fail(f"{download} has no buildinfo, which says what to rebuild with: put it beside the files, "
             "or rebuild here with --here", 2)
    # The release's name, its point release, and its code name in parentheses.
    suite = archive.buildinfo(buildinfo).get("Build-Release", "").rpartition("(")[2].rstrip(")")
    os.execv(TOP / "packaging/chroot", ["packaging/chroot", "--in", download, suite,
                                        f"packaging/setup --as-built '{buildinfo}' && packaging/verify --here '{download}'"])


# The targets that make the files NAMES. The SBOM speaks of every file of the
# release, and a file that no target makes may come of any: with either, all
# the release's targets are rebuilt, those that the buildinfo names, or
# without it every one.
def targets_of(names, made, buildinfo):
    target_of = {name: target for target, entry in made["targets"].items() for name in entry["files"]}
    if all(name in target_of and not name.endswith(archive.SBOM_SUFFIX) for name in names):
        return sorted({target_of[name] for name in names}, key=list(made["targets"]).index)
    if buildinfo.is_file():
        return archive.buildinfo(buildinfo).get("Targets", "").split()
    return [target for target in made["targets"] if target != "source"]


# The release's files made anew in WORK, from the source tarball of this
# clone's commit, unpacked, and with the musl-dev .debs that the
# buildinfo names.
def rebuilt(names, made, commit, buildinfo, work):
    print(f"rebuilding the {len(names)} files from the source of commit {commit} (its log is {work}/log until it ends)",
          flush=True)
    archive.copy_tree(TOP, work / "clone")
    tarball = list(made["targets"]["source"]["files"])[0]
    top = work / tarball.removesuffix(".tar.gz")
    with open(work / "log", "w") as log:
        for command in ([work / "clone/packaging/release", "--here", "--skip-tests", "source"],
                        ["tar", "-xzf", work / "clone/dist" / tarball, "-C", work],
                        [top / "packaging/release", "--here", *(["--as-built", buildinfo] if buildinfo.is_file() else []),
                         "--skip-tests", *targets_of(names, made, buildinfo)]):
            if subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode:
                print((work / "log").read_text(errors="replace"), end="")
                sys.exit(2)
    return top / "dist"


def here(download, names, made, commit, buildinfo):
    with tempfile.TemporaryDirectory() as work:
        dist = rebuilt(names, made, commit, buildinfo, Path(work))
        differing = 0
        for name in names:
            same = (dist / name).is_file() and filecmp.cmp(dist / name, download / name, shallow=False)
            print(f"{'same' if same else 'differs':<8} {name}")
            differing += not same
        if not differing:
            return
        # The build tools are the likely cause, when their versions here are
        # not those the release was built with.
        if not buildinfo.is_file():
            print(f"{differing} of {len(names)} files differ; with {buildinfo.name} in {download}, "
                  "the packages whose version differs would be listed")
            sys.exit(1)
        released, rebuilt_with = buildinfo_of(buildinfo), buildinfo_of(dist / buildinfo.name)
    print(f"{differing} of {len(names)} files differ. Build packages whose version here is not the release's:")
    lines = [f"  {package}: {rebuilt_with[package]} here, not used by the release" if package not in released
             else f"  {package}: {released[package]} in the release, not installed here" if package not in rebuilt_with
             else f"  {package}: {released[package]} in the release, {rebuilt_with[package]} here"
             for package in sorted(released.keys() | rebuilt_with.keys())
             if released.get(package) != rebuilt_with.get(package)]
    print("\n".join(lines or ["  none: every package is at the release's version"]))
    sys.exit(1)


def verify(download, here_only):
    os.chdir(TOP)
    names = checked(download)
    if not (TOP / ".git").exists():
        fail("run it in a clone of the repository, at the release's commit", 2)
    made = archive.record()
    buildinfo = download / list(made["targets"]["source"]["files"])[1]
    # The rebuild is of this clone's commit, which must be the one that the
    # buildinfo names.
    commit = subprocess.run(["git", "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
    built_from = archive.buildinfo(buildinfo).get("Commit") if buildinfo.is_file() else commit
    if built_from != commit:
        fail(f"{download} was made from commit {built_from}, this clone is at {commit}: git checkout {built_from}", 2)
    if here_only:
        here(download, names, made, commit, buildinfo)
    else:
        in_chroot(download, buildinfo)
