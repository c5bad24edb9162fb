"""Makes the release's files in dist/, each tested, and checks them: see packaging/release."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import archive
import buildinfo
import contents
from archive import TOP, fail
from debian.deb822 import Deb822

# The Debian release that builds the release.
SUITE = "trixie"
# git archive writes the commit here in the source tarball, which has no .git.
COMMIT = "$Format:%H$"


def output(*command, **options):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True, check=True, **options).stdout


# Runs COMMANDS one after the other, their output appended to LOG, until one fails.
def logged(log, *commands):
    with open(log, "a") as file:
        return all(subprocess.run(command, stdout=file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode == 0
                   for command in commands)


def tail(log, lines):
    return "\n".join(Path(log).read_text(errors="replace").splitlines()[-lines:])


def commit():
    if (TOP / ".git").exists():
        if output("git", "status", "--porcelain", "--untracked-files=no", cwd=TOP):
            fail("the work tree has changes that are not committed: a release is made of a commit")
        return output("git", "rev-parse", "HEAD", cwd=TOP).strip()
    if not re.fullmatch("[0-9a-f]{40}", COMMIT):
        fail("no commit: run it in a clone, or in an unpacked source tarball")
    return COMMIT


# The release made by this script again, with --here, in a fresh chroot. The
# set-up's log and the targets' logs go to a directory outside the work tree,
# which the chroot's copy of it may stand at, and the files beside them once
# all are made; they come back, whoever's they were inside, as the files of
# whoever runs this, to build/logs and dist/.
def in_chroot(given, use):
    archive.require("chroot", [])
    with tempfile.TemporaryDirectory(prefix="compare-dates-release.", dir=os.environ.get("TMPDIR", "/var/tmp")) as out:
        (Path(out) / "logs").mkdir()
        (Path(out) / "dist").mkdir()
        copies = ["--out", out]
        inner = ["packaging/release", "--here", *(["--skip-tests"] if given.skip_tests else []), *given.asked]
        if given.as_built:
            copies += ["--in", Path(given.as_built).parent]
            inner += ["--as-built", given.as_built]
        setup_log = shlex.quote(f"{out}/logs/setup.log")
        print(f"packaging/release: building in a fresh Debian {SUITE}; its set-up's log is build/logs/setup.log", flush=True)
        # Ctrl-C reaches the chroot as well, and SIGTERM is handed on to it:
        # either way it cleans up, and ends, before this does.
        signal.signal(signal.SIGINT, lambda *_: None)
        chroot = subprocess.Popen([TOP / "packaging/chroot", *copies, SUITE, f"""
            packaging/setup {use} >{setup_log} 2>&1 ||
                {{ echo 'packaging/release: the set-up failed; the end of build/logs/setup.log:'; tail -n 20 {setup_log}; exit 1; }}
            mkdir -p build && ln -s {shlex.quote(out)}/logs build/logs
            {shlex.join(map(str, inner))} && cp -a dist/. {shlex.quote(out)}/dist/"""])
        signal.signal(signal.SIGTERM, lambda *_: chroot.terminate())
        status = chroot.wait()
        shutil.copytree(Path(out) / "logs", TOP / "build/logs", dirs_exist_ok=True)
        if status:
            sys.exit(status)
        os.chmod(Path(out) / "dist", 0o755)
        shutil.move(Path(out) / "dist", TOP / "dist")


# Why a program that the build needs does not run, or None. A program for
# another machine, such as the loader of wine32:armhf that wine picks before
# wine64's, fails with "Exec format error".
def not_running(program):
    name = Path(program).name
    try:
        done = subprocess.run([program, "--version"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    except OSError as error:
        return f"{name} does not run: {error.strerror}"
    if done.returncode == 0:
        return None
    said = done.stdout + done.stderr
    found = re.search(r"(/[^ :]*): [^/]*Exec format error", said)
    if not found:
        return f"{name} does not run: {archive.first_line(said)}"
    package = subprocess.run(["dpkg", "-S", found[1]], capture_output=True, text=True).stdout.split(": ")[0]
    return f"{name}: {found[1]} is not a program for this machine" + (
        f" ({package} is installed)\n  As root: apt-get remove {package}" if package else "")


# What the tests of one program did, from CTest's lines for it.
def tests_of(log, program):
    lines = re.findall(rf"Test +#\d+: {program}:.*", Path(log).read_text(errors="replace"))
    return f"{sum(' Passed' in line for line in lines)} passed, {sum('***Skipped' in line for line in lines)} skipped"


# Each target's files, built, tested and packed by its preset, into PARTIAL:
# their rows of the table, and the facts of what their programs contain.
def build(given, made, partial):
    tested = not given.skip_tests
    logs = TOP / "build/logs"
    # Every target is configured before any is built, so that a compiler or an
    # emulator that does not run is found at once.
    for target in given.targets:
        log = logs / f"{target}.log"
        log.unlink(missing_ok=True)
        if not logged(log, ["cmake", "--preset", target, "--fresh", *([] if tested else ["-DBUILD_TESTING=OFF"])]):
            fail(f"{target} could not be configured; the end of build/logs/{target}.log:\n{tail(log, 20)}")
    programs = {shutil.which("lintian") or "lintian"} if tested else set()
    for target in given.targets:
        cache = (TOP / f"build/{target}/CMakeCache.txt").read_text()
        for variable in ("CMAKE_CXX_COMPILER", *(("CMAKE_CROSSCOMPILING_EMULATOR",) if tested else ())):
            programs.update(re.findall(rf"^{variable}:[A-Z]*=(.+)$", cache, re.M))
    broken = [why for why in map(not_running, sorted(programs)) if why]
    if broken:
        fail(f"{len(broken)} of the programs it needs do not run:\n" + "\n".join(broken))
    rows, facts = [], []
    for target in given.targets:
        log, started = logs / f"{target}.log", time.monotonic()
        print(f"{target:<8} ", end="", flush=True)
        steps = [["cmake", "--workflow", "--preset", target]] if tested else \
            [["cmake", "--build", "--preset", target], ["cpack", "--preset", target]]
        if not logged(log, *steps):
            print(f"FAILED; the end of build/logs/{target}.log:\n{tail(log, 40)}")
            sys.exit(1)
        for name, program in made["targets"][target]["files"].items():
            file = TOP / f"build/{target}/{name}"
            tags = archive.lintian(file) if tested and program == "dynamic" else []
            if tags:
                print(f"FAILED; lintian on {name}:", *tags, sep="\n")
                sys.exit(1)
            shutil.copy(file, partial)
            rows.append((name, tests_of(log, program) if tested else "not run"))
            facts += [path for path in [Path(f"{file}.contents.json")] if path.is_file()]
        print(f"{'built, tested and packed' if tested else 'built and packed'} in {time.monotonic() - started:.0f} s")
    return rows, facts


# The commit's files, which in a clone git archive gives and in an unpacked
# source tarball are the files around this script.
def source_tarball(partial, name, made):
    top = partial / "stage" / name.removesuffix(".tar.gz")
    top.parent.mkdir()
    if (TOP / ".git").exists():
        top.mkdir()
        subprocess.run(["git", "archive", "--format=tar", f"--output={top}.tar", "HEAD"], cwd=TOP, check=True)
        subprocess.run(["tar", "-xf", f"{top}.tar", "-C", top], check=True)
    else:
        archive.copy_tree(TOP, top)
    subprocess.run([TOP / "packaging/tarball", top, str(made["time"])], check=True)
    shutil.move(f"{top}.tar.gz", partial)
    shutil.rmtree(top.parent)


# The packages that shape the files are those their builds need, with all
# that those depend on: dpkg-genbuildinfo finds them, as it does for Debian's
# own builds, in a stand-in Debian source tree that names the build's
# packages as its build dependencies and an empty stand-in for the package of
# this machine.
def dpkg_buildinfo(partial, made):
    work = partial / "buildinfo"
    (work / "source/debian").mkdir(parents=True)
    shutil.copy(TOP / "packaging/changelog", work / "source/debian/changelog")
    deb = next(name for target in made["targets"].values() if target["kind"] == "native"
               for name, program in target["files"].items() if program == "dynamic")
    (work / deb).touch()
    (work / "source/debian/files").write_text(f"{deb} utils optional\n")
    needed = ", ".join(output(TOP / "packaging/setup", "--list", "verify").split())
    (work / "source/debian/control").write_text("\n".join(str(Deb822(stanza)) for stanza in (
        {"Source": "compare-dates", "Build-Depends": needed},
        {"Package": "compare-dates", "Architecture": "any", "Description": "-\n -"})))
    written = output("dpkg-genbuildinfo", "--build=any", "-O", cwd=work / "source")
    shutil.rmtree(work)
    return written


def here(given, made, built_from):
    archive.require("verify" if given.skip_tests else "release", given.asked, " (or build in a chroot without --here)")
    (TOP / "build/logs").mkdir(parents=True, exist_ok=True)
    partial = Path(tempfile.mkdtemp(prefix="dist.partial.", dir=TOP))
    try:
        # The musl of each Linux target's static program, fetched anew. Where
        # the archive lacks a version or an index fails, the sysroot says so,
        # and the release stops there.
        for target in given.targets:
            as_built = ["--as-built", given.as_built] if given.as_built else []
            if made["targets"][target]["kind"] in ("native", "cross") and subprocess.run(
                    [TOP / "packaging/sysroot", target, *as_built]).returncode:
                sys.exit(1)
        rows, facts = build(given, made, partial)
        tarball, buildinfo_name, sbom = made["targets"]["source"]["files"]
        source_tarball(partial, tarball, made)
        rows.append((tarball, "the commit's files"))
        (partial / buildinfo_name).write_text(
            buildinfo.write(dpkg_buildinfo(partial, made), made["version"], built_from, given.targets, facts))
        rows.append((buildinfo_name, f"{len(buildinfo.packages(partial / buildinfo_name))} packages"))
        contents.sbom(partial / sbom, made["version"], made["time"], partial, facts)
        rows.append((sbom, "what every file holds"))
        contents.check(partial)
        names = sorted(path.name for path in partial.iterdir())
        (partial / "SHA256SUMS").write_text("".join(f"{archive.sha256(partial / name)}  {name}\n" for name in names))
        partial.chmod(0o755)
        partial.rename(TOP / "dist")
    finally:
        shutil.rmtree(partial, ignore_errors=True)
    print(f"\n{'dist/':<42} {'bytes':>8}  tests")
    for name, tests in rows + [("SHA256SUMS", "")]:
        print(f"{name:<42} {(TOP / 'dist' / name).stat().st_size:>8}  {tests}".rstrip())


def release(given, made):
    if given.files:
        for target in given.asked or made["targets"]:
            for name in made["targets"][target]["files"]:
                print(target, made["targets"][target]["kind"], name)
        return
    if given.copy:
        return archive.copy_tree(TOP, given.copy)
    if given.lintian:
        sys.exit("\n".join(tag for deb in given.lintian for tag in archive.lintian(deb)) or None)
    os.chdir(TOP)
    given.targets = [t for t in given.asked or made["targets"] if t != "source"]
    # No dist/ is left from an earlier run, whatever this run does.
    shutil.rmtree(TOP / "dist", ignore_errors=True)
    built_from = commit()
    if given.here:
        here(given, made, built_from)
    else:
        in_chroot(given, "verify" if given.skip_tests else "release")
