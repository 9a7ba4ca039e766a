#!/usr/bin/env python3
"""Fails when a file includes a header of a folder that comes later in the
folder list of the top-level CMakeLists.txt (that list is the layering), or
when code outside platform/ asks which kind of session it runs in: it asks
the platform for what it needs to know instead."""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
cmake = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
match = re.search(r"set\(TESSARON_ALL_FOLDERS\s+(.*?)\)", cmake, re.S)
folders = match.group(1).split()
rank = {folder: i for i, folder in enumerate(folders)}
# Longest prefixes first, so "tools/ocr" wins over a folder named "tools".
by_length = sorted(folders, key=len, reverse=True)


def folder_of(path):
    for folder in by_length:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
session_type = re.compile(r"\bisWaylandSession\s*\(")
# Where the session's kind is the point: the platform layer, the launcher
# that picks Qt's platform before anything runs, and tests that set one up.
session_type_allowed = ("platform/", "app/launcher.cpp", "app/app_entry.cpp")
faults = []
for folder in folders:
    base = os.path.join(root, folder)
    for dirpath, _, files in os.walk(base):
        for name in files:
            if not name.endswith((".h", ".cpp", ".hpp", ".cc", ".in")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            own = folder_of(rel)
            if own != folder:
                continue  # belongs to a nested folder of the list
            text = open(full, encoding="utf-8", errors="replace").read()
            if not rel.startswith(session_type_allowed) and "/tests/" not in rel and "/bench/" not in rel:
                for found in session_type.finditer(text):
                    line = text[: found.start()].count("\n") + 1
                    faults.append(f"{rel}:{line}: asks the session's kind; ask the platform's capabilities instead")
            for header in include.findall(text):
                other = folder_of(header)
                if other is None or other == own:
                    continue
                if rank[other] > rank[own]:
                    line = text[: text.find(header)].count("\n") + 1
                    faults.append(f"{rel}:{line}: includes {header} of '{other}', which comes after '{own}'")

for fault in faults:
    print(fault)
if faults:
    print(f"layering: {len(faults)} fault(s) against the folder order or the platform's capabilities", file=sys.stderr)
    sys.exit(1)
print("layering: every include follows the folder order")
