#!/usr/bin/env python3
"""Writes a small stored Kiv archive by hand, from the block format's tables and not through
our writer, with entry names in every form the format has: the narrow name in an OEM code
page, the OEM name followed by the compact UTF-16 encoding, and the UTF-8 name field. One entry
is followed by a "CMT" sub-block (its comment). With --describe it prints, as JSON, what it
put in: the names, contents, CRCs, times and fields that a listing must show.

    hand_archive.py OUT.kiv [--oem cp437] [--russian-oem] [--describe]

--russian-oem writes two Russian names in the narrow form only (use it with --oem cp866).
"""
import json
import struct
import sys
import zlib

SIGNATURE = b"Kiv!\x1a\x07\x00"


def header_crc(body):
    """Low 16 bits of the CRC-32 over the header from offset 2."""
    return zlib.crc32(body) & 0xFFFF


def block(block_type, flags, fields):
    size = 7 + len(fields)
    body = struct.pack("<BHH", block_type, flags, size) + fields
    return struct.pack("<H", header_crc(body)) + body


def dos_time(y, mo, d, h, mi, s):
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)


def compact_name(oem, wide):
    """The OEM reference, a zero byte, then every unit as a little-endian pair (code 2)."""
    units = wide.encode("utf-16-le")
    out = bytearray(oem + b"\0")
    out.append(0)  # the high byte: unused by code 2
    count = len(units) // 2
    for i in range(0, count, 4):
        group = min(4, count - i)
        flags = 0
        for k in range(group):
            flags |= 2 << (6 - 2 * k)
        out.append(flags)
        out += units[2 * i:2 * (i + group)]
    return bytes(out)


def file_block(name_field, flags, data, mtime, host_os=2, attributes=0x20, block_type=0x74):
    fields = struct.pack("<IIBIIBBHI", len(data), len(data), host_os, zlib.crc32(data), mtime, 20, 0x30,
                         len(name_field), attributes) + name_field
    return block(block_type, flags, fields) + data


def main():
    args = sys.argv[1:]
    out = args[0]
    oem = "cp437"
    if "--oem" in args:
        oem = args[args.index("--oem") + 1]
    russian_oem = "--russian-oem" in args

    t = (2020, 2, 29, 12, 34, 56)
    mt = dos_time(*t)
    when = "%04d-%02d-%02dT%02d:%02d:%02d" % t
    entries = [
        # (form, name, content, host_os, attributes)
        ("oem", "Über café.txt", b"oem form\n", 2, 0x21),
        ("compact", "Привет мир.txt", b"compact form\n", 2, 0x20),
        ("utf8", "中文 名字.txt", b"utf-8 form\n", 3, 0x20),
        ("oem", "bell\x07.txt", b"control\n", 2, 0x20),
    ]
    if russian_oem:
        # Narrow names only, for a system whose OEM code page has Cyrillic letters.
        entries = [("oem", "Отчёт.txt", b"cp866 form\n", 2, 0x20), ("oem", "Привет мир.txt", b"narrow\n", 2, 0x20)]

    archive = bytearray(SIGNATURE)
    archive += block(0x73, 0, struct.pack("<HI", 0, 0))
    described = []
    for i, (form, name, content, host_os, attributes) in enumerate(entries):
        if form == "oem":
            field, flags = name.encode(oem), 0
        elif form == "compact":
            field, flags = compact_name(name.encode(oem, "replace"), name), 0x200
        else:
            field, flags = name.encode("utf-8"), 0x200
        archive += file_block(field, flags, content, mt, host_os, attributes)
        commented = i == 1
        if commented:
            note = b"a comment of this entry"
            archive += file_block(b"CMT", 0, note, mt, 2, 0, block_type=0x7A)
        described.append({
            "name": name, "unicode_name": form != "oem", "size": len(content), "crc32": "%08x" % zlib.crc32(content),
            "modified": when, "attributes": attributes, "host_os": host_os, "comment": commented,
            "content": content.decode(),
        })
    archive += block(0x7B, 0, b"")
    with open(out, "wb") as f:
        f.write(archive)
    if "--describe" in args:
        sys.stdout.buffer.write(json.dumps(described, ensure_ascii=False, indent=1).encode("utf-8") + b"\n")


if __name__ == "__main__":
    main()
