#!/usr/bin/python3
"""Checks the agent's attri.conf: attri_conf.py FILE [NAME=NOTIFICATION ...]

Exit status 0 when the file's entries are exactly the ones given, in that order (none given: the
file holds no entry); otherwise the entries found are printed and the status is 1. The file is a
32-bit count in host byte order followed by that many 332-byte records: the name (260 bytes),
the notification (32-bit) and the access-list text (68 bytes).
"""
import struct
import sys


def entries(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("=i", data, 0)[0]
    out = []
    for i in range(count):
        base = 4 + 332 * i
        name = data[base:base + 260].split(b"\0", 1)[0].decode()
        noti = struct.unpack_from("=i", data, base + 260)[0]
        out.append(f"{name}={noti}")
    return out


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    found = entries(argv[0])
    if found != argv[1:]:
        print("attri.conf holds: " + (", ".join(found) or "no entry"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
