"""What the release's scripts share: an apt of their own over Debian's
archives, through libapt itself (python3-apt), and the reading of Debian's
formats through python3-debian.

The apt has its own sources, lists, cache and state, so that what it fetches
leaves the machine's apt as it was, and what the machine has installed (of
its own architecture) plays no part in what it finds for another. Its
sources are the machine's own, of the machine's release, or those that
COMPARE_DATES_MIRROR gives, as mmdebstrap takes its mirror: a URI, a line of
sources.list, or a file of them."""

import email.utils
import hashlib
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import apt.progress.base
import apt_pkg
from aptsources.sourceslist import SourceEntry
from debian.changelog import Changelog
from debian.deb822 import BuildInfo, Deb822
from debian.debian_support import Version

TOP = Path(__file__).resolve().parent.parent
MIRROR = "COMPARE_DATES_MIRROR"
# The buildinfo's field that names each .deb of the cross targets' sysroots.
SYSROOT_FIELD = "Sysroot-Packages"
SBOM_SUFFIX = ".cdx.json"
# What packaging/sysroot fetched and why, in the sysroot.
SYSROOT_RECORD = "sysroot.json"


def fail(message, status=1):
    print(f"packaging/{Path(sys.argv[0]).name}: {message}", file=sys.stderr)
    sys.exit(status)


# Runs a command's FUNCTION on its arguments. A failure of apt, of a command
# or of a file ends in one line that says what failed, not in a traceback.
# Like any other command, it ends at once when the reader of its output has
# gone.
def main(function):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        function(sys.argv[1:])
    except Unfetched as error:
        fail(str(error))
    except apt_pkg.Error as error:
        fail(f"apt: {first_line(str(error))}: check the archive that the apt sources or {MIRROR} name")
    except subprocess.CalledProcessError as error:
        said = str(error.stderr or "").strip().splitlines()[-1:]
        fail(f"{' '.join(map(str, error.cmd))} failed with status {error.returncode}" + "".join(f": {s}" for s in said))
    except OSError as error:
        fail(f"{error.filename or 'a file'}: {error.strerror}")
    except Exception as error:  # noqa: BLE001 a file that is not what it should be, as python3-debian finds it
        fail(f"{type(error).__name__}: {first_line(str(error))}")


def first_line(text):
    return text.strip().split("\n")[0]


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def os_release():
    return platform.freedesktop_os_release()


def codename():
    return os_release()["VERSION_CODENAME"]


def newest(versions):
    return max(versions, key=Version)


def as_named(package, wanted, available, named_by):
    """The version of PACKAGE to take: WANTED, which NAMED_BY names, where
    the AVAILABLE versions have it (or none are known), else the newest of
    them; and what to say where that is not the one named."""
    if wanted in available or not available:
        return wanted, None
    taken = newest(available)
    return taken, wanted and f"{package} {wanted}, which {named_by} names, is not in the archive: taking {taken}"


def buildinfo(path):
    with open(path) as file:
        return BuildInfo(file)


def sysroot_packages(path):
    """("package:arch", version, "sha256:DIGEST") of each .deb of a sysroot
    that the buildinfo PATH names, as a program's contents name it."""
    return [tuple(line.split()) for line in buildinfo(path).get(SYSROOT_FIELD, "").splitlines() if line.strip()]


# --- The release's record ----------------------------------------------------

# {file: the program it ships (static, dynamic, windows) or None} of the
# files that TARGET, of KIND, adds to a release.
def release_files(target, kind, version):
    if kind == "source":
        return dict.fromkeys([f"compare-dates-{version}.tar.gz", f"compare-dates-{version}.buildinfo",
                              f"compare-dates-{version}{SBOM_SUFFIX}"])
    if kind == "windows":
        return {f"compare-dates-{version}-win64.zip": "windows"}
    return {f"compare-dates_{version}_{target}.deb": "dynamic", f"compare-dates-{version}-linux-{target}.tar.gz": "static"}


# The release's record, made once and read by every step: the version and
# the time of the changelog's latest entry, and each target with its kind
# (native, cross, windows, or source for the release's own files) and its
# files. packaging/setup, which every use needs before Python's libraries are
# installed, says which the targets are and of which kind.
def record():
    with open(TOP / "packaging/changelog") as file:
        latest = Changelog(file, max_blocks=1)
    version = str(latest.version)
    listed = subprocess.run([TOP / "packaging/setup", "--targets"], capture_output=True, text=True, check=True).stdout
    kinds = dict(line.split() for line in listed.splitlines()) | {"source": "source"}
    return {"version": version, "time": email.utils.mktime_tz(email.utils.parsedate_tz(latest.date)),
            "targets": {target: {"kind": kind, "files": release_files(target, kind, version)}
                        for target, kind in kinds.items()}}


# What USE needs is installed, and for a chroot, it can be had here.
def require(use, targets, instead="", status=1):
    refused = use == "chroot" and subprocess.run([TOP / "packaging/chroot", "--check"], capture_output=True, text=True).stdout
    if refused:
        fail(refused.strip(), status)
    missing = subprocess.run([TOP / "packaging/setup", "--missing", use, *targets], capture_output=True, text=True,
                             check=True).stdout.split()
    if missing:
        fail(f"it needs Debian packages that are not installed: {' '.join(missing)}. As root: packaging/setup {use}{instead}",
             status)


# A copy of the commit at TOP: in a clone, a clone; in an unpacked source
# tarball, its files but what the builds and releases made.
def copy_tree(top, destination):
    if (Path(top) / ".git").exists():
        subprocess.run(["git", "clone", "-q", top, destination], check=True)
    else:
        made = re.compile(r"build|dist|dist\.partial\..*")
        shutil.copytree(top, destination, symlinks=True,
                        ignore=lambda directory, names: [n for n in names if Path(directory) == Path(top) and made.fullmatch(n)])


# What lintian says of a package, but that it runs as root, which is no tag.
def lintian(deb):
    said = subprocess.run(["lintian", "--pedantic", "--display-info", deb], capture_output=True, text=True)
    return [line for line in (said.stdout + said.stderr).splitlines()
            if line != "running with root privileges is not recommended!"]


def source_entries(etc=Path("/etc/apt")):
    """The entries of the archives: one-line entries and deb822 stanzas,
    each with the options it has, signed-by among them. Without
    COMPARE_DATES_MIRROR, they are the machine's of its release and its
    -updates and -security suites."""
    mirror = os.environ.get(MIRROR, "")
    release = codename()
    if mirror.startswith("/") and not Path(mirror).is_file():
        fail(f"{MIRROR} names no file: {mirror}")
    if mirror and not Path(mirror).is_file():
        return [mirror if mirror.split()[0] == "deb" else f"deb {mirror} {release} main"], []
    if mirror:
        files = [Path(mirror)]
    else:
        files = [etc / "sources.list", *sorted((etc / "sources.list.d").glob("*"))]

    def ours(suite):
        return bool(mirror) or suite == release or suite.startswith(release + "-")

    lines, stanzas = [], []
    for path in files:
        if not path.is_file():
            continue
        if path.suffix == ".sources":
            for stanza in Deb822.iter_paragraphs(path.read_text()):
                suites = [suite for suite in stanza.get("Suites", "").split() if ours(suite)]
                if "deb" in stanza.get("Types", "").split() and suites and stanza.get("Enabled", "yes") != "no":
                    stanza["Types"], stanza["Suites"] = "deb", " ".join(suites)
                    stanzas.append(stanza)
        elif path.suffix == ".list" or mirror:
            for line in path.read_text().splitlines():
                entry = SourceEntry(line)
                if entry.type == "deb" and not entry.disabled and ours(entry.dist):
                    lines.append(line.strip())
    if not lines and not stanzas:
        fail(f"{mirror} names no archive" if mirror else f"the machine's apt sources name no archive of {release}")
    return lines, stanzas


class Failures(apt.progress.base.AcquireProgress):
    """What apt could not fetch, each with its own error. An item that
    failed where apt has another way, such as InRelease where Release and
    Release.gpg stand, is done or idle, as apt-get shows it "Ign"."""

    def __init__(self):
        super().__init__()
        self.failed = []

    def fail(self, item):
        if item.owner.status not in (item.owner.STAT_IDLE, item.owner.STAT_DONE):
            self.failed.append(f"{item.description} ({first_line(item.owner.error_text)})")


class Archive:
    """An apt whose every file lies in the directory STATE, over the
    archives' entries, its indexes fetched anew, that knows ARCHITECTURE
    alone and nothing installed. The indexes are signed, and a clock set far
    ahead, as reprotest sets it, must not stop it for indexes past their
    date: the versions it is asked for are exact."""

    def __init__(self, state, architecture):
        state, self.architecture = Path(state), architecture
        lines, stanzas = source_entries()
        for directory in ("sources.list.d", "preferences.d", "lists/partial"):
            (state / directory).mkdir(parents=True)
        (state / "sources.list").write_text("".join(line + "\n" for line in lines))
        (state / "sources.list.d/archive.sources").write_text("\n".join(str(stanza) for stanza in stanzas))
        (state / "status").touch()
        apt_pkg.init_config()
        settings = {
            "Dir::Etc::SourceList": state / "sources.list", "Dir::Etc::SourceParts": state / "sources.list.d",
            "Dir::State::status": state / "status", "APT::Architecture": architecture,
            "Dir::Etc::Preferences": "/dev/null", "Dir::Etc::PreferencesParts": state / "preferences.d",
            "Dir::State::Lists": state / "lists", "Dir::Cache": state / "cache",
            "Dir::Cache::pkgcache": "", "Dir::Cache::srcpkgcache": "",
            "APT::Sandbox::User": "root", "Acquire::Check-Valid-Until": "false", "Acquire::Languages": "none",
        }
        apt_pkg.config.clear("APT::Architectures")
        apt_pkg.config.set("APT::Architectures::", architecture)
        for key, value in settings.items():
            apt_pkg.config.set(key, str(value))
        apt_pkg.init_system()
        self.sources = apt_pkg.SourceList()
        self.sources.read_main_list()
        progress = Failures()
        try:
            apt_pkg.Cache(None).update(progress, self.sources)
        except apt_pkg.Error as error:
            # A failure that names no index is the machine's, and ends the run.
            if not progress.failed:
                fail(f"the archives' indexes could not be fetched: {error}")
        self.failed = progress.failed
        self.cache = apt_pkg.Cache(None)

    def versions(self, package):
        """The versions of PACKAGE that the indexes name."""
        return {version.ver_str for version in self.cache[package].version_list} if package in self.cache else set()

    def binaries(self, wanted):
        """(what, path, URI, hashes, size) of the .deb of each package at the
        version WANTED names, as its index gives them."""
        records = apt_pkg.PackageRecords(self.cache)
        files = []
        for package, version in sorted(wanted.items()):
            found = [v for v in self.cache[package].version_list if v.ver_str == version] if package in self.cache else []
            if not found:
                fail(f"no index names {package} {version}")
            records.lookup(found[0].file_list[0])
            index = self.sources.find_index(found[0].file_list[0][0])
            files.append((f"{package}:{self.architecture} {version}", records.filename, index.archive_uri(records.filename),
                          records.hashes, found[0].size))
        return files

class Unfetched(Exception):
    """A file that the archive's index lists and that could not be fetched."""


def fetch(files, directory):
    """Fetches FILES, as Archive gives them, into DIRECTORY, each checked
    against the hashes of the signed index that lists it, and returns their
    paths there; where one cannot be fetched, it leaves none and raises
    Unfetched. Each is a copy, as apt links to a file that a file: URI names."""
    staging = Path(directory, ".fetching")
    staging.mkdir(parents=True, exist_ok=True)
    try:
        fetcher = apt_pkg.Acquire(apt.progress.base.AcquireProgress())
        items = [(what, path, apt_pkg.AcquireFile(fetcher, uri, hash=hashes, size=size, destdir=str(staging)))
                 for what, path, uri, hashes, size in files]
        fetcher.run()
        for what, path, item in items:
            # A file missing, or another than the index lists: as a mirror has
            # in the middle of a sync.
            if item.status != item.STAT_DONE:
                raise Unfetched(f"the mirror does not have {path}, {what}, as its own index lists it "
                                f"({first_line(item.error_text)}): another mirror ({MIRROR}) or a later try may have it")
        fetched = [Path(directory, Path(path).name) for _, path, _ in items]
        for (_, _, item), path in zip(items, fetched):
            shutil.copyfile(item.destfile, path)
        return fetched
    finally:
        shutil.rmtree(staging)
