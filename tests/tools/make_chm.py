#!/usr/bin/python3
"""Writes a small compiled help file for tests.

    make_chm.py OUTPUT NAME=SOURCE [NAME=SOURCE ...]

Each NAME is a path inside the help file (for example /CONTEXT.TXT) whose content is the bytes
of the file SOURCE. The files go LZX-compressed into the compressed section; a NAME written as
0:/PATH is stored uncompressed in content section 0 instead. The directory is one listing chunk.

The LZX stream uses one verbatim block per reset interval with fixed code lengths: every byte a
9-bit literal, and a 1-bit match of eight bytes repeating the byte before, which packs the
padding up to the end of the last reset interval into a few hundred bytes.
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
LZX_TRANSFORM = "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}"

STORAGE = "::DataSpace/Storage/MSCompressed/"
CONTROL_DATA = STORAGE + "ControlData"
CONTENT = STORAGE + "Content"
SPAN_INFO = STORAGE + "SpanInfo"
TRANSFORM_LIST = STORAGE + "Transform/List"
RESET_TABLE = STORAGE + "Transform/" + LZX_TRANSFORM + "/InstanceData/ResetTable"

FRAME = 0x8000
WINDOW_FRAMES = 2  # a 64 KiB window
RESET_FRAMES = 2  # the decoder may start afresh every 64 KiB
WINDOW_BITS = 16
MAIN_TREE_SIZE = 256 + 8 * 32  # literals, then 8 length headers for each of 32 position slots
LENGTH_TREE_SIZE = 249
MATCH_SYMBOL = 256 + 6  # position slot 0 (the last offset, 1 after a reset), length 6 + 2
MATCH_LENGTH = 8


def encint(value):
    """7 bits per byte, most significant group first, high bit set on all but the last."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


class BitWriter:
    """LZX bit order: 16-bit little-endian words, filled from their most significant bit."""

    def __init__(self):
        self.out = bytearray()
        self.word = 0
        self.used = 0

    def bits(self, value, count):
        for i in reversed(range(count)):
            self.word = (self.word << 1) | ((value >> i) & 1)
            self.used += 1
            if self.used == 16:
                self.out += struct.pack("<H", self.word)
                self.word = 0
                self.used = 0

    def align(self):
        if self.used:
            self.bits(0, 16 - self.used)

    def tell(self):
        assert self.used == 0
        return len(self.out)


# The pre-tree codes used to send the code lengths: symbols 8, 16, 17 and 18, two bits each.
# A length L after a reset (all lengths 0) is sent as symbol (17 - L) % 17.
PRETREE = {8: 0b00, 16: 0b01, 17: 0b10, 18: 0b11}


def write_lengths(w, lengths):
    for sym in range(20):
        w.bits(2 if sym in PRETREE else 0, 4)
    i = 0
    while i < len(lengths):
        if lengths[i] == 0:
            run = 1
            while i + run < len(lengths) and lengths[i + run] == 0 and run < 51:
                run += 1
            if run >= 20:
                w.bits(PRETREE[18], 2)
                w.bits(run - 20, 5)
                i += run
                continue
            if run >= 4:
                w.bits(PRETREE[17], 2)
                w.bits(run - 4, 4)
                i += run
                continue
        w.bits(PRETREE[(17 - lengths[i]) % 17], 2)
        i += 1


def lzx_compress(data):
    """The LZX stream of `data` padded to whole reset intervals, the compressed offset of each
    32 KiB frame, and the padded length."""
    interval = RESET_FRAMES * FRAME
    padded = data + b"\0" * (-len(data) % interval)
    main = [9] * 256 + [0] * (MAIN_TREE_SIZE - 256)
    main[MATCH_SYMBOL] = 1  # code 0; literal c is code 1cccccccc
    w = BitWriter()
    frames = []
    for start in range(0, len(padded), interval):
        frames.append(w.tell())
        w.bits(0, 1)  # no call translation
        w.bits(1, 3)  # verbatim block
        w.bits(interval, 24)
        write_lengths(w, main[:256])
        write_lengths(w, main[256:])
        write_lengths(w, [0] * LENGTH_TREE_SIZE)
        for frame in range(start, start + interval, FRAME):
            if frame != start:
                w.align()  # every frame starts on a 16-bit word
                frames.append(w.tell())
            p = frame
            end = frame + FRAME
            while p < end:
                # Nothing before the interval's first byte can be repeated: the decoder may
                # start there.
                if p > start and p + MATCH_LENGTH <= end and padded[p:p + MATCH_LENGTH] == bytes(
                        [padded[p - 1]]) * MATCH_LENGTH:
                    w.bits(0, 1)
                    p += MATCH_LENGTH
                else:
                    w.bits(0x100 | padded[p], 9)
                    p += 1
        w.align()
    return bytes(w.out), frames, len(padded)


def control_data():
    return struct.pack("<I4sIIIII", 6, b"LZXC", 2, RESET_FRAMES, WINDOW_FRAMES, 2, 0)


def reset_table(frames, uncompressed, compressed):
    header = struct.pack("<IIIIQQQ", 2, len(frames), 8, 0x28, uncompressed, compressed, FRAME)
    return header + b"".join(struct.pack("<Q", f) for f in frames)


def name_list():
    """::DataSpace/NameList naming the two content sections."""
    body = b""
    for name in ("Uncompressed", "MSCompressed"):
        body += struct.pack("<H", len(name)) + name.encode("utf-16-le") + b"\0\0"
    words = (4 + len(body)) // 2
    return struct.pack("<HH", words, 2) + body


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

    plain = {}
    packed = {}
    for name, data in files.items():
        if name.startswith("0:"):
            plain[name[2:]] = data
        else:
            packed[name] = data

    entries = [(folder, 0, 0, 0) for folder in folders]
    stream = b""
    for name, data in packed.items():
        entries.append((name, 1, len(stream), len(data)))
        stream += data
    lzx, frames, padded = lzx_compress(stream)

    # Section 0 starts with the compressed section's own files, in a fixed order.
    section0 = [
        (CONTROL_DATA, control_data()),
        (RESET_TABLE, reset_table(frames, len(stream), len(lzx))),
        (SPAN_INFO, struct.pack("<Q", len(stream))),
        (TRANSFORM_LIST, (LZX_TRANSFORM + "\0").encode("utf-16-le")),
        ("::DataSpace/NameList", name_list()),
        (CONTENT, lzx),
    ] + list(plain.items())
    content = b""
    for name, data in section0:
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
    header0 = struct.pack("<IIQII", 0x01FE, 0, total, 0, 0)
    return itsf + header0 + itsp + chunk + content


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
