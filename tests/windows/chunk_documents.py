"""Lists what a world holds, one line a document, so that two worlds edited alike compare as
text: every chunk of every region file by its inflated NBT document (the compressed bytes and the
times in the header may differ between builds that wrote the same content), every other file by
its bytes, inflated where it is gzip.  session.lock is left out: a run stamps the time into it.

  chunk_documents.py WORLD_DIR
"""
import gzip
import hashlib
import os
import struct
import sys
import zlib

SECTOR = 4096


def digest(data):
    return hashlib.sha256(data).hexdigest()


def inflate(kind, payload):
    if kind == 1:
        return gzip.decompress(payload)
    if kind == 2:
        return zlib.decompress(payload)
    # Uncompressed (3); LZ4 (4) and a mod's own compression (127) compare as stored.
    return payload


def region_lines(rel, path):
    with open(path, "rb") as f:
        data = f.read()
    lines = []
    if len(data) < 2 * SECTOR:
        return [f"{rel} bytes {digest(data)}"]
    for index in range(1024):
        (entry,) = struct.unpack_from(">I", data, index * 4)
        if entry == 0:
            continue
        offset = (entry >> 8) * SECTOR
        (length,) = struct.unpack_from(">I", data, offset)
        kind = data[offset + 4]
        where = f"{rel} chunk {index % 32},{index // 32}"
        if kind & 0x80:
            folder = os.path.dirname(path)
            rx, rz = os.path.basename(path).split(".")[1:3]
            x, z = int(rx) * 32 + index % 32, int(rz) * 32 + index // 32
            with open(os.path.join(folder, f"c.{x}.{z}.mcc"), "rb") as external:
                payload = external.read()
            kind &= 0x7F
        else:
            payload = data[offset + 5 : offset + 4 + length]
        lines.append(f"{where} type {kind} {digest(inflate(kind, payload))}")
    return lines


def file_lines(rel, path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        return [f"{rel} gzip {digest(gzip.decompress(data))}"]
    return [f"{rel} bytes {digest(data)}"]


def main(world):
    lines = []
    for folder, _, files in os.walk(world):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, world)
            if name == "session.lock":
                lines.append(rel)
            elif name.endswith((".mca", ".mcr")):
                lines.extend(region_lines(rel, path))
            elif not name.endswith(".mcc"):
                lines.extend(file_lines(rel, path))
    print("\n".join(sorted(lines)))


main(sys.argv[1])
