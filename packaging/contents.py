"""What each shipped program contains, for packaging/contents and packaging/release."""

# packaging/release writes the CycloneDX document of the release and checks
# the release's files against it. Nothing here names a library: the link map
# names the files, dpkg the packages that hold them, and their copyright
# files the licences.

import json
import os
import re
import shutil
import subprocess
import tempfile
from datetime import datetime, timezone
from pathlib import Path

import archive
from archive import fail
from debian.copyright import Copyright, NotMachineReadableError
from debian.deb822 import PkgRelation

# The name of the notices that ship beside a program, as its build gave it.
NOTICES = "compare-dates:notices"


# --- The link map ----------------------------------------------------------

def linked_files(map_path):
    """{absolute path: [archive members]} of what the link took from files
    outside the build, an object's list empty; and whether the link was
    static, with no shared library. No library reads GNU ld's maps: this
    takes the lines that name a file loaded and an archive member taken."""
    taken = {}
    static = True
    member = re.compile(r"^(\S+\.a)\(([^()\s]+)\)")
    for line in Path(map_path).read_text(errors="replace").splitlines():
        if line.startswith("LOAD ") and re.search(r"\.so(\.\d+)*$", line):
            static = False
        elif line.startswith("LOAD ") and line.endswith(".o"):
            path = line[5:]
            if os.path.isabs(path):
                taken.setdefault(os.path.realpath(path), [])
        elif found := member.match(line):
            if os.path.isabs(found[1]):
                taken.setdefault(os.path.realpath(found[1]), []).append(found[2])
    if not taken:
        fail(f"{map_path} names nothing outside the build: is it a GNU ld map?")
    return taken, static


class Packages:
    """What dpkg knows of the packages that hold the linked files: those of a
    sysroot in its own database, by their paths as installed there, and the
    rest in this machine's, whose root DPKG_ROOT names, as it does for dpkg."""

    def __init__(self, sysroot=None):
        self.sysroot = Path(sysroot).resolve() if sysroot else None
        self.machine = Path(os.environ.get("DPKG_ROOT") or "/")
        self.of_sysroot = set()

    def root(self, package):
        return self.sysroot if package in self.of_sysroot else self.machine

    def query(self, root, *arguments):
        return subprocess.run(["dpkg-query", f"--root={root}", *arguments], capture_output=True, text=True)

    def installed_path(self, path, root=None):
        """A file of the sysroot, or of ROOT, by its path as installed."""
        root = root or self.sysroot
        if root and Path(path).is_relative_to(root):
            return "/" + str(Path(path).relative_to(root))
        return path

    def owner(self, path):
        """The binary package ("name:arch" where dpkg says so) that holds the
        file. dpkg may know a file of a merged /usr by its old place in /lib."""
        installed = self.installed_path(path)
        root = self.sysroot if installed != path else self.machine
        for candidate in (installed, re.sub(r"^/usr/lib/", "/lib/", installed)):
            result = self.query(root, "-S", candidate)
            # dpkg-query -S has no format of its own: "PACKAGE: PATH", or
            # "A, B: PATH" for a directory that several packages hold.
            line = result.stdout.splitlines()[0] if result.returncode == 0 else ""
            if line and ", " not in line.split(": ")[0]:
                package = line.split(": ")[0]
                if root == self.sysroot:
                    self.of_sysroot.add(package)
                return package
        fail(f"no Debian package holds {installed}, which the link took")

    def field(self, package, name):
        shown = self.query(self.root(package), "-W", "-f", f"${{{name}}}", package)
        if shown.returncode != 0:
            fail(f"dpkg does not know {package}: {shown.stderr.strip()}")
        return shown.stdout.strip()

    def source_of(self, package):
        """The source of an installed package of this machine, if it is."""
        shown = self.query(self.machine, "-W", "-f", "${source:Package}", package)
        return shown.stdout.strip() if shown.returncode == 0 else None

    def copyright_file(self, package):
        """Debian's copyright file of the package, by its path as installed,
        where a package's documents may link to another's."""
        root = self.root(package)
        return self.installed_path(os.path.realpath(root / "usr/share/doc" / package.split(":")[0] / "copyright"), root)

    def read(self, package, path):
        real = Path(os.path.realpath(self.root(package) / path.lstrip("/")))
        if not real.is_file():
            fail(f"{package} has no {path}")
        return real.read_text()


def choose_built_using(package, entries, native_source):
    """Of a package's Built-Using entries, the source whose files it
    repackages: where it names several, the one that builds the native
    package of the same name (libc6-dev for libc6-dev-arm64-cross), whose
    source NATIVE_SOURCE gives."""
    if len(entries) <= 1:
        return entries[0] if entries else None
    native = re.sub(r"-[a-z0-9]+-cross$", "", package.split(":")[0])
    name = native_source(native) or native
    for entry in entries:
        if entry[0] == name:
            return entry
    fail(f"{package} is built using {entries}, and none builds {native}")


def built_using(packages, package):
    field = packages.field(package, "Built-Using")
    entries = [(first["name"], first["version"][1]) for first, *_ in PkgRelation.parse_relations(field)] if field else []
    return choose_built_using(package, entries, packages.source_of)


# --- Licences, as Debian's copyright files state them -----------------------

def spdx_of_short_name(name):
    """A DEP-5 short name as an SPDX identifier: GPL-2+ is GPL-2.0-or-later."""
    name = name.strip()
    later = name.endswith("+")
    name = name.rstrip("+")
    if name == "Expat":
        return "MIT"
    # The SPDX identifiers that hold no version, as DEP-5 spells them.
    if name in ("MIT", "ISC", "Zlib", "0BSD"):
        return name
    if re.fullmatch(r"BSD-\d-clause", name):
        return name.replace("clause", "Clause")
    gnu = re.fullmatch(r"(A?L?GPL|GFDL)-(\d+)(\.\d+)?", name)
    if gnu:
        return f"{gnu[1]}-{gnu[2]}{gnu[3] or '.0'}-{'or-later' if later else 'only'}"
    if re.fullmatch(r"[A-Za-z0-9.-]+", name) and any(c.isdigit() for c in name):
        return name + ("+" if later else "")
    return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", name)


def licence_of(text):
    """The licence that a copyright file gives first, as an SPDX expression.
    In a machine-readable file it is that of "Files: *"; in free text, the
    first licence whose full text it refers to in /usr/share/common-licenses,
    "or later" where the text before says "any later version", with the
    GCC Runtime Library Exception where the file carries it. No library
    reads a copyright file in free text: this looks for those words."""
    try:
        stanzas = Copyright(text.splitlines(), strict=False).all_files_paragraphs()
    except NotMachineReadableError:
        stanzas = None
    if stanzas is not None:
        for stanza in stanzas:
            if stanza.files == ("*",):
                parts = re.split(r"\s+(and|or)\s+", stanza.license.synopsis)
                return " ".join(p.upper() if p in ("and", "or") else spdx_of_short_name(p) for p in parts)
        fail("a machine-readable copyright file without a Files: * stanza")
    reference = re.search(r"common-licenses/((?:A?L?GPL|GFDL)-[\d.]*\d|[A-Za-z]+-[\d.]*\d)", text)
    if not reference:
        fail("a copyright file that names no licence in /usr/share/common-licenses")
    before = " ".join(text[: reference.start()].split())
    later = "any later version" in before
    licence = spdx_of_short_name(reference[1] + ("+" if later else ""))
    exception = re.search(r"GCC RUNTIME LIBRARY EXCEPTION\s+Version (\d+\.\d+)", text)
    if exception:
        licence += f" WITH GCC-exception-{exception[1]}"
    return licence


def copyleft(licence):
    """A GNU licence without an exception: linked statically, it asks for
    the source to go with the program."""
    return bool(re.search(r"\bA?L?GPL-", licence)) and " WITH " not in licence


def distro():
    return "{ID}-{VERSION_ID}".format(**archive.os_release())


def purl(name, version):
    quoted = version.replace("%", "%25").replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{name}@{quoted}?arch=source&distro={distro()}"


# --- link ------------------------------------------------------------------

def components_of(map_path, packages):
    """The source packages that the link took files from, and whether it was
    static. A copyleft library asks for its source where it is linked
    statically; a dynamic program takes from the C library only start files,
    which it lets any program link. Files are named as installed, wherever
    the build found them."""
    taken, static = linked_files(map_path)
    components = {}
    for path in sorted(taken):
        package = packages.owner(path)
        source = built_using(packages, package) or (packages.field(package, "source:Package"),
                                                     packages.field(package, "source:Version"))
        entry = components.setdefault(source, {"name": source[0], "version": source[1], "packages": {}, "files": []})
        entry["packages"][package] = packages.field(package, "Version")
        members = taken[path]
        installed = packages.installed_path(path)
        entry["files"].append(f"{installed}: {len(members)} members" if members else installed)
    result = []
    for entry in components.values():
        texts = {}
        for package in entry["packages"]:
            texts.setdefault(packages.copyright_file(package), packages.read(package, packages.copyright_file(package)))
        licence = licence_of(next(iter(texts.values())))
        entry.update(
            packages=[f"{p} {v}" for p, v in sorted(entry["packages"].items())],
            licence=licence,
            purl=purl(entry["name"], entry["version"]),
            copyright=list(texts),
            copyright_texts=list(texts.values()),
            source_required=static and copyleft(licence),
        )
        result.append(entry)
    return sorted(result, key=lambda c: c["name"]), static


def write_notices(path, facts, version):
    rule = "=" * 72
    lines = [
        f"Third-party notices for compare-dates {version}, {facts['file']}",
        "",
        "compare-dates itself is under the MIT licence: see LICENSE, beside this",
        "file. The program in this directory also contains, linked into it, parts",
        f"of the following software, as Debian ({facts['distro']}) builds and ships it:",
        "",
    ]
    lines += [f"  {c['name'] + ' ' + c['version']:<32} {c['licence']}" for c in facts["components"]]
    for component in facts["components"]:
        lines += ["", rule, f"{component['name']} {component['version']}", rule, "",
                  f"Licence: {component['licence']}",
                  "Taken from the Debian packages " + ", ".join(component["packages"]) + ":"]
        lines += [f"  {file}" for file in component["files"]]
        lines += ["", f"Source: Debian's source package, `apt-get source {component['name']}={component['version']}`"]
        for text, content in zip(component["copyright"], component["copyright_texts"]):
            lines += ["", f"Debian's copyright file for it, {text}, as it stands:", "", content.rstrip()]
    Path(path).write_text("\n".join(lines) + "\n")


def link(sysroot, map_path, file, target, version, facts_path, notices=None):
    components, static = components_of(map_path, Packages(sysroot))
    facts = {"file": file, "target": target, "static": static, "distro": distro(), "components": components,
             "notices": Path(notices).name if notices else None}
    if sysroot:
        record = json.loads(Path(sysroot, archive.SYSROOT_RECORD).read_text())
        facts["sysroot"] = {"debs": [f"{p['package']}:{record['architecture']} {p['version']} sha256:{p['sha256']}"
                                     for p in record["packages"]]}
    Path(facts_path).write_text(json.dumps(facts, indent=2, sort_keys=True) + "\n")
    if notices:
        write_notices(notices, facts, version)


# --- sbom ------------------------------------------------------------------

def sbom(output, version, time, directory, facts_paths):
    contents = {facts["file"]: facts for facts in (json.loads(Path(path).read_text()) for path in facts_paths)}
    files = sorted(name for name in os.listdir(directory)
                   if name != "SHA256SUMS" and not name.endswith(archive.SBOM_SUFFIX))
    components = []
    for name in files:
        entry = {"type": "file", "bom-ref": name, "name": name,
                 "hashes": [{"alg": "SHA-256", "content": archive.sha256(Path(directory, name))}]}
        facts = contents.get(name)
        if facts:
            entry["properties"] = [{"name": "compare-dates:program", "value": "static" if facts["static"] else "dynamic"},
                                   {"name": "compare-dates:target", "value": facts["target"]}]
            entry["properties"] += [{"name": NOTICES, "value": facts["notices"]}] if facts.get("notices") else []
            # The .debs of a sysroot, as the buildinfo names them.
            entry["properties"] += [{"name": "compare-dates:sysroot-deb", "value": deb}
                                    for deb in facts.get("sysroot", {}).get("debs", [])]
            entry["components"] = [{
                "type": "library", "bom-ref": f"{name}#{c['name']}", "name": c["name"], "version": c["version"],
                "licenses": [{"expression": c["licence"]}], "purl": c["purl"], "properties": [{"name": "compare-dates:debian-package", "value": p} for p in c["packages"]]
                + [{"name": "compare-dates:linked", "value": f} for f in c["files"]]
                + [{"name": "compare-dates:source-required", "value": str(c["source_required"]).lower()}],
            } for c in facts["components"]]
        components.append(entry)
    missing = sorted(set(contents) - set(files))
    if missing:
        fail(f"no such file in {directory}: {', '.join(missing)}")
    document = {
        "bomFormat": "CycloneDX", "specVersion": "1.6", "version": 1,
        "metadata": {"timestamp": datetime.fromtimestamp(int(time), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
                     "component": {"type": "application", "bom-ref": "compare-dates", "name": "compare-dates",
                                   "version": version, "licenses": [{"expression": "MIT"}]}},
        "components": components,
        "dependencies": [{"ref": "compare-dates", "dependsOn": [c["bom-ref"] for c in components]}],
    }
    Path(output).write_text(json.dumps(document, indent=2, sort_keys=True) + "\n")


# --- check -----------------------------------------------------------------

def notices_in(path, notices):
    """The notices file that ships beside the program in a tarball or zip."""
    with tempfile.TemporaryDirectory() as unpacked:
        shutil.unpack_archive(path, unpacked)
        found = sorted(Path(unpacked).rglob(notices))
        return found[0].read_text() if found else None


def check(directory):
    """Each tarball and zip carries the notices of all its program contains,
    and no program carries a library whose licence asks for its source to
    go with it: the release holds no source but its own."""
    directory = Path(directory)
    documents = sorted(directory.glob("*" + archive.SBOM_SUFFIX))
    if len(documents) != 1:
        fail(f"{directory} holds {len(documents)} CycloneDX documents, not one")
    problems, carried, noticed = [], set(), 0
    for file in json.loads(documents[0].read_text())["components"]:
        libraries = file.get("components", [])
        for lib in libraries:
            carried.add(f"{lib['name']} {lib['version']} ({lib['licenses'][0]['expression']})")
            if "true" in [p["value"] for p in lib["properties"] if p["name"] == "compare-dates:source-required"]:
                problems.append(f"{file['name']} carries {lib['name']} {lib['version']}, whose licence, "
                                f"{lib['licenses'][0]['expression']}, asks for its source to go with it")
        path = directory / file["name"]
        if not libraries or path.suffix == ".deb" or not path.exists():
            continue
        name = {p["name"]: p["value"] for p in file.get("properties", [])}.get(NOTICES)
        notices = notices_in(path, name) if name else None
        if notices is None:
            problems.append(f"{file['name']} holds no notices of what its program contains")
            continue
        noticed += 1
        problems += [f"{file['name']}: {name} does not name {lib['name']} {lib['version']}"
                     for lib in libraries if f"\n{lib['name']} {lib['version']}\n" not in notices]
    if problems:
        fail("\n  ".join([f"{directory} does not say what its programs contain:"] + problems))
    print(f"the notices of {noticed} programs name all they contain: {', '.join(sorted(carried)) or 'nothing'}")


def validate(path):
    from cyclonedx.schema import SchemaVersion
    from cyclonedx.validation.json import JsonStrictValidator

    document = json.loads(Path(path).read_text())
    errors = JsonStrictValidator(SchemaVersion.from_version(document["specVersion"])).validate_str(json.dumps(document))
    if errors:
        fail(f"{path} is not valid CycloneDX {document['specVersion']}: {errors}")
    print(f"{path}: valid CycloneDX {document['specVersion']}")
