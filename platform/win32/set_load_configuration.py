#!/usr/bin/env python3
"""Points a linked Windows program's load-configuration entry at its
_load_config_used record (platform/win32/load_configuration.cpp).

GNU ld 2.40 links the record but leaves the PE header's entry for it empty,
so the loader would never read the record's DependentLoadFlags. Run after
the link, with the linker's map: the record's address comes from the map,
its size from its own first field. The header's checksum, when the linker
set one, is made again. A program without the record is left as it is.

    set_load_configuration.py PROGRAM.exe PROGRAM.map
"""
import re
import struct
import sys

LOAD_CONFIGURATION_ENTRY = 10


def address_of(map_text, name):
    match = re.search(r"^\s+0x([0-9a-fA-F]+)\s+(?:%s)\s*(?:=.*)?$" % name, map_text, re.MULTILINE)
    return int(match.group(1), 16) if match else None


def pe_checksum(image, checksum_at):
    total = 0
    padded = image + b"\0" * (len(image) & 1)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    # The checksum field itself counts as zero.
    total -= struct.unpack_from("<H", padded, checksum_at)[0] + struct.unpack_from("<H", padded, checksum_at + 2)[0]
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(program, map_path):
    with open(map_path, encoding="latin-1") as f:
        map_text = f.read()
    # i686 symbols carry a leading underscore.
    record = address_of(map_text, r"_?_load_config_used")
    image_base = address_of(map_text, r"__image_base__")
    if record is None:
        return 0
    if image_base is None:
        sys.exit("%s: no __image_base__" % map_path)
    rva = record - image_base

    with open(program, "rb") as f:
        image = bytearray(f.read())
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if image[header:header + 4] != b"PE\0\0":
        sys.exit("%s: not a PE image" % program)
    sections = struct.unpack_from("<H", image, header + 6)[0]
    optional_size = struct.unpack_from("<H", image, header + 20)[0]
    optional = header + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    checksum_at = optional + 64

    # The record's size is its first field, read where the record lies in
    # the file.
    size = None
    table = optional + optional_size
    for i in range(sections):
        entry = table + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            size = struct.unpack_from("<I", image, raw_offset + rva - virtual_address)[0]
    if size is None:
        sys.exit("%s: _load_config_used lies in no section" % program)

    struct.pack_into("<II", image, directories + 8 * LOAD_CONFIGURATION_ENTRY, rva, size)
    if struct.unpack_from("<I", image, checksum_at)[0] != 0:
        struct.pack_into("<I", image, checksum_at, pe_checksum(bytes(image), checksum_at))
    with open(program, "r+b") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
