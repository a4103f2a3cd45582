#!/usr/bin/env python3
"""The rooms' includes point down only.

usage: check_layers.py ROOT
       check_layers.py --self-test DIR

fat/ includes only fat/; platform/ only platform/; image/ fat/, platform/
and itself; plugin/ those and itself; host/ loads the library and uses its
exports, so of plugin/ it includes only the headers of the records they take
(headers without code of their own), and of fat/ only the character set it
matches names by. A quoted include of another room is checked; the standard
and system headers are not.
"""
import os
import re
import sys
import tempfile

ROOMS = ("fat", "image", "platform", "plugin", "host")
BELOW = {
    "fat": {"fat"},
    "platform": {"platform"},
    "image": {"image", "fat", "platform"},
    "plugin": {"plugin", "image", "fat", "platform"},
    "host": {"host"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def host_may_include(root, room, name):
    """What host/ may take from the plug-in's rooms beside its own."""
    if room == "plugin":
        stem = os.path.splitext(name)[0]
        return name.endswith(".h") and not os.path.exists(os.path.join(root, "plugin", stem + ".cpp"))
    return room == "fat" and name == "atari_charset.h"


def findings(root):
    """One line per include that points where its room may not look."""
    found = []
    for room in ROOMS:
        folder = os.path.join(root, room)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target_room, target in INCLUDE.findall(text):
                if target_room not in ROOMS or target_room in BELOW[room]:
                    continue
                if room == "host" and host_may_include(root, target_room, target):
                    continue
                found.append("%s/%s includes %s/%s" % (room, name, target_room, target))
    return found


def self_test(folder):
    """Each rule broken once in a small tree of its own: each is found, and a tree that keeps them is clean."""
    def tree(files):
        root = tempfile.mkdtemp(dir=folder)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    clean = {
        "fat/a.cpp": '#include "fat/a.h"\n#include <vector>\n', "fat/atari_charset.h": "",
        "image/b.cpp": '#include "fat/a.h"\n#include "platform/p.h"\n',
        "plugin/c.cpp": '#include "image/b.h"\n', "plugin/record.h": "", "plugin/c.h": "",
        "host/d.cpp": '#include "plugin/record.h"\n#include "fat/atari_charset.h"\n#include "host/e.h"\n',
    }
    if findings(tree(clean)):
        print("self-test: a tree that keeps the rules was faulted: %s" % findings(tree(clean)))
        return 1
    broken = [
        ("fat/x.cpp", '#include "image/image.h"\n'),
        ("fat/x.h", '  #  include "platform/platform.h"\n'),
        ("platform/x.cpp", '#include "fat/disk.h"\n'),
        ("image/x.cpp", '#include "plugin/archive.h"\n'),
        ("image/x.h", '#include "host/names.h"\n'),
        ("plugin/x.cpp", '#include "host/output.h"\n'),
        ("host/x.cpp", '#include "plugin/c.h"\n'),      # a plug-in header with code behind it
        ("host/x.h", '#include "fat/volume.h"\n'),
        ("host/y.cpp", '#include "image/image.h"\n'),
    ]
    failed = 0
    for path, text in broken:
        got = findings(tree(dict(clean, **{path: text})))
        if len(got) != 1 or not got[0].startswith(path + " includes "):
            print("self-test: %s with %r gave %s" % (path, text.strip(), got))
            failed = 1
    print("self-test: %d broken trees, %s" % (len(broken), "each found" if not failed else "FAILED"))
    return failed


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        os.makedirs(argv[2], exist_ok=True)
        return self_test(argv[2])
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    found = findings(argv[1])
    for line in found:
        print(line)
    print("%d includes point where their room may not look" % len(found) if found else "every include points down")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
