#!/usr/bin/env python3
"""Writes the RPA archive fixtures of the content tests and the fuzz seeds.

Run from anywhere: python3 src/content/testdata/make_fixtures.py
The output is deterministic; the files are checked in.
"""
import os
import pickle
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "fuzz", "corpus")
DATA_START = 128  # header line, its line feed and padding come first
KEY = 0x42A7C3E1

rng = random.Random(5)
PNG = bytes(rng.randrange(256) for _ in range(300))
MOC = bytes(rng.randrange(256) for _ in range(200))
TAIL = b"the last bytes of the file"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def assemble(header_line, body, index_for, protocol):
    """Header, members, zlib index, then the tail member that ends the file.

    index_for(index_offset, tail_offset) builds the index dictionary; the tail
    offset depends on the compressed index length, so iterate to a fixed point.
    """
    index_offset = DATA_START + len(body)
    zlen = 0
    for _ in range(50):
        z = zlib.compress(pickle.dumps(index_for(index_offset, index_offset + zlen), protocol))
        if len(z) == zlen:
            break
        zlen = len(z)
    else:
        raise SystemExit("index length does not settle")
    line = header_line(index_offset)
    assert b"\n" not in line and len(line) + 1 <= DATA_START
    head = (line + b"\n").ljust(DATA_START, b"\0")
    return head + bytes(body) + z + TAIL


def member_archive(header_line, key, protocol):
    body = bytearray()

    def place(data):
        body.extend(data)
        return DATA_START + len(body) - len(data)

    def x(v):
        return v ^ key

    png = place(PNG)
    moc = place(MOC[7:])
    world = place(b"world")
    intp = place(b"int")
    nonep = place(b"none")
    two = place(b"two")
    keys = place(b"keys")
    upper = place(b"upper")
    lower = place(b"lower")
    multi = place(b"multi")
    text_prefix = "h\u00e9llo "

    def index_for(index_offset, tail):
        return {
            "images/Eileen Happy.png": [(x(png), x(len(PNG)), b"")],
            "sprites/model.moc3": [(x(moc), x(len(MOC)), MOC[:7])],
            "textprefix.txt": [(x(world), x(len(text_prefix.encode()) + 5), text_prefix)],
            "intprefix.txt": [(x(intp), x(3), 42)],
            "noneprefix.txt": [(x(nonep), x(4), None)],
            "two.txt": [(x(two), x(3))],
            "tuplevalue.txt": ((x(two), x(3), b""),),
            "emptylist.txt": [],
            b"byteskey.txt": [(x(keys), x(4), b"")],
            "textkey.txt": [(x(keys), x(4), b"")],
            "Char\\Eileen.PNG": [(x(upper), x(5), b"")],
            "char/eileen.png": [(x(lower), x(5), b"")],
            "onlyprefix.txt": [(x(lower), x(3), b"pre")],
            "shortlength.txt": [(x(lower), x(2), b"pre")],
            "negative.txt": [(-5, x(3), b"")],
            "beyond.txt": [(x(1 << 40), x(3), b"")],
            "bigint.txt": [(2**64 + 5, x(3), b"")],
            "multi.txt": [(x(multi), x(5), b""), ("junk",)],
            "extra.txt": [(x(multi), x(5), b"", "ignored")],
            "tail.bin": [(x(tail), x(len(TAIL)), b"")],
            "tail_plus.bin": [(x(tail), x(len(TAIL) + 1), b"")],
        }

    return assemble(header_line, body, index_for, protocol)


def rpa3(offset):
    return b"RPA-3.0 %016x %08x" % (offset, KEY)


MEMBER_ARCHIVES = {
    # name: (header line, key, protocol)
    "rpa2_p2.rpa": (lambda o: b"RPA-2.0 %016x" % o, 0, 2),
    "rpa3_p2.rpa": (rpa3, KEY, 2),
    "rpa3_p4.rpa": (rpa3, KEY, 4),
    "rpa3_p5.rpa": (rpa3, KEY, 5),
    "hdr_four_tokens.rpa": (lambda o: rpa3(o) + b" Made-by-tests", KEY, 2),
    "hdr_upper_zeros.rpa": (lambda o: b"RPA-3.0 %024X 0000%08X" % (o, KEY), KEY, 4),
    "hdr_plus.rpa": (lambda o: b"RPA-3.0 +%x +%x" % (o, KEY), KEY, 2),
    "hdr_unicode_space.rpa": (
        lambda o: ("RPA-3.0\u3000%x\u00a0 %x" % (o, KEY)).encode(), KEY, 5),
    # The line feed falls after byte 64: out of reach of the member read.
    "hdr_long.rpa": (lambda o: rpa3(o) + b" " + b"x" * 40, KEY, 2),
    "hdr_0x.rpa": (lambda o: b"RPA-3.0 0x%x %x" % (o, KEY), KEY, 2),
    "hdr_minus.rpa": (lambda o: b"RPA-3.0 -%x %x" % (o, KEY), KEY, 2),
}


def compiled_script(lines):
    """A compiled script: magic, slot table (2, then 1, then the 0 end), data."""
    slot1 = zlib.compress(pickle.dumps((None, lines), 2))
    slot2 = b"slot two is never read"
    start = 10 + 3 * 12
    table = struct.pack("<III", 2, start, len(slot2))
    table += struct.pack("<III", 1, start + len(slot2), len(slot1))
    table += struct.pack("<III", 0, 0, 0)
    return b"RENPY RPC2" + table + slot2 + slot1


def script(version):
    return compiled_script(['define config.name = "Demo"', 'define config.version = "%s"' % version])


def scripts_archive(members, header_line=rpa3, key=KEY):
    """members: key -> compiled script bytes, or a ready index value."""
    body = bytearray()
    index = {}
    for name, data in members.items():
        if not isinstance(data, bytes):
            index[name] = data
            continue
        prefix = data[:4]
        index[name] = [((DATA_START + len(body)) ^ key, len(data) ^ key, prefix)]
        body.extend(data[4:])
    return assemble(header_line, body, lambda _o, _t: index, 2)


SCRIPTS = {
    # Keys sort 0, A, B, C, d: only C qualifies first.
    "ok": {
        b"bytes/options.rpyc": script("5.5.5"),
        "0/options.rpyc": ((0, 0, b""),),
        "A/tl/french/options.rpyc": script("9.9.9"),
        "B/screens_options.rpyc": script("8.8.8"),
        "C/OPTIONS.RPYC": script("1.2.3"),
        "d/options.rpyc": script("4.5.6"),
        "script.rpyc": compiled_script(['"0.0.1"']),
    },
    "backslash_tl": {"game\\tl\\french\\options.rpyc": script("7.0.1")},
    "bad_first": {"a/options.rpyc": [("x", 5, b"")], "b/options.rpyc": script("2.0")},
    "no_version": {"options.rpyc": compiled_script(['define config.version = "v1"'])},
}


def main():
    write(os.path.join(HERE, "members", "eileen_happy.png"), PNG)
    write(os.path.join(HERE, "members", "model.moc3"), MOC)
    write(os.path.join(HERE, "members", "tail.bin"), TAIL)
    for name, (header_line, key, protocol) in MEMBER_ARCHIVES.items():
        write(os.path.join(HERE, name), member_archive(header_line, key, protocol))
    for case, members in SCRIPTS.items():
        write(os.path.join(HERE, "renpy", case, "game", "scripts.rpa"), scripts_archive(members))
    write(os.path.join(HERE, "renpy", "long_header", "game", "scripts.rpa"),
          scripts_archive({"options.rpyc": script("3.1.4")},
                          header_line=lambda o: rpa3(o) + b" " + b"x" * 60))
    write(os.path.join(HERE, "renpy", "deeper", "sub", "game", "scripts.rpa"),
          scripts_archive({"options.rpyc": script("1.0")}))

    # Fuzz seeds: raw pickles, and whole archives for the index target.
    sample = [1, -1, 255, 65536, -2**31, 2**63 - 1, -2**63, 2**64, None, True, False,
              "t\u00e9xt", b"", b"\xff\x00", (), (1,), (1, 2), (1, 2, 3), {"k": [b"v"]}]
    for protocol in (2, 4, 5):
        write(os.path.join(CORPUS, "pickle", "sample_p%d.pickle" % protocol),
              pickle.dumps(sample, protocol))
        shared = [b"shared"] * 3
        write(os.path.join(CORPUS, "pickle", "memo_p%d.pickle" % protocol),
              pickle.dumps({"a": shared, "b": shared}, protocol))
    with open(os.path.join(HERE, "rpa3_p2.rpa"), "rb") as f:
        write(os.path.join(CORPUS, "rpa_index", "rpa3_p2.rpa"), f.read())
    with open(os.path.join(HERE, "renpy", "ok", "game", "scripts.rpa"), "rb") as f:
        write(os.path.join(CORPUS, "rpa_index", "scripts.rpa"), f.read())


if __name__ == "__main__":
    main()
