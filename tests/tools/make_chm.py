#!/usr/bin/python3
"""Writes a small compiled help file for tests.

    make_chm.py OUTPUT NAME=SOURCE [NAME=SOURCE ...]

Each NAME is a path inside the help file (for example /CONTEXT.TXT) whose content is the bytes
of the file SOURCE. Everything is stored uncompressed in content section 0 and listed in one
directory chunk, which is all a reader needs to find and read the files.
"""

import struct
import sys
import time
import uuid

CHUNK_SIZE = 0x1000
QUICKREF_DENSITY = 2
LANGUAGE = 0x0411  # Japanese

ITSF_DIR_GUID = uuid.UUID("7C01FD10-7BAA-11D0-9E0C-00A0C922E6EC")
ITSF_STREAM_GUID = uuid.UUID("7C01FD11-7BAA-11D0-9E0C-00A0C922E6EC")
ITSP_GUID = uuid.UUID("5D02926A-212E-11D0-9DF9-00A0C922E6EC")


def encint(value):
    """7 bits per byte, most significant group first, high bit set on all but the last."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def name_list():
    """::DataSpace/NameList naming the one content section this file uses."""
    name = "Uncompressed"
    entry = struct.pack("<H", len(name)) + name.encode("utf-16-le") + b"\0\0"
    words = (4 + len(entry)) // 2
    return struct.pack("<HH", words, 1) + entry


def directory_chunk(entries):
    """One PMGL chunk listing (name, section, offset, length) in name order."""
    body = b""
    offsets = []
    for name, section, offset, length in entries:
        offsets.append(len(body))
        encoded = name.encode("utf-8")
        body += encint(len(encoded)) + encoded + encint(section) + encint(offset) + encint(length)
    # Quick reference: the offset of every (1 + 2^density)-th entry, written backwards from the
    # end of the chunk, then the number of entries in the last two bytes.
    step = 1 + (1 << QUICKREF_DENSITY)
    tail = b"".join(struct.pack("<H", offsets[i]) for i in reversed(range(step, len(offsets), step)))
    tail += struct.pack("<H", len(entries))
    free = CHUNK_SIZE - 0x14 - len(body)
    if free < len(tail):
        sys.exit("make_chm.py: too many or too long names for one directory chunk")
    header = b"PMGL" + struct.pack("<Iiii", free, 0, -1, -1)
    return header + body + b"\0" * (free - len(tail)) + tail


def build(files):
    # Every folder of every file is listed too, as real help files do.
    folders = {"/"}
    for name in files:
        if name.startswith("/"):
            parts = name.split("/")[1:-1]
            for i in range(len(parts)):
                folders.add("/" + "/".join(parts[: i + 1]) + "/")
    files = dict(files)
    files["::DataSpace/NameList"] = name_list()

    content = b""
    entries = [(folder, 0, 0, 0) for folder in folders]
    for name, data in files.items():
        entries.append((name, 0, len(content), len(data)))
        content += data
    entries.sort(key=lambda e: e[0].lower())

    chunk = directory_chunk(entries)
    itsp = b"ITSP" + struct.pack(
        "<iiiIiiiiiiII", 1, 0x54, 0x0A, CHUNK_SIZE, QUICKREF_DENSITY, 1, -1, 0, 0, -1, 1, LANGUAGE)
    itsp += ITSP_GUID.bytes_le + struct.pack("<Iiii", 0x54, -1, -1, -1)
    assert len(itsp) == 0x54

    itsf_len = 0x60
    section0_offset = itsf_len
    section0_len = 0x18
    dir_offset = section0_offset + section0_len
    dir_len = len(itsp) + len(chunk)
    data_offset = dir_offset + dir_len
    total = data_offset + len(content)

    itsf = b"ITSF" + struct.pack("<iiiII", 3, itsf_len, 1, int(time.time()) & 0xFFFFFFFF, LANGUAGE)
    itsf += ITSF_DIR_GUID.bytes_le + ITSF_STREAM_GUID.bytes_le
    itsf += struct.pack("<QQQQQ", section0_offset, section0_len, dir_offset, dir_len, data_offset)
    assert len(itsf) == itsf_len
    section0 = struct.pack("<IIQII", 0x01FE, 0, total, 0, 0)
    return itsf + section0 + itsp + chunk + content


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    files = {}
    for arg in argv[2:]:
        name, sep, source = arg.partition("=")
        if not sep or not name:
            sys.exit("make_chm.py: expected NAME=SOURCE, got " + arg)
        with open(source, "rb") as f:
            files[name] = f.read()
    with open(argv[1], "wb") as out:
        out.write(build(files))


if __name__ == "__main__":
    main(sys.argv)
