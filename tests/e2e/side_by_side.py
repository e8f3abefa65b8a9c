#!/usr/bin/python3
"""Two copies of one walk at once, each with everything of its own (scripts/with-own-services): both hold
the backend's fixed port, take the portal's name on their bus, keep secrets in their Secret Service and
draw on their display, and both must pass. A copy that meets the other fails or is skipped, and then this
fails.

  side_by_side.py --own-services SCRIPT --out DIR -- WALK.py WALK_ARGUMENTS...

Each copy gets --out DIR/first or DIR/second. Exit codes: 0 both passed, 1 either did not, 77 both were
skipped (something they need is not installed; the reason is printed).
"""

import argparse
import os
import subprocess
import sys
import threading

SKIPPED = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--own-services", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("walk", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    walk = [a for a in args.walk if a != "--"]
    copies = {}
    for name in ("first", "second"):
        out = os.path.join(args.out, name)
        copies[name] = subprocess.Popen(["bash", args.own_services, sys.executable] + walk + ["--out", out],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    outputs = {}

    def collect(name):
        outputs[name] = copies[name].communicate()[0]

    readers = [threading.Thread(target=collect, args=(name,)) for name in copies]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    codes = {name: copy.returncode for name, copy in copies.items()}
    for name, output in outputs.items():
        print(f"===== {name} copy (exit {codes[name]})")
        print(output, end="")
    if all(code == SKIPPED for code in codes.values()):
        return SKIPPED
    if any(code != 0 for code in codes.values()):
        print(f"FAIL: two copies side by side ended {codes['first']} and {codes['second']}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
