#!/usr/bin/env python3
"""The host on the public interface: every header that a file of tools/kestro
includes in quotes is the host's own (tools/), one of the library's public
headers (kestro/api/kestro_mgr.h and what it includes, the set that
`cmake --install` copies) or a stand-in's (interfaces/). A header of the
library that is not public fails the test, with the file that includes it;
so does a header that the host's row of the README's layout table does not
name.

usage: host_includes.py REPO
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def headers_under(root, folder):
    """Every header below `folder`, by its file name."""
    found = {}
    for directory, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if name.endswith(".h"):
                found.setdefault(name, []).append(os.path.join(directory, name))
    return found


def includes(path):
    with open(path, encoding="utf-8") as source:
        return [os.path.basename(name) for name in INCLUDE.findall(source.read())]


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    root = sys.argv[1]
    library = headers_under(root, "kestro")
    standins = headers_under(root, "interfaces")
    known = dict(library)
    for name, paths in standins.items():
        known.setdefault(name, []).extend(paths)

    # The public set, followed from kestro_mgr.h as the compiler would.
    public = set()
    pending = ["kestro_mgr.h"]
    while pending:
        name = pending.pop()
        if name in public or name not in known:
            continue
        public.add(name)
        pending.extend(includes(known[name][0]))

    host = os.path.join(root, "tools", "kestro")
    tools = headers_under(root, "tools")
    faults = []
    for name in sorted(os.listdir(host)):
        if not name.endswith((".cpp", ".h")):
            continue
        for header in includes(os.path.join(host, name)):
            if header in public or header in standins or header in tools:
                continue
            if header in library:
                faults.append("tools/kestro/%s includes %s, a header of the library that is not public" %
                              (name, header))
            else:
                faults.append("tools/kestro/%s includes %s, which is no header of the tree" % (name, header))
    # The README's row of the host names each header it includes.
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        row = next((line for line in readme if line.startswith("| `tools/kestro` |")), "")
    named = set()
    for name in sorted(os.listdir(host)):
        if name.endswith((".cpp", ".h")):
            named.update(includes(os.path.join(host, name)))
    for header in sorted(named):
        if "`%s`" % header not in row:
            faults.append("README's row of tools/kestro does not name %s, which the host includes" % header)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
