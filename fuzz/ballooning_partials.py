#!/usr/bin/env python3
"""Hostile query partials whose packed bytes claim far more than they carry.

Writes one partial of SIZE packed bytes (about) to OUT, of one shape:
  zero_words   a segment of nothing but zero words: a run of 256 packs to 2 bytes
  aliased      a group whose eight lists all point at one run of zero words
  aliased_max  the same, padded with raw words so that the message stays
               within what the decoder admits (8 words per packed byte)
  empty_root   one zero word: a root that holds nothing
Used for the decode_partial seeds (fuzz/corpus/decode_partial) and to
measure decoding's memory: /usr/bin/time -v on a decode of the output.
Usage: fuzz/ballooning_partials.py SHAPE SIZE OUT
"""

from __future__ import annotations

import struct
import sys

HEADER = b"KADUQP\x89\x1a" + struct.pack("<I", 1)
WORDS_PER_ZERO_RUN_BYTE = 128  # 256 zero words pack to 2 bytes
U32, U64 = 4, 5  # list element sizes


def pack(words: list[int]) -> bytes:
    """Cap'n Proto's packing of `words`."""
    out = bytearray()
    at = 0
    while at < len(words):
        word = words[at].to_bytes(8, "little")
        tag = sum(1 << bit for bit in range(8) if word[bit])
        out.append(tag)
        out += bytes(byte for byte in word if byte)
        at += 1
        if tag == 0:
            run = 0
            while at < len(words) and run < 255 and words[at] == 0:
                run, at = run + 1, at + 1
            out.append(run)
        elif tag == 0xFF:
            run = 0
            while at < len(words) and run < 255 and all(words[at].to_bytes(8, "little")):
                out += words[at].to_bytes(8, "little")
                run, at = run + 1, at + 1
            out.insert(len(out) - 8 * run, run)
    return bytes(out)


def zero_run(count: int) -> bytes:
    """`count` zero words packed: a zero tag and how many more follow, up to 255."""
    full, left = divmod(count, 256)
    return b"\x00\xff" * full + (bytes([0, left - 1]) if left else b"")


def message(head: list[int], zeros: int = 0, tail: list[int] | None = None) -> bytes:
    """A one-segment message of `head`, `zeros` zero words and `tail`."""
    tail = tail or []
    table = [(len(head) + zeros + len(tail)) << 32]
    return HEADER + pack(table + head) + zero_run(zeros) + pack(tail)


def list_pointer(at: int, target: int, size: int, count: int) -> int:
    offset = (target - at - 1) & 0x3FFFFFFF
    return 1 | offset << 2 | size << 32 | count << 35


def aliased(zeros: int, filler: int = 0) -> bytes:
    """A partial of one group whose lists alias `zeros` zero words, then `filler` raw words."""
    root_data, root_pointers, group_data, group_pointers = 9, 3, 3, 8
    segment = [0 | root_data << 32 | root_pointers << 48]  # the root, right after
    data = [0] * root_data
    data[5] = data[6] = data[7] = 1 << 40  # end tile, sample and matched counts: past any list
    segment += data
    segment.append(0xFFFFFFFC)  # the query: an empty struct
    groups = len(segment) + 2
    segment.append(list_pointer(len(segment), groups, 7, group_data + group_pointers))
    segment.append(0)  # no listed samples
    segment.append(1 << 2 | group_data << 32 | group_pointers << 48)  # the list's tag: one group
    segment += [0] * group_data
    run = len(segment) + group_pointers
    lists = [None, None, (U32, zeros), (U64, zeros), (U32, 2 * zeros), (U64, zeros),
             (U64, zeros), (U64, zeros)]  # name, dimensions, durations, counts, tiles, phases,
    for shape in lists:                    # interval gaps and lengths
        segment.append(0 if shape is None else list_pointer(len(segment), run, *shape))
    return message(segment, zeros, [0xFFFFFFFFFFFFFFFF] * filler)


def shape(name: str, size: int) -> bytes:
    if name == "zero_words":
        return message([0], size * WORDS_PER_ZERO_RUN_BYTE)
    if name == "aliased":
        return aliased(size * WORDS_PER_ZERO_RUN_BYTE)
    if name == "aliased_max":
        # Raw words pack to 8 bytes each, zero runs to 1/128 of a byte a word:
        # 67 zero words per raw word keep the whole near 8 words per byte.
        filler = size // 9
        return aliased(67 * filler, filler)
    if name == "empty_root":
        return message([0])
    raise SystemExit(f"unknown shape {name!r}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    with open(sys.argv[3], "wb") as out:
        out.write(shape(sys.argv[1], int(sys.argv[2])))
