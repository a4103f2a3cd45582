#!/usr/bin/env python3
"""Check the plug-in install zips (Total Commander's and Double Commander's).

    check_tc_zip.py [ZIP] [--x64 LIB]... [--x86 LIB]...
    check_tc_zip.py --linux [ZIP] [--elf LIB]...
    check_tc_zip.py --self-test DIR

ZIP defaults to dist/tarnwick-VERSION.zip (VERSION from the top CMakeLists.txt).
The zip must hold exactly pluginst.inf, tarnwick.wcx and tarnwick.wcx64;
pluginst.inf must be the installer's [plugininstall] section naming the
library that is in the zip (file=tarnwick.wcx, its 64-bit twin beside it),
type=wcx, defaultdir=tarnwick and defaultextension=st,msa,dim,ahd,stx; the .wcx
must be a 32-bit x86 DLL and the .wcx64 a 64-bit one, each byte for byte the
same as every library given with --x86 / --x64 (default: the ones in
dist/windows-x86 and dist/windows-x64, which the Wine tests exercise; give
the build folders' libraries as well to compare with those directly).

--linux checks dist/tarnwick-VERSION-linux-x86_64.zip instead: exactly
pluginst.inf (the same rules) and tarnwick.wcx, a 64-bit x86 ELF shared
library, byte for byte each library given with --elf (default: the one in
dist/linux-x86_64).

--self-test makes small zips in DIR that each break one rule and shows that
each is refused, and that a correct one passes.
"""
import argparse
import configparser
import os
import re
import struct
import sys
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MEMBERS = {"pluginst.inf", "tarnwick.wcx", "tarnwick.wcx64"}
LINUX_MEMBERS = {"pluginst.inf", "tarnwick.wcx"}
EXPECTED_INF = {
    "type": "wcx",
    "file": "tarnwick.wcx",
    "defaultdir": "tarnwick",
    "defaultextension": "st,msa,dim,ahd,stx",
}
MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
FILE_DLL = 0x2000
ELF_SHARED_X86_64 = ("elf64", 3, 0x3E)  # class, e_type ET_DYN, e_machine
PE_POINTER_OFFSET = 0x3C


def project_version():
    """The version in the top CMakeLists.txt's project() call."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        m = re.search(r"^project\(tarnwick VERSION ([0-9][0-9.]*)", f.read(), re.M)
    if not m:
        raise SystemExit("no project() version in CMakeLists.txt")
    return m.group(1)


def pe_machine(data):
    """(machine, is_dll) from a PE file's header, or None when it is not one."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    at = struct.unpack_from("<I", data, PE_POINTER_OFFSET)[0]
    if at + 24 > len(data) or data[at:at + 4] != b"PE\0\0":
        return None
    machine, = struct.unpack_from("<H", data, at + 4)
    characteristics, = struct.unpack_from("<H", data, at + 22)
    return machine, bool(characteristics & FILE_DLL)


def elf_kind(data):
    """(class, e_type, e_machine) of an ELF file, or None when it is not one."""
    if len(data) < 20 or data[:4] != b"\x7fELF":
        return None
    width = {1: "elf32", 2: "elf64"}.get(data[4])
    order = {1: "<", 2: ">"}.get(data[5])
    if not width or not order:
        return None
    e_type, e_machine = struct.unpack_from(order + "HH", data, 16)
    return width, e_type, e_machine


def check_inf(text):
    """Problems with pluginst.inf's text."""
    parser = configparser.ConfigParser(interpolation=None)
    try:
        parser.read_string(text)
    except configparser.Error as e:
        return ["pluginst.inf is not an ini file: %s" % e]
    if not parser.has_section("plugininstall"):
        return ["pluginst.inf has no [plugininstall] section"]
    section = parser["plugininstall"]
    problems = []
    if not section.get("description", "").strip():
        problems.append("pluginst.inf has no description")
    for key, want in EXPECTED_INF.items():
        got = section.get(key)
        if got is None or got.strip() != want:
            problems.append("pluginst.inf: %s=%s, expected %s" % (key, got, want))
    return problems


def check_zip(zip_path, x64_refs, x86_refs, elf_refs=None):
    """Every problem found with the zip; empty when it is right. With elf_refs
    (a list) it is the Linux zip: pluginst.inf and one ELF library."""
    linux = elf_refs is not None
    members = LINUX_MEMBERS if linux else MEMBERS
    try:
        archive = zipfile.ZipFile(zip_path)
    except (OSError, zipfile.BadZipFile) as e:
        return ["cannot open %s: %s" % (zip_path, e)]
    with archive:
        names = archive.namelist()
        problems = []
        if len(names) != len(set(names)):
            problems.append("names stored twice: %s" % sorted({n for n in names if names.count(n) > 1}))
        if set(names) != members:
            problems.append("the zip holds %s, expected exactly %s" % (sorted(names), sorted(members)))
        if "pluginst.inf" in names:
            raw = archive.read("pluginst.inf")
            problems += check_inf(raw.decode("latin-1"))
            named = re.search(rb"^\s*file\s*=\s*(\S+)", raw, re.M | re.I)
            if named:
                library = named.group(1).decode("latin-1")
                for want in (library,) if linux else (library, library + "64"):
                    if want not in names:
                        problems.append("pluginst.inf names %s, which is not in the zip" % want)
        if linux:
            libraries = (("tarnwick.wcx", ELF_SHARED_X86_64, elf_refs),)
        else:
            libraries = (("tarnwick.wcx", (MACHINE_I386, True), x86_refs),
                         ("tarnwick.wcx64", (MACHINE_AMD64, True), x64_refs))
        for member, kind, refs in libraries:
            if member not in names:
                continue
            data = archive.read(member)
            header = elf_kind(data) if linux else pe_machine(data)
            if header != kind:
                what = ("a 64-bit x86 ELF shared library" if linux else
                        "a %s DLL" % ("32-bit x86" if kind[0] == MACHINE_I386 else "64-bit x86"))
                problems.append("%s is not %s (header: %s)" % (member, what, header))
            for ref in refs:
                try:
                    with open(ref, "rb") as f:
                        same = f.read() == data
                except OSError as e:
                    problems.append("cannot read %s: %s" % (ref, e))
                    continue
                if not same:
                    problems.append("%s in the zip differs from %s" % (member, ref))
        return problems


# ------------------------------------------------------------ self-test

def fake_pe(machine, dll=True, filler=b""):
    """A few bytes with the PE header fields the check reads."""
    data = bytearray(0x80)
    data[:2] = b"MZ"
    struct.pack_into("<I", data, PE_POINTER_OFFSET, 0x40)
    data[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<H", data, 0x44, machine)
    struct.pack_into("<H", data, 0x56, FILE_DLL if dll else 0)
    return bytes(data) + filler


GOOD_INF = ("[plugininstall]\r\ndescription=Tarnwick test\r\ntype=wcx\r\nfile=tarnwick.wcx\r\n"
            "defaultdir=tarnwick\r\ndefaultextension=st,msa,dim,ahd,stx\r\n")


def fake_elf(e_type=3, machine=0x3E, filler=b""):
    """A few bytes with the ELF header fields the check reads."""
    data = bytearray(0x40)
    data[:6] = b"\x7fELF\x02\x01"
    struct.pack_into("<HH", data, 16, e_type, machine)
    return bytes(data) + filler


def self_test(folder):
    """Each broken zip refused, the good one accepted; the exit status."""
    os.makedirs(folder, exist_ok=True)
    lib32 = fake_pe(MACHINE_I386, filler=b"32-bit library")
    lib64 = fake_pe(MACHINE_AMD64, filler=b"64-bit library")
    ref32 = os.path.join(folder, "ref.wcx")
    ref64 = os.path.join(folder, "ref.wcx64")
    for path, data in ((ref32, lib32), (ref64, lib64)):
        with open(path, "wb") as f:
            f.write(data)
    elf = fake_elf(filler=b"linux library")
    ref_elf = os.path.join(folder, "ref-linux.wcx")
    with open(ref_elf, "wb") as f:
        f.write(elf)
    good = {"pluginst.inf": GOOD_INF.encode(), "tarnwick.wcx": lib32, "tarnwick.wcx64": lib64}
    good_linux = {"pluginst.inf": GOOD_INF.encode(), "tarnwick.wcx": elf}

    def variant(changes, base=None):
        """The good members with some replaced (None: left out)."""
        members = dict(base or good)
        for name, data in changes.items():
            if data is None:
                members.pop(name, None)
            else:
                members[name] = data
        return members

    inf = lambda a, b: {"pluginst.inf": GOOD_INF.replace(a, b).encode()}
    linux = lambda changes: variant(changes, good_linux)
    cases = [
        ("the correct zip", good, True),
        ("an extra file", variant({"readme.txt": b"x"}), False),
        ("no 64-bit library", variant({"tarnwick.wcx64": None}), False),
        ("no 32-bit library", variant({"tarnwick.wcx": None}), False),
        ("no pluginst.inf", variant({"pluginst.inf": None}), False),
        ("the library in a folder", variant({"tarnwick.wcx": None, "tarnwick/tarnwick.wcx": lib32}), False),
        ("file= names another library", variant(inf("file=tarnwick.wcx", "file=other.wcx")), False),
        ("only the st extension", variant(inf("st,msa,dim,ahd,stx", "st")), False),
        ("another plug-in type", variant(inf("type=wcx", "type=wfx")), False),
        ("another default folder", variant(inf("defaultdir=tarnwick", "defaultdir=tw")), False),
        ("no description", variant(inf("description=Tarnwick test\r\n", "")), False),
        ("no [plugininstall] section", variant(inf("[plugininstall]", "[install]")), False),
        ("widths swapped", variant({"tarnwick.wcx": lib64, "tarnwick.wcx64": lib32}), False),
        ("a program, not a DLL",
         variant({"tarnwick.wcx": fake_pe(MACHINE_I386, dll=False, filler=b"32-bit library")}), False),
        ("a library other than the tested one",
         variant({"tarnwick.wcx64": fake_pe(MACHINE_AMD64, filler=b"older build")}), False),
        ("linux: the correct zip", linux({}), True),
        ("linux: the Windows zip", good, False),
        ("linux: no library", linux({"tarnwick.wcx": None}), False),
        ("linux: a Windows DLL as the library", linux({"tarnwick.wcx": lib64}), False),
        ("linux: an ELF program, not a library", linux({"tarnwick.wcx": fake_elf(e_type=2, filler=b"linux library")}), False),
        ("linux: a 32-bit ARM library", linux({"tarnwick.wcx": fake_elf(machine=0x28, filler=b"linux library")}), False),
        ("linux: only the st extension", linux(inf("st,msa,dim,ahd,stx", "st")), False),
        ("linux: a library other than the tested one",
         linux({"tarnwick.wcx": fake_elf(filler=b"older build")}), False),
    ]
    wrong = 0
    for i, (label, members, accept) in enumerate(cases):
        path = os.path.join(folder, "case%02d.zip" % i)
        with zipfile.ZipFile(path, "w") as z:
            for name, data in members.items():
                z.writestr(name, data)
        problems = check_zip(path, [ref64], [ref32], [ref_elf] if label.startswith("linux:") else None)
        ok = (not problems) == accept
        wrong += not ok
        print("%s %s: %s" % ("ok  " if ok else "WRONG", label,
                             "accepted" if not problems else "refused (%s)" % problems[0]))
    print("%d passed, %d failed" % (len(cases) - wrong, wrong))
    return 1 if wrong else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("zip", nargs="?", help="the zip (default dist/tarnwick-VERSION.zip)")
    parser.add_argument("--x64", action="append", help="a 64-bit library the zip's .wcx64 must equal")
    parser.add_argument("--x86", action="append", help="a 32-bit library the zip's .wcx must equal")
    parser.add_argument("--linux", action="store_true", help="check the Linux zip for Double Commander")
    parser.add_argument("--elf", action="append", help="a Linux library the Linux zip's .wcx must equal")
    parser.add_argument("--self-test", metavar="DIR", help="show that the check refuses broken zips")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.self_test)
    if args.linux:
        zip_path = args.zip or os.path.join(ROOT, "dist", "tarnwick-%s-linux-x86_64.zip" % project_version())
        refs = args.elf or [os.path.join(ROOT, "dist", "linux-x86_64", "tarnwick.wcx")]
        problems = check_zip(zip_path, [], [], refs)
        members = LINUX_MEMBERS
    else:
        zip_path = args.zip or os.path.join(ROOT, "dist", "tarnwick-%s.zip" % project_version())
        x64 = args.x64 or [os.path.join(ROOT, "dist", "windows-x64", "tarnwick.wcx64")]
        x86 = args.x86 or [os.path.join(ROOT, "dist", "windows-x86", "tarnwick.wcx")]
        problems = check_zip(zip_path, x64, x86)
        members, refs = MEMBERS, x64 + x86
    for p in problems:
        print("FAIL " + p)
    if problems:
        return 1
    print("ok: %s holds %s, each library the same as %s" % (
        zip_path, ", ".join(sorted(members)), ", ".join(refs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
