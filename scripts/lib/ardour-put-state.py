#!/usr/bin/env python3
"""Puts an engine state into the plug-in's saved state in an Ardour 7 session
file, as a host restores a song:
    ardour-put-state.py <session.ardour> <LXVST|VST3> <engine state file>
The session holds the plug-in's state as the base64 text of a <chunk> element.
A VST2 plug-in's chunk is the engine's state itself. A VST3 plug-in's chunk
is a preset stream (little-endian): "VST3", version, the class ID as 32
characters, the offset of the chunk list; the entries' data; the list:
"List", the entry count, per entry a four-character ID, offset and size. The
component's entry ("Comp") holds what the plug-in's getState wrote, which for
ours is the engine's state; it is replaced, the other entries are kept.
Prints nothing and exits 0 on success, else a message and 1."""
import base64
import re
import struct
import sys

HEADER = struct.Struct("<4si32sq")
LIST_HEAD = struct.Struct("<4si")
ENTRY = struct.Struct("<4sqq")


def vst3_stream(old, component):
    magic, version, class_id, list_offset = HEADER.unpack_from(old, 0)
    if magic != b"VST3" or not HEADER.size <= list_offset <= len(old) - LIST_HEAD.size:
        raise ValueError("the VST3 state has no preset header")
    list_id, count = LIST_HEAD.unpack_from(old, list_offset)
    if list_id != b"List" or list_offset + LIST_HEAD.size + count * ENTRY.size > len(old):
        raise ValueError("the VST3 state has no chunk list")
    entries = []
    for k in range(count):
        entry_id, offset, size = ENTRY.unpack_from(old, list_offset + LIST_HEAD.size + k * ENTRY.size)
        if offset < HEADER.size or offset + size > list_offset:
            raise ValueError("a VST3 state entry lies outside the data")
        entries.append((entry_id, old[offset:offset + size]))
    if [entry_id for entry_id, _ in entries].count(b"Comp") != 1:
        raise ValueError("the VST3 state has no single component entry")
    # The same stream with the component's data replaced.
    data = bytearray()
    listed = []
    for entry_id, payload in entries:
        payload = component if entry_id == b"Comp" else payload
        listed.append((entry_id, HEADER.size + len(data), len(payload)))
        data += payload
    stream = bytearray(HEADER.pack(magic, version, class_id, HEADER.size + len(data)))
    stream += data + LIST_HEAD.pack(b"List", len(listed))
    for entry in listed:
        stream += ENTRY.pack(*entry)
    return bytes(stream)


def main():
    path, plugin_type, state_path = sys.argv[1:4]
    text = open(path, encoding="utf-8").read()
    engine_state = open(state_path, "rb").read()
    found = re.search(r"(<chunk[^>]*>)([^<]*)(</chunk>)", text)
    if found is None:
        raise ValueError("the session holds no plug-in state chunk")
    if plugin_type == "VST3":
        state = vst3_stream(base64.b64decode(found.group(2)), engine_state)
    elif plugin_type == "LXVST":
        state = engine_state
    else:
        raise ValueError("unknown plug-in type " + plugin_type)
    chunk = found.group(1) + base64.b64encode(state).decode("ascii") + found.group(3)
    open(path, "w", encoding="utf-8").write(text[:found.start()] + chunk + text[found.end():])


if __name__ == "__main__":
    try:
        main()
    except (ValueError, OSError, struct.error) as error:
        print(error)
        sys.exit(1)
