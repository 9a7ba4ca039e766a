#!/usr/bin/env python3
"""Fails when a "catch (...)" handler outside tests swallows a failure without
a word. Every such handler either passes the failure on (rethrows it, throws
the feature's own error, or hands std::current_exception() to whoever
waits), turns it into the feature's own sentence (a catalogue text), or says
in a comment inside the handler why nothing else can be done. A handler of a
try block that only rethrows an exception_ptr to look at it (is this a
cancellation?) swallows nothing: the failure stays with whoever holds it."""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
files = subprocess.run(
    ["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", "*.h", "*.cpp", "*.hpp", "*.cc"],
    cwd=root, capture_output=True, text=True, check=True).stdout.split()
catch_all = re.compile(r"catch\s*\(\s*\.\.\.\s*\)\s*\{")
# Passing the failure on.
passes_on = re.compile(r"\bthrow\b|current_exception\s*\(|rethrow_exception\s*\(")
# A text of the catalogue: the feature's own sentence.
sentence = re.compile(r"\bL10n::|\w*Key::\w+")
comment = re.compile(r"//|/\*")
try_open = re.compile(r"\btry\s*\{")
inspects = re.compile(r"rethrow_exception\s*\(")


def is_test(rel):
    parts = rel.split("/")
    return "tests" in parts or "bench" in parts or parts[0] == "tests"


def body_at(text, start):
    """The handler's text from its opening brace to the matching close."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return text[start + 1 : i]
        elif c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
            continue
        i += 1
    return text[start + 1 :]


faults = []
total = 0
for rel in files:
    path = os.path.join(root, rel)
    if not os.path.isfile(path) or is_test(rel):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    for match in catch_all.finditer(text):
        total += 1
        body = body_at(text, match.end() - 1)
        tries = list(try_open.finditer(text, 0, match.start()))
        if tries and inspects.search(text, tries[-1].end(), match.start()):
            continue
        if passes_on.search(body) or sentence.search(body) or comment.search(body):
            continue
        line = text.count("\n", 0, match.start()) + 1
        kind = "empty" if not body.strip() else "silent"
        faults.append(
            f"{rel}:{line}: {kind} catch (...): pass the failure on, turn it into the feature's sentence, "
            "or say in a comment why nothing else can be done")

for fault in faults:
    print(fault)
if faults:
    print(f"catch: {len(faults)} of {total} catch (...) handler(s) swallow the failure silently", file=sys.stderr)
    sys.exit(1)
print(f"catch: every one of {total} catch (...) handler(s) passes the failure on, says it, or says why not")
