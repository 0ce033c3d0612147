#!/usr/bin/env python3
"""Fails when a file under Source/ includes a header from a floor above its own.

Floors, bottom up: platform, base, rtc, engine, processor, services, ui, then the
deliverables' own code (clap, targets). A floor may include its own and every floor below.
"""
import os
import re
import sys

FLOORS = ["platform", "base", "rtc", "engine", "processor", "services", "ui", "clap"]
DELIVERABLE_FLOORS = {"clap", "targets"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def floor_rank(name):
    if name in DELIVERABLE_FLOORS:
        return len(FLOORS)
    return FLOORS.index(name) if name in FLOORS else None


def floor_of(path, source_root):
    rel = os.path.relpath(path, source_root)
    if rel.startswith(".."):
        return "targets"
    return rel.split(os.sep)[0]


def included_file(including, quote, written, source_root):
    candidates = [os.path.join(source_root, written)]
    if quote == '"':
        candidates.insert(0, os.path.join(os.path.dirname(including), written))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return None


def violations(repo_root):
    source_root = os.path.join(repo_root, "Source")
    roots = [source_root, os.path.join(repo_root, "targets")]
    for top in roots:
        for folder, _, names in os.walk(top):
            for name in names:
                if not name.endswith((".h", ".hpp", ".cpp", ".mm")):
                    continue
                path = os.path.join(folder, name)
                own = floor_rank(floor_of(path, source_root))
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match or own is None:
                            continue
                        target = included_file(path, match.group(1), match.group(2), source_root)
                        if target is None:
                            continue
                        theirs = floor_rank(floor_of(target, source_root))
                        if theirs is not None and theirs > own:
                            yield f"{os.path.relpath(path, repo_root)}:{number}: includes {match.group(2)}, a floor above its own"


def main():
    repo_root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = list(violations(os.path.abspath(repo_root)))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) climb a floor; see ARCHITECTURE.md", file=sys.stderr)
        return 1
    print("floors: no include climbs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
