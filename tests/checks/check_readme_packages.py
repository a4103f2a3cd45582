#!/usr/bin/env python3
"""The README names exactly the packages that tools/install-deps.sh installs.

usage: check_readme_packages.py ROOT
The README's list is the run of `backticked` names in the paragraph that
starts with "Both commands install"; the script's is its packages=( ... ).
"""
import re
import sys


def script_packages(text):
    body = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    if not body:
        raise SystemExit("no packages=( ... ) in tools/install-deps.sh")
    lines = [line.split("#", 1)[0] for line in body.group(1).splitlines()]
    return sorted(" ".join(lines).split())


def readme_packages(text):
    para = re.search(r"^Both commands install.*?(?:\n\n|\Z)", text, re.S | re.M)
    if not para:
        raise SystemExit("no paragraph starting 'Both commands install' in README.md")
    return sorted(re.findall(r"`([a-z0-9][a-z0-9.+:-]*)`", para.group(0)))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    root = argv[1]
    with open(root + "/tools/install-deps.sh") as f:
        wanted = script_packages(f.read())
    with open(root + "/README.md") as f:
        listed = readme_packages(f.read())
    names = [n for n in listed if not n.startswith(("tools/", "./"))]
    missing = sorted(set(wanted) - set(names))
    extra = sorted(set(names) - set(wanted))
    if missing or extra:
        print("README and tools/install-deps.sh differ: not in the README: %s; not installed: %s"
              % (" ".join(missing) or "-", " ".join(extra) or "-"))
        return 1
    print("README lists the %d packages the install script installs" % len(wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
