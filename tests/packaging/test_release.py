"""packaging/release and packaging/verify, and the shell scripts around them
(setup, chroot, check, and what CI takes from the README and
CONTRIBUTING.md), as people and CI run them: their arguments, and their
steps with stand-ins for the programs that they run."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

# The harness puts the release's modules on the path.
from harness import FIXTURES, TOP, Tables, run
import archive  # noqa: E402


class Arguments(Tables):
    def test_arguments(self):
        """Wrong arguments get the usage on standard error, status 2, and nothing else; a failure, one line."""
        def outcome(*command):
            done = run(*command)
            said = done.stderr.strip().splitlines()
            if (done.returncode, done.stdout, "usage:" in done.stderr) == (2, "", True):
                return "usage"
            return done.returncode, done.stdout or (said[0] if len(said) == 1 else done.stderr)

        buildinfo = FIXTURES / "sysroots.buildinfo"
        usage = ("packaging/sysroot; packaging/sysroot arm64 dir more; packaging/sysroot arm64 --as-built; "
                 f"packaging/sysroot arm64 --as-built {buildinfo} --existing; packaging/contents; "
                 "packaging/contents link a.map; packaging/contents sbom out 1.4.2 0; packaging/contents check; "
                 f"packaging/contents copy; packaging/buildinfo field {buildinfo}; packaging/setup; "
                 "packaging/setup everything; packaging/setup build amd64; packaging/setup --list; packaging/setup --missing; "
                 "packaging/setup --list release mips; packaging/setup --list everything; packaging/setup --targets amd64; packaging/setup --as-built; "
                 "packaging/release --quickly; packaging/release mips; "
                 "packaging/verify; "
                 f"packaging/verify --here {FIXTURES}/no-such-directory; packaging/chroot; packaging/chroot --in; "
                 "packaging/chroot sid; packaging/tarball directory; .ci/on-debian; .ci/on-debian trixie dist more")
        self.assert_table(outcome, [(command.split(), "usage") for command in usage.split("; ")] + [
            # The changelog alone says which version this is: the manual page, say, is given it by the build.
            (["git", "grep", "-lE", r"compare-dates[ _(-]+v?[0-9]+\.[0-9]+\.[0-9]", "--", ":!tests", ":!packaging/changelog"],
             (1, "")),
            (["packaging/sysroot", "--help"], (0, run("packaging/sysroot", "-h").stdout)),
            (["packaging/setup", "--targets"], (0, "amd64 native\narm64 cross\narmhf cross\ni386 cross\nppc64el cross\n"
                                                   "s390x cross\nriscv64 cross\nwindows windows\n")),
            (["packaging/release", "--files", "windows", "source"], (0, "windows windows compare-dates-1.6.0-win64.zip\n"
             "source source compare-dates-1.6.0.tar.gz\nsource source compare-dates-1.6.0.buildinfo\n"
             "source source compare-dates-1.6.0.cdx.json\n")),
            # No traceback: a file, dpkg or apt that fails says so in one line.
            (["packaging/buildinfo", "install", "/nonexistent"], (1, "packaging/buildinfo: /nonexistent: No such file or "
                                                                     "directory")),
            (["packaging/sysroot", "arm64", "/nonexistent/sysroot", "--as-built", "/nonexistent"],
             (1, "packaging/sysroot: /nonexistent: No such file or directory")),
            (["packaging/contents", "link", "/nonexistent.map", "f", "amd64", "1", "facts"],
             (1, "packaging/contents: /nonexistent.map: No such file or directory")),
        ])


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
            debs=$([[ $name != *.tar.gz ]] || echo ', "sysroot": {"debs": ["musl-dev:'$target' 1.2.5-3 sha256:0"]}')
            echo '{"file": "'$name'", "target": "'$target'", "static": '$([[ $name == *.tar.gz ]] && echo true || echo false)\\
                ', "components": []'"$debs}" >"build/$target/$name.contents.json"
        done <"build/$3/files\"""",
    "cpack": 'echo "cpack $*" >>"$STANDIN_LOG"',
    "lintian": 'echo "lintian $*" >>"$STANDIN_LOG"; [[ -z ${STANDIN_LINTIAN:-} ]] || echo "$STANDIN_LINTIAN"',
    "dpkg-query": """[[ $1 == -W ]] || exec /usr/bin/dpkg-query "$@"
        for p in "${@:3}"; do [[ " ${STANDIN_MISSING:-} " == *" $p "* ]] || echo "$p install ok installed"; done""",
    "apt-get": 'echo "apt-get $*" >>"$STANDIN_LOG"; [[ $* != *${STANDIN_APT_FAILS:-no call}* ]] || '
               '{ printf "Reading package lists...\\nE: Unable to fetch\\n" >&2; exit 100; }',
    # This machine's dpkg, which its archive has, and a make that no archive has.
    "dpkg-genbuildinfo": "printf 'Build-Origin: Debian\\nBuild-Architecture: amd64\\nInstalled-Build-Depends:\\n dpkg (= %s),"
                         "\\n make (= 0~gone)\\n' $(/usr/bin/dpkg-query -W -f '${Version}' dpkg)",
    "loader": 'echo "/nonexistent/ld.so: cannot execute binary file: Exec format error" >&2; exit 126',
    # Its hooks, special or not, run in a directory of its own.
    "mmdebstrap": """echo mmdebstrap $(printf '%s\\n' "$@" | grep -v ^--customize-hook=) >>"$STANDIN_LOG"
        root=$(mktemp -d) && mkdir -p "$root"/{proc,sys,dev,root}
        for hook; do
            read -r verb from to <<<"${hook#--customize-hook=}"
            case $hook in
                --customize-hook=sync-in*) cp -a "$from/." "$root$to" ;;
                --customize-hook=copy-in*) cp -a "$from" "$root$to" ;;
                --customize-hook=sync-out*) cp -a "$root$from/." "$to" ;;
                --customize-hook=copy-out*) cp -a "$root$from" "$to" ;;
                --customize-hook=*) sh -c "${hook#*=}" exec "$root" ;;
            esac
        done; rm -rf "$root\"""",
    # What a chroot would see at /root/compare-dates stands in the root's copy.
    "chroot": 'root=$1; shift; command=${!#}; exec "${@:1:$#-1}" "${command/\\/root/$root/root}"',
    # In a copy of the top: the chroot, run in a clone, where packaging/contents
    # stands in for itself, and the sysroot.
    "packaging/chroot": f"""[[ $1 != --check ]] || {{ [[ -z ${{STANDIN_NO_NAMESPACES:-}} ]] || exec {TOP}/packaging/chroot --check; exit; }}
        echo "chroot $*" >>"$STANDIN_LOG"; [[ -z ${{STANDIN_DRY:-}} ]] || exit 0
        while [[ $1 == --in || $1 == --out ]]; do shift 2; done
        git clone -q "$(dirname "$0")/.." "$STANDIN_LOG.chroot" && cd "$STANDIN_LOG.chroot" && exec bash -c "$2\"""",
    "packaging/sysroot": 'echo "sysroot $*" >>"$STANDIN_LOG"; [[ $1 != "${STANDIN_NO_MUSL:-}" ]] || '
                         '{ echo "packaging/sysroot: $1: no musl-dev" >&2; exit 1; }',
    "getsubids": '[[ -z ${STANDIN_SUBIDS:-} ]] || { echo "0: $1 100000 65536"; exit 0; }; exec /usr/bin/getsubids "$@"',
    # A kernel that refuses namespaces, as in a plain chroot or a container without privileges.
    "unshare": """[[ -z ${STANDIN_NO_NAMESPACES:-} ]] || {
            echo "unshare: cannot change root filesystem propagation: Invalid argument" >&2; exit 1; }
        exec /usr/bin/unshare "$@\"""",
}
# Where the kernel refuses namespaces, the rows that need them are skipped.
REFUSED = run("unshare", "--mount", "--pid", "--fork", "true").stderr.strip()
IN_TOP = ["CMakePresets.json", ".gitattributes", "README.md", "CONTRIBUTING.md", ".ci/common.bash", ".ci/on-debian",
          *(f"packaging/{name}" for name in ("release", "release.py", "verify", "verify.py", "archive.py", "buildinfo",
                                             "buildinfo.py", "contents", "contents.py", "setup", "tarball", "check",
                                             "modes.cmake", "changelog"))]
V = "1.6.0"
DEB, TARBALL, ZIP = f"compare-dates_{V}_amd64.deb", f"compare-dates-{V}-linux-amd64.tar.gz", f"compare-dates-{V}-win64.zip"
SOURCE, BUILDINFO, SBOM = f"compare-dates-{V}.tar.gz", f"compare-dates-{V}.buildinfo", f"compare-dates-{V}.cdx.json"
ARM_DEB, ARM_TARBALL = f"compare-dates_{V}_arm64.deb", f"compare-dates-{V}-linux-arm64.tar.gz"
ARM = sorted([ARM_DEB, ARM_TARBALL, SOURCE, BUILDINFO, SBOM, "SHA256SUMS"])
# What a failed run leaves: nothing, though an earlier run left a dist/.
STALE, NOTHING = {"prepare": "mkdir dist"}, {"dist": None, "partial": []}
MADE, SUMS = "cp -r ../made dir && cd dir && ", " && sha256sum -- * | grep -v SHA256SUMS >SHA256SUMS"
NOBODY = "setpriv --reuid=65534 --regid=65534 --clear-groups "
REFUSING = {"STANDIN_SUBIDS": "1", "STANDIN_NO_NAMESPACES": "1"}
REFUSAL = r"\A\S+ this system refuses a mount and a process namespace of its own \([^\n]+\n\Z"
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

        rows = [row for row in rows if os.geteuid() == 0 or not row[0].startswith("as root")]
        for row in [row for row in rows if REFUSED and row[0].startswith("as root, in namespaces:")]:
            with self.subTest(row[0]):
                self.skipTest(f"this system refuses namespaces: {REFUSED}")
        rows = [row for row in rows if not (REFUSED and row[0].startswith("as root, in namespaces:"))]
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
             rf"not run\n{TARBALL} +\d+  not run\n{ZIP} +\d+  not run\n{SOURCE} +\d+  the commit's files\n{BUILDINFO} +\d+  3 "
             rf"packages\n{SBOM} +\d+  what every file holds\nSHA256SUMS +\d+\n\Z",
             {"dist": sorted([DEB, TARBALL, ZIP, SOURCE, BUILDINFO, SBOM, "SHA256SUMS"]), "sums": "", "partial": [],
              "buildinfo": r"^Targets: amd64 windows\nSysroot-Packages:\n musl-dev:amd64 1.2.5-3 sha256:0\n\Z", "calls": r"\Asysroot amd64\ncmake --preset amd64 --fresh -DBUILD_TESTING=OFF\n"
              r"cmake --preset windows --fresh -DBUILD_TESTING=OFF\ncmake --build --preset amd64\ncpack --preset amd64\n"
              r"cmake --build --preset windows\ncpack --preset windows\n\Z"}),
            ("tested, a cross target", [*here, "arm64"], STALE, 0, rf"^arm64    built, tested and packed in \d+ s\n.*^{ARM_DEB}"
             rf" +\d+  1 passed, 0 skipped\n{ARM_TARBALL} +\d+  1 passed, 1 skipped\n",
             {"dist": ARM, "buildinfo": r"^Targets: arm64\nSysroot-Packages:\n musl-dev:arm64 1.2.5-3 sha256:0\n\Z",
              "calls": r"\Asysroot arm64\ncmake --preset arm64 --fresh\nlintian --version\ncmake --workflow --preset arm64\n"
              rf"lintian --pedantic --display-info /\S+/build/arm64/{ARM_DEB}\n\Z"}),
            ("the .debs that a buildinfo names", [*here, "--skip-tests", "--as-built", "b", "arm64"], {"prepare": "touch b"},
             0, "", {"calls": r"\Asysroot arm64 --as-built /\S+/b\n"}),
            ("the source alone", [*here, "source"], {}, 0, rf"^{SOURCE} .*{BUILDINFO} +\d+  2 packages\n",
             {"dist": sorted([BUILDINFO, SBOM, SOURCE, "SHA256SUMS"]), "calls": r"\Alintian --version\n\Z",
              "buildinfo": r"\nInstalled-Build-Depends:\n dpkg \(= [^)]+\),\n make \(= 0~gone\)\n\Z"}),
            ("an architecture without musl", [*here, "amd64", "arm64"], {**STALE, "STANDIN_NO_MUSL": "arm64"}, 1,
             r"\Apackaging/sysroot: arm64: no musl-dev\n\Z", NOTHING),
            ("a buildinfo that is not there", ["packaging/release", "--as-built", "gone", "amd64"], {}, 2,
             r"error: no such file: /\S+/gone\n\Z", {"calls": r"\A\Z", "dist": None}),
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
             {"prepare": "mkdir d && touch d/b"}, 0, r"\A\S+ building in a fresh Debian trixie;",
             {"dist": ARM, "partial": [], "calls": r"\Achroot --out /\S+/tmp/compare-dates-release\.\w+ --in /\S+/d trixie "
              r"\n.* packaging/release --here arm64 --as-built /\S+/d/b && cp -a dist/\. \S+\nsysroot arm64 --as-built /\S+/d/b\n"}),
            ("as root: in a chroot whose set-up fails", ["packaging/release", "source"],
             {**STALE, "STANDIN_MISSING": "lintian", "STANDIN_APT_FAILS": "install"}, 1,
             r"the set-up failed; the end of build/logs/setup.log:\n.*E: Unable to fetch\n\Z", NOTHING),
        ])

    def test_a_verification(self):
        verify = ["packaging/verify", "--here", "dir"]
        self.steps([
            ("as made", verify, {"prepare": MADE + "true"}, 0, rf"^same     {TARBALL}\n.*same     {DEB}\n\Z",
             {"calls": rf"\Asysroot amd64 --as-built \S+/{BUILDINFO}\ncmake --preset amd64 --fresh -DBUILD_TESTING=OFF\ncmake --build --preset amd64\ncpack --preset amd64\n\Z"}),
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
             rf"1 of them at another version\n.*^same     {DEB}\n", {"calls": rf"\Achroot --in (/\S+/dir) {archive.codename()} "
             rf"packaging/setup --as-built '\1/{BUILDINFO}' && packaging/verify --here '\1'\napt-get update -q\napt-get install "
             r"-y -q --no-install-recommends python3-apt python3-debian\napt-get install -y -q --no-install-recommends "
             r"--allow-downgrades dpkg=\S+ make=\S+\n"}),
            ("as root: in a chroot whose packages do not install", verify[::2], {"prepare": MADE + "true",
             "STANDIN_APT_FAILS": "--allow-downgrades"}, 1, rf"^\S+ apt-get could not install the packages of \S+/{BUILDINFO}: E: Unable to "
             r"fetch\n\Z", {}),
            ("as root: in a chroot, without its packages", verify[::2], {"prepare": MADE + "true", "STANDIN_MISSING":
             "mmdebstrap"}, 2, r"\A\S+ it needs Debian packages that are not installed: mmdebstrap. As root: packaging/setup "
             r"chroot\n\Z", {}),
            ("as root: in a chroot, without a buildinfo", verify[::2], {"prepare": MADE + f"rm {BUILDINFO}" + SUMS}, 2,
             "has no buildinfo, which says what to rebuild with", {}),
        ])

    def test_a_set_up_a_chroot_and_what_ci_runs(self):
        words = lambda text: "\\A" + re.escape("\n".join(sorted(text.split()))) + "\\n\\Z"  # noqa: E731
        common, python = "dpkg-dev file g++ g++-mingw-w64-x86-64-posix git", "make python3-apt python3-debian"
        cross = " ".join(f"g++-{gnu}-linux-gnu{abi}" for gnu, abi in (
            ("aarch64", ""), ("arm", "eabihf"), ("i686", ""), ("powerpc64le", ""), ("riscv64", ""), ("s390x", "")))
        self.steps([
            ("the packages to test some targets", ["packaging/setup", "--list", "release", "arm64", "windows"], {}, 0, words(
                f"cmake {common} g++-aarch64-linux-gnu libgtest-dev lintian {python} qemu-user strace wine wine64 "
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
            ("as root, in namespaces: a command in a chroot", ["bash", "-c", f"{TOP}/packaging/chroot --in d --out o sid "
             "'git rev-parse HEAD; cat ../..{top}/d/f; echo \"$CI\"; cat \"../${COMPARE_DATES_MIRROR#/root/}\"; echo made >"
             f"../..{{top}}/o/g; [[ $(readlink /proc/self/ns/mnt) != \"{os.readlink('/proc/self/ns/mnt')}\" ]] && exit 3'; "
             "echo $?; cat o/g"], {"prepare": "mkdir d o && echo bound >d/f && echo 'deb file:/srv stable main' >mirror.list",
                                   "CI": "yes", "COMPARE_DATES_MIRROR": "{top}/mirror.list"}, 0,
             rf"\A{run('git', 'rev-parse', 'HEAD').stdout}bound\nyes\ndeb file:/srv stable main\n3\nmade\npackaging/chroot: a "
             r"fresh sid in \d+ s\n\Z", {"partial": [], "calls": r"\Ammdebstrap --quiet --variant=minbase --mode=unshare sid "
                                         r"/dev/null /\S+/mirror.list\n\Z"}),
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
             "STANDIN_DRY": "1"}, 0, "", {"calls": r"\Achroot --plain trixie \.ci/on-debian --inside\nchroot --in (/\S+/d) "
                                               r"trixie cp -r '\1' \.\./dist && \.ci/on-debian --release\n\Z"}),
            ("another release's chroot", [".ci/on-debian", "trixie"], {"STANDIN_DRY": "1"}, 0, "",
             {"calls": r"\Achroot --plain trixie \.ci/on-debian --inside\n\Z"}),
            ("a cross target moved", [".ci/on-debian", "--inside"], {"prepare": "sed -i '/^### A cross/d' CONTRIBUTING.md"}, 1,
             r"\ACONTRIBUTING.md's cross target is not where CI looks\n\Z", {}),
            ("as root: a chroot where the kernel refuses namespaces", [TOP / "packaging/chroot", "sid", "true"],
             {"STANDIN_NO_NAMESPACES": "1"}, 1, r"\A\S+ this system refuses a mount and a process namespace of its own "
             r"\(unshare: cannot change root filesystem propagation: Invalid argument\): [^\n]+ container\n\Z",
             {"calls": r"\A\Z"}),
            # An ordinary user's refusals, each with what to do; AppArmor's is in a setting of the kernel's.
            *((name, ["bash", "-c", f"{wrap}bash -s -- --check <{TOP}/packaging/chroot"], {"prepare": "chmod 755 ..", **knobs},
               1, says + r".*; or run it as root\n\Z", {}) for name, wrap, knobs, says in [
                ("as root: a user without newuidmap", f"{NOBODY}env PATH=/nonexistent /bin/", {}, r"\Ait needs newuidmap"),
                ("as root: a user without subordinate ids", NOBODY, {}, r"\Anobody has no range of subordinate ids"),
                ("as root: a user whom the kernel refuses namespaces", NOBODY, REFUSING, r"\Athis system refuses nobody a user "
                 r"namespace with a mount and a process namespace of its own \(unshare: cannot[^)]+\): run it where"),
                ("as root, in namespaces: a user whom AppArmor refuses namespaces", "/usr/bin/unshare --mount bash -c 'mount -t "
                 "tmpfs none /proc/sys/kernel && echo 1 >/proc/sys/kernel/apparmor_restrict_unprivileged_userns && exec "
                 f"\"$@\"' - {NOBODY}", REFUSING, r"\): as root, sysctl -w kernel.apparmor_restrict_unprivileged_userns=0")]),
            ("as root: a release, refused namespaces, stops before it makes anything", ["packaging/release", "source"],
             {**STALE, "STANDIN_NO_NAMESPACES": "1"}, 1, REFUSAL, {**NOTHING, "calls": r"\A\Z"}),
            ("as root: a verification, refused namespaces, stops before it makes anything", ["packaging/verify", "dir"],
             {"prepare": MADE + "true", "STANDIN_NO_NAMESPACES": "1"}, 2, REFUSAL, {"calls": r"\A\Z"}),
        ])
