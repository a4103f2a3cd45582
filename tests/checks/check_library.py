#!/usr/bin/env python3
"""Checks a built plug-in library from the outside, with binutils only.

    check_library.py elf  PATH [--sanitized]
    check_library.py pe64 PATH
    check_library.py pe32 PATH
    check_library.py state LIBRARY OBJECT...
    check_library.py --self-test WORKDIR

elf:  exactly the exports below and ExtensionInitialize are defined in the dynamic symbol table, and
      every undefined symbol and needed library belongs to the C library
      (libc, libm, libdl, libpthread, the loader). --sanitized (the ASan build)
      checks the exports only.
pe64: exactly the exports below: the eleven at ordinals 1 to 11 in alphabetical
      order, then the wide and extended ones at 12 on in alphabetical order, then
      the plug-in's own in the order they were added (TarnwickDescribe,
      TarnwickMakeImage, TarnwickAttributes, TarnwickSetAddedNameProc, TarnwickPackFiles,
      TarnwickPackFilesW, TarnwickShortName,
      TarnwickDescribeArchive, TarnwickItem), so that a new one never moves another,
      and imports from system DLLs only (KERNEL32, USER32, msvcrt or the UCRT).
pe32: the same, and every export removes its own arguments from the stack:
      each of its returns is `ret $N` with N four times its argument count
      (plain `ret` for GetPackerCaps, which has none).
state: (ELF) no object of the shipped code (the core library and the export
      objects: OBJECT...) defines a writable global but those of ALLOWED_STATE,
      and neither they nor the shipped LIBRARY holds anything of the test
      build's fault, crash and power-loss seams (SEAM_SYMBOL).
--self-test builds small libraries that break each rule and checks that
      every rule catches its fault.
"""
import os
import re
import subprocess
import sys

# Export name -> number of 32-bit arguments: the eleven, then the wide and
# extended forms.
ELEVEN = {
    "CanYouHandleThisFile": 1,
    "CloseArchive": 1,
    "ConfigurePacker": 2,
    "DeleteFiles": 2,
    "GetPackerCaps": 0,
    "OpenArchive": 1,
    "PackFiles": 5,
    "ProcessFile": 4,
    "ReadHeader": 2,
    "SetChangeVolProc": 2,
    "SetProcessDataProc": 2,
}
LATER = {
    "CanYouHandleThisFileW": 1,
    "DeleteFilesW": 2,
    "GetBackgroundFlags": 0,
    "OpenArchiveW": 1,
    "PackFilesW": 5,
    "PackSetDefaultParams": 1,
    "ProcessFileW": 4,
    "ReadHeaderEx": 2,
    "ReadHeaderExW": 2,
    "SetChangeVolProcW": 2,
    "SetProcessDataProcW": 2,
}
# The plug-in's own exports, which no file manager calls: the host tool's,
# in the order they were added.
OWN = {
    "TarnwickDescribe": 2,
    "TarnwickMakeImage": 2,
    "TarnwickAttributes": 1,
    "TarnwickSetAddedNameProc": 2,
    "TarnwickPackFiles": 6,
    "TarnwickPackFilesW": 6,
    "TarnwickShortName": 3,
    "TarnwickDescribeArchive": 2,
    "TarnwickItem": 2,
}
EXPORTS = dict(ELEVEN, **LATER, **OWN)
# The ordinals: 1 to 11 for the eleven, the later ones after them, then the plug-in's own.
ORDER = sorted(ELEVEN) + sorted(LATER) + list(OWN)

ELF_NEEDED = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "ld-linux-x86-64.so.2"}
PE_DLL = re.compile(r"^(kernel32|user32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$", re.I)


def tool(*cmd):
    """Run a binutils command; its standard output."""
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), p.stderr.strip()))
    return p.stdout


# Double Commander's start-up call: the Linux library exports it as well.
ELF_EXTRA = {"ExtensionInitialize"}


def check_export_names(names, faults, allowed=()):
    """The defined exports are exactly EXPORTS (and the `allowed` ones)."""
    wanted = set(EXPORTS) | set(allowed)
    extra = sorted(set(names) - wanted)
    missing = sorted(wanted - set(names))
    if extra:
        faults.append("exports that should not be there: " + ", ".join(extra))
    if missing:
        faults.append("missing exports: " + ", ".join(missing))
    if len(names) != len(set(names)):
        faults.append("an export is defined twice")


def check_elf(path, sanitized):
    faults = []
    defined = []
    for line in tool("nm", "-D", "--defined-only", path).splitlines():
        parts = line.split()
        if len(parts) >= 3:
            defined.append(parts[2].split("@")[0])
    check_export_names(defined, faults, ELF_EXTRA)
    if sanitized:
        return faults
    for line in tool("nm", "-D", "--undefined-only", path).splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        kind, sym = parts[0], parts[1]
        version = sym.split("@", 1)[1].lstrip("@") if "@" in sym else ""
        if version.startswith("GLIBC_"):
            continue
        if kind in ("w", "v") and not version:
            continue  # weak hooks of the C start-up code (__gmon_start__, _ITM_*)
        faults.append("undefined symbol outside the C library: " + sym)
    for line in tool("readelf", "-d", path).splitlines():
        m = re.search(r"\(NEEDED\).*\[(.+)\]", line)
        if m and m.group(1) not in ELF_NEEDED:
            faults.append("needs a library outside the C library: " + m.group(1))
    return faults


# The writable globals the shipped code may define, by demangled name, each
# with where it lives. Everything else of an image, a listing or a call
# belongs to the archive object or device that owns it.
ALLOWED_STATE = {
    # the message box Double Commander hands over once, in ExtensionInitialize,
    # for every later call on any thread: process-wide by the host interface
    "(anonymous namespace)::host_box": "process",
    # the SetProcessDataProc callback for the handle -1, which names no
    # archive: per thread, as the host sets it before its calls on that thread
    "progress_of_thread()::slot": "thread",
    # the host tool's callback for the names its adds got
    # (TarnwickSetAddedNameProc), set the same way before a PackFiles, which
    # has no archive handle: per thread
    "added_names_of_thread()::slot": "thread",
    # the volume serial generator of new images: no two images a process makes
    # share a serial, which needs a count that outlives each image; per thread
    # so that threads never share it
    "image_blank_serial(unsigned char*)::made": "thread",
    "image_blank_serial(unsigned char*)::process_seed": "thread",
    "guard variable for image_blank_serial(unsigned char*)::process_seed": "thread",
}
# The test seams' names (platform/fault.h): none may reach a shipped library.
SEAM_SYMBOL = re.compile(r"\bpf_(fault_\w+|crash\w*|power_\w+|count_read|reads_done|writes_done|syncs_done)\b")
WRITABLE_SECTION = re.compile(r"^\.(bss|data|tbss|tdata)")


def nm_symbols(path):
    """(object, name, type, section) of every defined symbol, from nm's System V form."""
    rows = []
    member = os.path.basename(path)
    for line in tool("nm", "-f", "sysv", "-C", "--defined-only", path).splitlines():
        m = re.match(r"^Symbols from .*\[(.+)\]:$", line)
        if m:
            member = m.group(1)
            continue
        parts = line.rsplit("|", 6)
        if len(parts) == 7:
            rows.append((member, parts[0].strip(), parts[3].strip(), parts[6].strip()))
    return rows


def check_state(library, objects):
    faults = []
    for path in objects:
        for member, name, kind, section in nm_symbols(path):
            if SEAM_SYMBOL.search(name):
                faults.append("%s: a test seam in the shipped code: %s" % (member, name))
                continue
            if not WRITABLE_SECTION.match(section) or section.startswith(".data.rel.ro"):
                continue
            if name.startswith("DW.ref."):
                continue  # the unwinder's pointer to a routine, set by relocation only
            where = "thread" if kind == "TLS" else "process"
            allowed = ALLOWED_STATE.get(name)
            if allowed is None:
                faults.append("%s: a writable global (%s, %s): %s" % (member, where, section, name))
            elif allowed != where:
                faults.append("%s: %s is kept per %s, not per %s" % (member, name, where, allowed))
    for line in tool("nm", "-C", library).splitlines():
        if SEAM_SYMBOL.search(line):
            faults.append("a test seam in the shipped library: " + line.split(None, 2)[-1])
    return faults


def pe_exports(text):
    """(ordinal base, [export RVA by index], {name: ordinal index}) from objdump -p."""
    base = None
    rvas = []
    names = {}
    section = None
    for line in text.splitlines():
        if line.startswith("Export Address Table --"):
            section = "eat"
            base = int(line.split()[-1])
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if not line.strip():
            section = None
            continue
        if section == "eat":
            m = re.match(r"\s*\[\s*(\d+)\] \+base\[\s*(\d+)\]\s+([0-9a-fA-F]+) Export RVA", line)
            if m:
                # objdump leaves out the unused slots between ordinals
                index = int(m.group(1))
                rvas += [0] * (index + 1 - len(rvas))
                rvas[index] = int(m.group(3), 16)
        elif section == "names":
            m = re.match(r"\s*\[\s*(\d+)\] (\S+)", line)
            if m:
                names[m.group(2)] = int(m.group(1))
    return base, rvas, names


def check_pe(path, width):
    faults = []
    objdump = "x86_64-w64-mingw32-objdump" if width == 64 else "i686-w64-mingw32-objdump"
    text = tool(objdump, "-p", path)
    fmt = "pei-x86-64" if width == 64 else "pei-i386"
    if "file format " + fmt not in text:
        faults.append("not a %d-bit Windows library" % width)
        return faults
    base, rvas, names = pe_exports(text)
    check_export_names(list(names), faults)
    if base != 1:
        faults.append("ordinal base is %s, not 1" % base)
    if len(rvas) != len(EXPORTS):
        faults.append("export address table has %d entries, not %d" % (len(rvas), len(EXPORTS)))
    for expected, name in enumerate(ORDER, start=1):
        if name in names and base is not None and names[name] + base != expected:
            faults.append("%s has ordinal %d, not %d" % (name, names[name] + base, expected))
    for dll in re.findall(r"DLL Name: (\S+)", text):
        if not PE_DLL.match(dll):
            faults.append("imports from a DLL that is not part of Windows: " + dll)
    if width == 32 and not faults:
        m = re.search(r"ImageBase\s+([0-9a-fA-F]+)", text)
        image_base = int(m.group(1), 16)
        faults += check_stdcall(path, objdump, image_base, rvas, names)
    return faults


def function_blocks(disassembly):
    """{address: [instruction lines]} for every labelled function of objdump -d."""
    blocks = {}
    current = None
    for line in disassembly.splitlines():
        m = re.match(r"^([0-9a-f]+) <[^>]+>:$", line)
        if m:
            current = blocks.setdefault(int(m.group(1), 16), [])
            continue
        if current is not None and "\t" in line:
            current.append(line)
    return blocks


def check_stdcall(path, objdump, image_base, rvas, names):
    """Every return of every export pops exactly its arguments."""
    faults = []
    blocks = function_blocks(tool(objdump, "-d", "--no-show-raw-insn", path))
    for name, index in sorted(names.items()):
        address = image_base + rvas[index]
        code = blocks.get(address)
        if code is None:
            faults.append("%s: no code found at 0x%x" % (name, address))
            continue
        want = 4 * EXPORTS.get(name, 0)
        rets = [l.split("\t")[-1].strip() for l in code if re.search(r"\tret[lw]?\b", l)]
        if not rets:
            faults.append("%s: no return instruction found" % name)
        for r in rets:
            m = re.match(r"ret[lw]?\s*\$0x([0-9a-f]+)", r)
            popped = int(m.group(1), 16) if m else 0
            if popped != want:
                faults.append("%s returns with '%s' and so removes %d bytes; it must remove %d" %
                              (name, r, popped, want))
    return faults


def check(kind, path, sanitized=False):
    if kind == "elf":
        return check_elf(path, sanitized)
    if kind in ("pe64", "pe32"):
        return check_pe(path, int(kind[2:]))
    raise ValueError("unknown kind " + kind)


# Sources of the self-test libraries: every export, in the right or a wrong form.
SELF_TEST_ARGS = {n: ", ".join("int a%d" % i for i in range(k)) or "void" for n, k in EXPORTS.items()}


def self_test_source(convention, extra_export=False, use_cxx=False):
    lines = []
    if use_cxx:
        lines.append("#include <string>")
        lines.append('extern "C" int use_string(const char* s) { return int(std::string(s).size()); }')
    ext = 'extern "C" ' if use_cxx else ""
    vis = "__attribute__((visibility(\"default\"))) "
    for name in EXPORTS:
        lines.append("%s%sint %s %s(%s) { return 0; }" % (ext, vis, convention, name, SELF_TEST_ARGS[name]))
    if extra_export:
        lines.append("%s%sint %s Extra(void) { return 0; }" % (ext, vis, convention))
    return "\n".join(lines) + "\n"


def self_test(work):
    """Build libraries with one fault each and require the check to find it."""
    os.makedirs(work, exist_ok=True)
    ordered = ORDER

    def write(name, content):
        p = os.path.join(work, name)
        with open(p, "w") as f:
            f.write(content)
        return p

    def deffile(name, order, extra=False):
        body = "".join("    %s @%d\n" % (n, i) for i, n in enumerate(order, start=1))
        if extra:
            body += "    Extra @%d\n" % (len(order) + 1)
        return write(name, "LIBRARY t\nEXPORTS\n" + body)

    good_def = deffile("good.def", ordered)
    scrambled = ordered[1:] + ordered[:1]
    cases = []  # (what, kind, build command, output, expected fault text)
    gcc32, gcc64 = "i686-w64-mingw32-gcc", "x86_64-w64-mingw32-gcc"
    gxx64 = "x86_64-w64-mingw32-g++"
    static = ["-static", "-static-libgcc"]
    c_std = write("std.c", self_test_source("__stdcall"))
    c_plain = write("plain.c", self_test_source(""))
    c_extra = write("extra.c", self_test_source("__stdcall", extra_export=True))
    cxx = write("cxx.cpp", self_test_source("", use_cxx=True))
    elf_extra = write("elf_extra.cpp", self_test_source("", extra_export=True, use_cxx=True))

    def dll(name):
        return os.path.join(work, name)

    cases.append(("a correct 32-bit library", "pe32",
                  [gcc32, "-O2", "-shared", "-o", dll("good32.dll"), c_std, good_def, "-Wl,--kill-at"] + static,
                  dll("good32.dll"), None))
    cases.append(("cdecl exports in a 32-bit library", "pe32",
                  [gcc32, "-O2", "-shared", "-o", dll("cdecl32.dll"), c_plain, good_def] + static,
                  dll("cdecl32.dll"), "must remove"))
    cases.append(("an extra export", "pe32",
                  [gcc32, "-O2", "-shared", "-o", dll("extra32.dll"), c_extra, deffile("extra.def", ordered, True),
                   "-Wl,--kill-at"] + static,
                  dll("extra32.dll"), "should not be there: Extra"))
    cases.append(("ordinals out of alphabetical order", "pe64",
                  [gcc64, "-O2", "-shared", "-o", dll("order64.dll"), c_plain, deffile("order.def", scrambled)] + static,
                  dll("order64.dll"), "has ordinal"))
    cases.append(("the C++ runtime as a DLL", "pe64",
                  [gxx64, "-O2", "-shared", "-o", dll("cxx64.dll"), cxx, good_def],
                  dll("cxx64.dll"), "not part of Windows"))
    cases.append(("an ELF library with an extra export and libstdc++", "elf",
                  ["g++", "-O2", "-shared", "-fPIC", "-o", dll("extra.so"), elf_extra],
                  dll("extra.so"), "should not be there: Extra"))
    cases.append(("an ELF library that needs libstdc++", "elf",
                  ["g++", "-O2", "-shared", "-fPIC", "-o", dll("cxx.so"), cxx],
                  dll("cxx.so"), "outside the C library"))
    failed = 0
    # The state check, on objects that each break one rule.
    state_cases = [
        ("only the allowed state", "namespace { int (*host_box)(const char*) = nullptr; }\n"
         "struct P { void* f; }; P& progress_of_thread() { thread_local P slot; return slot; }\n"
         "const int table[2] = {1, 2}; int use(int i) { return table[i] + (host_box ? 1 : 0); }\n", None),
        ("a writable global", "int counter = 0; int next() { return ++counter; }\n", "a writable global (process"),
        ("a static inside a function", "int next() { static int n; return ++n; }\n", "next()::n"),
        ("a thread's global", "thread_local long cached = -1; long get() { return cached; }\n", "a writable global (thread"),
        ("the message box kept per thread", "namespace { thread_local int (*host_box)(const char*); }\n"
         "void set(int (*b)(const char*)) { host_box = b; }\n", "kept per thread"),
        ("a seam's hook", "bool pf_fault_hit(int) { return false; }\n", "test seam"),
    ]
    for i, (what, source, expected) in enumerate(state_cases):
        src = write("state%d.cpp" % i, source)
        obj = dll("state%d.o" % i)
        lib = dll("state%d.so" % i)
        p = subprocess.run(["g++", "-O0", "-fPIC", "-c", "-o", obj, src], capture_output=True, text=True)
        if p.returncode == 0:
            p = subprocess.run(["g++", "-shared", "-o", lib, obj], capture_output=True, text=True)
        if p.returncode != 0:
            print("FAIL: cannot build %s: %s" % (what, p.stderr.strip()))
            failed += 1
            continue
        faults = check_state(lib, [obj])
        found = any(expected in f for f in faults) if expected else not faults
        print("%s: %s -> %s" % ("ok" if found else "FAIL", what, "; ".join(faults) or "no fault"))
        failed += 0 if found else 1
    for what, kind, build, out, expected in cases:
        p = subprocess.run(build, capture_output=True, text=True)
        if p.returncode != 0:
            print("FAIL: cannot build %s: %s" % (what, p.stderr.strip()))
            failed += 1
            continue
        faults = check(kind, out)
        found = any(expected in f for f in faults) if expected else not faults
        print("%s: %s -> %s" % ("ok" if found else "FAIL", what, "; ".join(faults) or "no fault"))
        failed += 0 if found else 1
    return failed


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return 1 if self_test(argv[2]) else 0
    if len(argv) >= 4 and argv[1] == "state":
        try:
            faults = check_state(argv[2], argv[3:])
        except RuntimeError as e:
            faults = [str(e)]
        for f in faults:
            print("FAIL: %s" % f)
        if not faults:
            print("ok: %s and %d objects: no writable global but the allowed ones (%s), no test seam" %
                  (argv[2], len(argv) - 3, ", ".join(sorted(ALLOWED_STATE))))
        return 1 if faults else 0
    if len(argv) < 3 or argv[1] not in ("elf", "pe64", "pe32"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kind, path = argv[1], argv[2]
    sanitized = "--sanitized" in argv[3:]
    try:
        faults = check(kind, path, sanitized)
    except RuntimeError as e:
        faults = [str(e)]
    for f in faults:
        print("FAIL: %s: %s" % (path, f))
    if not faults:
        n = len(EXPORTS)
        what = {"elf": "%d exports, C library only" % n + (" (exports only: sanitized build)" if sanitized else ""),
                "pe64": "%d exports, ordinals 1-%d, system DLLs only" % (n, n),
                "pe32": "%d exports, ordinals 1-%d, system DLLs only, every export pops its arguments" % (n, n)}[kind]
        print("ok: %s: %s" % (path, what))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
