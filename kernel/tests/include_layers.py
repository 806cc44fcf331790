#!/usr/bin/env python3
"""Checks that the kernel's folders include each other only downwards.

Every folder of kernel/src belongs to one layer below; a file may include headers of its own layer
and of the layers listed before it, never of a later one. The static libraries in
kernel/CMakeLists.txt follow the same order, so this is the include-level form of their link order
(which the linker enforces only for symbols it happens to pull).

Usage: include_layers.py <kernel/src>
"""

import pathlib
import re
import sys

# Lowest first. A layer is a list of folder prefixes; a file belongs to the longest prefix it starts
# with. Folders of one layer may include each other.
LAYERS = [
    ["kernel_error"],
    ["util/text", "util/codec", "util/crypto", "util/file", "util/geo", "util/json", "util/url", "util/time",
     "util/memory"],
    ["logging"],
    ["util/runtime"],
    ["types"],
    ["config"],
    ["client/http", "client/retry"],
    ["auth"],
    ["telemetry"],
    ["feature_flags"],
    ["client/transport"],
    ["client/sea"],
    ["reader"],
    ["result_stream"],
    ["session"],
    ["statement"],
    ["metadata"],
    ["metadata_v0"],
    ["c_abi"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path: str):
    best = None
    for index, prefixes in enumerate(LAYERS):
        for prefix in prefixes:
            if (path == prefix or path.startswith(prefix + "/")) and (best is None or len(prefix) > len(best[1])):
                best = (index, prefix)
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    faults = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        relative = source.relative_to(root).as_posix()
        own = layer_of(relative)
        if own is None:
            faults.append(f"{relative}: its folder has no layer in {pathlib.Path(__file__).name}")
            continue
        for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or not (root / match.group(1)).is_file():
                continue
            target = layer_of(match.group(1))
            if target is not None and target[0] > own[0]:
                faults.append(f"{relative}:{number}: includes {match.group(1)}, "
                              f"a layer above {own[1]} ({target[1]})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
