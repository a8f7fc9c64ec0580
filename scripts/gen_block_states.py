#!/usr/bin/env python3
"""Writes src/names/block_states_data.inc: the block tables of every game release from 1.13 on.

The tables come from the npm package minecraft-data (MIT).  npm is needed only to
regenerate the file, never to build or test chunkedit:

    mkdir -p /tmp/mcd && cd /tmp/mcd && npm pack minecraft-data@3.119.0 && tar xzf minecraft-data-3.119.0.tgz
    python3 scripts/gen_block_states.py /tmp/mcd/package > src/names/block_states_data.inc

The argument is the unpacked package (the folder holding package.json).  The output depends on the
package's files alone, so the same package always gives the same file.

What is kept, per release: each block's name, its properties with their values in the game's
order, its default state, and transparent / filterLight / emitLight / boundingBox.  Releases share
most blocks, so each distinct block record is written once and each table is a bitmap over the
records.  A release whose blocks come from another release's folder (dataPaths.json) shares its
bitmap.  Snapshots, pre-releases and release candidates are left out: the package serves them the
blocks of a neighbouring release, which would be a guess.
"""

import json
import os
import re
import sys

FIRST_DATA_VERSION = 1519  # 1.13, the first release that stores block states by name
RELEASE = re.compile(r"^\d+\.\d+(\.\d+)?$")


MIT_TEXT = """\
Copyright (c) Romain Beaumont and the minecraft-data contributors

Permission is hereby granted, free of charge, to any person obtaining a copy of this software and
associated documentation files (the "Software"), to deal in the Software without restriction,
including without limitation the rights to use, copy, modify, merge, publish, distribute,
sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or
substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT
NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES
OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
"""


def load(package, *parts):
    with open(os.path.join(package, "minecraft-data", "data", *parts), encoding="utf-8") as f:
        return json.load(f)


def default_values(block):
    """The default value index of each property: defaultState - minStateId in mixed radix, the
    last property varying fastest."""
    offset = block["defaultState"] - block["minStateId"]
    indices = []
    for state in reversed(block["states"]):
        count = state["num_values"]
        indices.append(offset % count)
        offset //= count
    if offset != 0:
        raise SystemExit(f"{block['name']}: default state outside its states")
    return list(reversed(indices))


def property_values(block, state, known_values):
    """The values of a property in the game's order.  Older folders give only the count of an int
    property's values, and int ranges do not all start at 0 (leaves' distance is 1..7,
    scaffolding's 0..7): take the values the same block's property lists in another release, else
    the one list every block with a property of that name and count agrees on, else 0..n-1."""
    if state["type"] == "bool":
        return ["true", "false"]
    count = state["num_values"]
    values = state.get("values")
    if values is None:
        values = known_values.get((block["name"], state["name"], count))
    if values is None:
        lists = known_values.get((state["name"], count), [])
        if len(lists) > 1:
            raise SystemExit(f"{block['name']}.{state['name']}: values unknown and ambiguous")
        values = lists[0] if lists else None
    if values is None and state["type"] == "int":
        values = [str(i) for i in range(count)]
    if values is None or len(values) != count:
        raise SystemExit(f"{block['name']}.{state['name']}: values do not match num_values")
    return values


def known_property_values(folders_blocks):
    """Value lists seen per (block, property, count), newest release first, and per (property,
    count) across blocks."""
    known = {}
    for blocks in reversed(folders_blocks):
        for block in blocks:
            for state in block["states"]:
                if "values" in state:
                    known.setdefault((block["name"], state["name"], state["num_values"]),
                                     state["values"])
                    lists = known.setdefault((state["name"], state["num_values"]), [])
                    if state["values"] not in lists:
                        lists.append(state["values"])
    return known


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: gen_block_states.py UNPACKED_PACKAGE_DIR > block_states_data.inc")
    package = sys.argv[1]
    with open(os.path.join(package, "package.json"), encoding="utf-8") as f:
        meta = json.load(f)

    data_versions = {}
    for entry in load(package, "pc", "common", "protocolVersions.json"):
        data_versions.setdefault(entry["minecraftVersion"], entry.get("dataVersion"))
    releases = []
    for version, paths in load(package, "dataPaths.json")["pc"].items():
        dv = data_versions.get(version)
        if "blocks" in paths and RELEASE.match(version) and dv and dv >= FIRST_DATA_VERSION:
            releases.append((dv, version, paths["blocks"]))
    releases.sort()

    strings = {}  # text -> offset in the pool
    pool = []
    pool_size = 0

    def string_id(text):
        nonlocal pool_size
        if text not in strings:
            strings[text] = pool_size
            pool.append(text)
            pool_size += len(text.encode("utf-8")) + 1
        return strings[text]

    property_defs = {}  # (name, values) -> index
    property_values_flat = []  # string offsets
    property_rows = []  # (name offset, first value, value count)
    records = {}  # record key -> index
    record_rows = []
    block_property_rows = []  # (property def, default value)
    folders = []  # folder -> set of record indices, in first-use order
    folder_index = {}

    folder_blocks = {}
    for _, _, folder in releases:
        if folder not in folder_blocks:
            folder_blocks[folder] = load(package, *folder.split("/"), "blocks.json")
    known_values = known_property_values(list(folder_blocks.values()))

    for _, _, folder in releases:
        if folder in folder_index:
            continue
        members = set()
        for block in folder_blocks[folder]:
            props = []
            for state, default in zip(block["states"], default_values(block)):
                values = tuple(property_values(block, state, known_values))
                key = (state["name"], values)
                if key not in property_defs:
                    property_defs[key] = len(property_rows)
                    property_rows.append(
                        (string_id(state["name"]), len(property_values_flat), len(values)))
                    property_values_flat.extend(string_id(v) for v in values)
                props.append((property_defs[key], default))
            solid = block.get("boundingBox") == "block"
            key = (block["name"], tuple(props), bool(block["transparent"]), block["filterLight"],
                   block["emitLight"], solid)
            if key not in records:
                records[key] = len(record_rows)
                record_rows.append((string_id(block["name"]), len(block_property_rows), len(props),
                                    bool(block["transparent"]), block["filterLight"],
                                    block["emitLight"], solid))
                block_property_rows.extend(props)
            members.add(records[key])
        folder_index[folder] = len(folders)
        folders.append(members)

    if pool_size > 0xFFFF or len(property_values_flat) > 0xFFFF or len(block_property_rows) > 0xFFFF:
        raise SystemExit("tables outgrew 16-bit offsets")
    words = (len(record_rows) + 31) // 32

    out = []
    w = out.append
    w(f"// Generated by scripts/gen_block_states.py from the npm package minecraft-data "
      f"{meta['version']}; do not edit.")
    w("// minecraft-data declares the MIT licence (package.json; author Romain Beaumont).  Its notice,")
    w("// also in minecraft-data.LICENSE beside this file:")
    for text in MIT_TEXT.splitlines():
        w(("// " + text).rstrip())
    w("// clang-format off")
    w(f"constexpr char kStatePackage[] = {c_string('minecraft-data ' + meta['version'])};")
    w("")
    w("// Every name, property and value once, each ended by a NUL; the tables hold offsets.")
    w("constexpr char kStateStrings[] =")
    line = ""
    for text in pool:
        piece = '"' + text + '\\0"'
        if len(line) + len(piece) > 96:
            w("    " + line)
            line = ""
        line += piece
    w("    " + line + ";")
    w("")
    w("// A property: name, first value in kStateValues, number of values.")
    w("constexpr PropertyRow kStateProperties[] = {")
    for i in range(0, len(property_rows), 6):
        w("    " + " ".join(f"{{{a},{b},{c}}}," for a, b, c in property_rows[i:i + 6]))
    w("};")
    w("constexpr uint16_t kStateValues[] = {")
    for i in range(0, len(property_values_flat), 16):
        w("    " + ",".join(str(v) for v in property_values_flat[i:i + 16]) + ",")
    w("};")
    w("")
    w("// A block's properties in the game's order: property, index of its default value.")
    w("constexpr BlockPropertyRow kStateBlockProperties[] = {")
    for i in range(0, len(block_property_rows), 10):
        w("    " + " ".join(f"{{{a},{b}}}," for a, b in block_property_rows[i:i + 10]))
    w("};")
    w("")
    w("// A block: name, first property in kStateBlockProperties, property count, transparent,")
    w("// filterLight, emitLight, solid bounding box.")
    w("constexpr BlockRow kStateBlocks[] = {")
    for i in range(0, len(record_rows), 4):
        w("    " + " ".join(
            f"{{{n},{f},{c},{int(t)},{fl},{e},{int(s)}}},"
            for n, f, c, t, fl, e, s in record_rows[i:i + 4]))
    w("};")
    w("")
    w(f"// Per table, bit i of word i / 32 says whether the table has kStateBlocks[i].")
    w(f"constexpr size_t kStateTableWords = {words};")
    w(f"constexpr uint32_t kStateTableMembers[][kStateTableWords] = {{")
    for members in folders:
        bits = [0] * words
        for r in members:
            bits[r // 32] |= 1 << (r % 32)
        w("    {")
        for i in range(0, words, 8):
            w("        " + ",".join(f"0x{b:08x}" for b in bits[i:i + 8]) + ",")
        w("    },")
    w("};")
    w("")
    w("// Releases by DataVersion: name, DataVersion, table.")
    w("constexpr ReleaseRow kStateReleases[] = {")
    for dv, version, folder in releases:
        w(f"    {{{c_string(version)},{dv},{folder_index[folder]}}},")
    w("};")
    w("// clang-format on")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
