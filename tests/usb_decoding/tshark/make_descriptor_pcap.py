#!/usr/bin/env python3
"""Wraps USB descriptors as GET_DESCRIPTOR replies in a pcap file.

Usage: make_descriptor_pcap.py OUTPUT.pcap DESCRIPTOR...

Each DESCRIPTOR is TYPE:INDEX:HEX, for example device:0:12010002... or
string:2:0A034800690021003DD8. TYPE is "device", "configuration" or
"string"; INDEX is the descriptor index of the request (string index 0 asks
for the language IDs). A configuration is the whole configuration descriptor
set, as GET_DESCRIPTOR returns it when asked for wTotalLength bytes.

Every descriptor becomes two usbmon packets (link type 220, the 64-byte
memory-mapped header, little-endian): the control-transfer submission with the
GET_DESCRIPTOR setup stage and its completion carrying the descriptor bytes.
Each pair uses its own device address so a dissector never pairs a reply with
another request.
"""

import struct
import sys

LINKTYPE_USB_LINUX_MMAPPED = 220
DESCRIPTOR_TYPES = {"device": 0x01, "configuration": 0x02, "string": 0x03}
EINPROGRESS = -115
ENGLISH_US = 0x0409


def usbmon_header(urb_id, event, devnum, setup, status, urb_length, data_length, seconds):
    flag_setup = 0 if setup is not None else ord("-")
    flag_data = ord("<") if event == "S" else 0  # no data in an IN submission
    return struct.pack(
        "<QBBBBHbbqiiII8siiII",
        urb_id,
        ord(event),
        2,  # control transfer
        0x80,  # endpoint 0, IN
        devnum,
        1,  # bus
        flag_setup,
        flag_data,
        seconds,
        0,
        status,
        urb_length,
        data_length,
        setup if setup is not None else bytes(8),
        0,  # interval
        0,  # start frame
        0x200,  # transfer flags: URB_DIR_IN
        0,  # iso descriptors
    )


def packets(descriptors):
    out = []
    for number, (kind, index, data) in enumerate(descriptors):
        devnum = 2 + number
        urb_id = 0xFFFF880000000000 + number * 0x100
        language = 0 if kind == "string" and index == 0 else (ENGLISH_US if kind == "string" else 0)
        w_value = (DESCRIPTOR_TYPES[kind] << 8) | index
        w_length = 255 if kind == "string" else len(data)
        setup = struct.pack("<BBHHH", 0x80, 0x06, w_value, language, w_length)
        out.append(usbmon_header(urb_id, "S", devnum, setup, EINPROGRESS, w_length, 0, 2 * number + 1))
        completion = usbmon_header(urb_id, "C", devnum, None, 0, len(data), len(data), 2 * number + 2) + data
        out.append(completion)
    return out


def write_pcap(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_USB_LINUX_MMAPPED))
        for seconds, frame in enumerate(frames, start=1):
            f.write(struct.pack("<IIII", seconds, 0, len(frame), len(frame)))
            f.write(frame)


def parse_descriptor(text):
    kind, index, hex_bytes = text.split(":", 2)
    if kind not in DESCRIPTOR_TYPES:
        raise ValueError(f"unknown descriptor type {kind!r}")
    return kind, int(index, 0), bytes.fromhex(hex_bytes)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        descriptors = [parse_descriptor(arg) for arg in argv[2:]]
    except ValueError as error:
        sys.stderr.write(f"make_descriptor_pcap.py: {error}\n")
        return 2
    write_pcap(argv[1], packets(descriptors))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
