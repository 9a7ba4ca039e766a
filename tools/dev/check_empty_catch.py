#!/usr/bin/env python3
"""Fails when a "catch (...)" block is empty: a handler that catches every
failure either does something with it or says, in a comment, why nothing can
be done."""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
files = subprocess.run(
    ["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", "*.h", "*.cpp", "*.hpp", "*.cc"],
    cwd=root, capture_output=True, text=True, check=True).stdout.split()
empty = re.compile(r"catch\s*\(\s*\.\.\.\s*\)\s*\{\s*\}")
faults = []
for rel in files:
    path = os.path.join(root, rel)
    if not os.path.isfile(path):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    for match in empty.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        faults.append(f"{rel}:{line}: empty catch (...): catch what is meant, or say why nothing can be done")

for fault in faults:
    print(fault)
if faults:
    print(f"catch: {len(faults)} empty catch (...) block(s)", file=sys.stderr)
    sys.exit(1)
print("catch: no empty catch (...) block")
