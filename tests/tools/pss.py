#!/usr/bin/python3
"""Proportional set size of processes together with all their descendants.

Usage: pss.py [-v] PID...

Prints "<PSS in KiB> <number of processes>" summed over each PID and every process below it,
from /proc/PID/smaps_rollup. With -v, one line per process follows ("<KiB> <pid> <name>").
Processes that end while they are read are left out.
"""

import os
import sys


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("latin-1")
        except OSError:
            continue
        # The command name may hold blanks and parentheses: fields start after the last ")".
        fields = stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main(argv):
    verbose = "-v" in argv
    roots = [int(a) for a in argv if a != "-v"]
    if not roots:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    children = children_map()
    seen, order, todo = set(), [], list(roots)
    while todo:
        pid = todo.pop(0)
        if pid in seen:
            continue
        seen.add(pid)
        order.append(pid)
        todo.extend(children.get(pid, []))
    total, count, lines = 0, 0, []
    for pid in order:
        kib = pss_kib(pid)
        if kib is None:
            continue
        total += kib
        count += 1
        lines.append(f"{kib} {pid} {name(pid)}")
    print(total, count)
    if verbose:
        print("\n".join(lines))
    return 0 if count else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
