#!/usr/bin/env python3
"""Writes the embedded time-zone table: every compiled zone file of the machine's tzdata, links as
full copies, sorted by name, plus "localtime" (UTC) and "posixrules" (America/New_York) so neither
depends on how the machine is configured. The release name is read from the data itself."""
import os
import re
import sys


# The shape of a zone identifier; anything else found under the folder is not a zone we embed (and
# could not be written safely into a C string literal).
ZONE_NAME = re.compile(r"[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*")


def read_version(root):
    # tzdata.zi starts with "# version 2025b"; a +VERSION file holds the bare release name.
    patterns = (("tzdata.zi", r"^#\s*version\s+(\d{4}[a-z]+)\s*$"), ("+VERSION", r"^(\d{4}[a-z]+)\s*$"))
    for candidate, pattern in patterns:
        path = os.path.join(root, candidate)
        if not os.path.isfile(path):
            continue
        with open(path, "r", encoding="ascii", errors="replace") as f:
            head = f.read(256)
        match = re.search(pattern, head, re.MULTILINE)
        if match:
            return match.group(1)
    sys.exit("generate_embedded_tzdata: no tzdata version found under " + root)


def collect(root):
    zones = {}
    for dirpath, dirnames, filenames in os.walk(root, followlinks=False):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir.split(os.sep)[0] in ("posix", "right"):
            dirnames[:] = []
            continue
        for name in filenames:
            rel = os.path.normpath(os.path.join(rel_dir, name)).replace(os.sep, "/")
            if rel in ("localtime", "posixrules") or not ZONE_NAME.fullmatch(rel):
                continue
            path = os.path.join(dirpath, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if data[:4] == b"TZif":
                zones[rel] = data
    for required in ("UTC", "America/New_York"):
        if required not in zones:
            sys.exit("generate_embedded_tzdata: zone " + required + " missing under " + root)
    zones["localtime"] = zones["UTC"]
    zones["posixrules"] = zones["America/New_York"]
    return zones


def main():
    root, out_path = sys.argv[1], sys.argv[2]
    version = read_version(root)
    zones = collect(root)
    names = sorted(zones, key=lambda n: n.encode())
    lines = [
        "// Generated from the machine's tzdata at build time; do not edit.",
        '#include "result_set/timezone/embedded_tzdata.h"',
        "",
        "namespace quorvantel::odbc::embedded_tzdata {",
        "",
        "alignas(16) const unsigned char kBlob[] = {",
    ]
    offsets = []
    offset = 0
    for name in names:
        data = zones[name]
        offsets.append((name, offset, len(data)))
        offset += len(data)
        for i in range(0, len(data), 24):
            lines.append(",".join(str(b) for b in data[i:i + 24]) + ",")
    lines.append("};")
    lines.append("const size_t kBlobSize = %d;" % offset)
    lines.append("const ZoneEntry kZones[] = {")
    for name, start, size in offsets:
        lines.append('    {"%s", %d, %d},' % (name, start, size))
    lines.append("};")
    lines.append("const size_t kZoneCount = %d;" % len(names))
    lines.append('const char kTzdataVersion[] = "%s";' % version)
    lines.append("")
    lines.append("}  // namespace quorvantel::odbc::embedded_tzdata")
    text = "\n".join(lines) + "\n"
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
