#!/usr/bin/env python3
"""Fails when an #include points up the layer order.

Engine layers, lowest first: platform, crypt, unpack, archive, extract, app (app/gui is part
of app). A file may include its own layer and the layers below it. pack/ sits beside the
readers: it may use platform, crypt, unpack (the format's names and tables) and archive, never
extract or app, and the module's resource ids from resources/ (its resource editor replaces
them). tools/, tests/ and bench/ may use everything. resources/ holds headers that the
module's front end shares with its resource script.
"""
import os
import re
import sys

ORDER = ["platform", "crypt", "unpack", "archive", "extract", "app"]
ALLOWED = {layer: set(ORDER[: i + 1]) for i, layer in enumerate(ORDER)}
ALLOWED["pack"] = {"platform", "crypt", "unpack", "archive", "pack", "resources"}
ALLOWED["app"] |= {"resources"}
KNOWN = set(ORDER) | {"pack", "resources", "tools", "tests", "bench"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(root):
    faults = []
    for layer, allowed in ALLOWED.items():
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    top = target.split("/", 1)[0]
                    if "/" not in target or top not in KNOWN:
                        continue  # a system header's folder or a generated file
                    if top not in allowed:
                        faults.append(f"{os.path.relpath(path, root)}: {layer} includes {target}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layer order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
