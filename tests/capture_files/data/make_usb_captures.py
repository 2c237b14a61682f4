#!/usr/bin/env python3
"""Writes small USB capture files for the capture-file tests and fuzz seeds.

Usage: make_usb_captures.py OUTPUT_FOLDER

Every file is made here from nothing: the packets are invented, shaped like
what each capture tool writes, and cover the header variants the readers must
handle. Files written:

  usbmon-189.pcap          Linux usbmon, 48-byte header, little-endian pcap
                           with microsecond time stamps.
  usbmon-220-be.pcapng     Linux usbmon, 64-byte memory-mapped header, in a
                           big-endian pcapng section with nanosecond ticks;
                           includes an isochronous transfer with descriptors.
  usbmon-220-ns.pcap       The same packets in a big-endian nanosecond pcap.
  darwin-266.pcapng        USB on Darwin, 32-byte header, nanosecond ticks
                           and a time-stamp offset.
  usbpcap-249.pcapng       USBPcap, little-endian pcapng: control stages,
                           bulk, interrupt, an isochronous packet, a status
                           of every kind and an information record.
  sections.pcapng          Two sections in both byte orders, a simple packet
                           block, interface statistics and a comment, binary
                           time-stamp resolution.

The tests run this script into a private temporary folder, then compare what
Pollwick reads with what tshark reads from the same files.
"""

import os
import struct
import sys

LINUX = 189
LINUX_MMAPPED = 220
USBPCAP = 249
DARWIN = 266

BASE_SECONDS = 1_700_000_000


# ---------------------------------------------------------------- containers

def pad4(data):
    return data + bytes((-len(data)) % 4)


def option(order, code, value):
    return struct.pack(order + "HH", code, len(value)) + pad4(value)


def options(order, items):
    if not items:
        return b""
    return b"".join(option(order, c, v) for c, v in items) + struct.pack(order + "HH", 0, 0)


def block(order, block_type, body):
    body = pad4(body)
    length = 12 + len(body)
    return struct.pack(order + "II", block_type, length) + body + struct.pack(order + "I", length)


def section_header(order, comment=None):
    items = [(1, comment.encode())] if comment else []
    body = struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1) + options(order, items)
    return block(order, 0x0A0D0D0A, body)


def interface(order, link_type, tsresol=None, tsoffset=None, snaplen=0):
    items = []
    if tsresol is not None:
        items.append((9, bytes([tsresol])))
    if tsoffset is not None:
        items.append((14, struct.pack(order + "q", tsoffset)))
    return block(order, 1, struct.pack(order + "HHI", link_type, 0, snaplen) + options(order, items))


def enhanced(order, interface_id, ticks, data, wire=None):
    wire = len(data) if wire is None else wire
    body = struct.pack(order + "IIIII", interface_id, ticks >> 32, ticks & 0xFFFFFFFF, len(data), wire) + data
    return block(order, 6, body)


def simple(order, data):
    return block(order, 3, struct.pack(order + "I", len(data)) + data)


def statistics(order, interface_id, dropped):
    body = struct.pack(order + "III", interface_id, 0, 0) + options(order, [(5, struct.pack(order + "Q", dropped))])
    return block(order, 5, body)


def pcap(order, link_type, nanoseconds, frames):
    magic = 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
    out = struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, 262144, link_type)
    for i, frame in enumerate(frames):
        fraction = (i * 250_000 + 17) if nanoseconds else (i * 250 + 3)
        out += struct.pack(order + "IIII", BASE_SECONDS + i, fraction, len(frame), len(frame)) + frame
    return out


# ---------------------------------------------------------------- usbmon

def usbmon(order, mmapped, urb_id, event, xfer, ep, dev, bus=3, setup=None, status=0, length=0, data=b"",
           data_flag=None, iso=None):
    if data_flag is None:
        data_flag = 0 if data else ord("<" if event == "S" else ">")
    flag_setup = 0 if setup is not None else ord("-")
    if iso is not None:
        setup_area = struct.pack(order + "ii", 0, len(iso))  # error count, descriptor count
    else:
        setup_area = setup or bytes(8)
    header = struct.pack(order + "QBBBBHBBqiiII8s", urb_id, ord(event), xfer, ep, dev, bus, flag_setup, data_flag,
                         BASE_SECONDS, 0, status, length, len(data), setup_area)
    if mmapped:
        descriptors = iso or []
        header += struct.pack(order + "iiII", 1, 0, 0, len(descriptors))
        for status_, offset, size in descriptors:
            header += struct.pack(order + "iIII", status_, offset, size, 0)
    return header + data


def setup_bytes(request_type, request, value, index, length):
    return struct.pack("<BBHHH", request_type, request, value, index, length)


def usbmon_frames(order, mmapped):
    base = 0xFFFF9A0012340000
    get_device = setup_bytes(0x80, 6, 0x0100, 0, 18)
    device_descriptor = bytes.fromhex("120100020000004034127856000101020301")
    frames = [
        usbmon(order, mmapped, base + 0x100, "S", 2, 0x80, 5, setup=get_device, status=-115, length=18),
        usbmon(order, mmapped, base + 0x100, "C", 2, 0x80, 5, status=0, length=18, data=device_descriptor),
        usbmon(order, mmapped, base + 0x200, "S", 2, 0x00, 5, setup=setup_bytes(0x00, 9, 1, 0, 0), status=-115),
        usbmon(order, mmapped, base + 0x200, "C", 2, 0x00, 5, status=0),
        usbmon(order, mmapped, base + 0x300, "S", 3, 0x02, 5, status=-115, length=6, data=b"\x01\x02\x03\x04\x05\x06"),
        usbmon(order, mmapped, base + 0x300, "C", 3, 0x02, 5, status=0, length=6),
        usbmon(order, mmapped, base + 0x400, "S", 3, 0x81, 5, status=-115, length=512),
        usbmon(order, mmapped, base + 0x400, "C", 3, 0x81, 5, status=-32, length=0),
        usbmon(order, mmapped, base + 0x500, "S", 1, 0x83, 7, bus=4, status=-115, length=8),
        usbmon(order, mmapped, base + 0x500, "C", 1, 0x83, 7, bus=4, status=0, length=4, data=b"\xde\xad\xbe\xef"),
        usbmon(order, mmapped, base + 0x600, "S", 3, 0x81, 5, status=-115, length=64),
        usbmon(order, mmapped, base + 0x600, "C", 3, 0x81, 5, status=-2, length=0),
        usbmon(order, mmapped, base + 0x700, "E", 3, 0x02, 5, status=-19, length=0),
        usbmon(order, mmapped, base + 0x800, "S", 3, 0x02, 5, status=-115, length=4, data=b"\xAA\xBB\xCC\xDD"),
        usbmon(order, mmapped, base + 0x800, "C", 3, 0x02, 5, status=-110, length=2),
        usbmon(order, mmapped, base + 0x900, "S", 3, 0x81, 5, status=-115, length=16),
        usbmon(order, mmapped, base + 0x900, "C", 3, 0x81, 5, status=-75, length=16, data=bytes(range(16))),
    ]
    if mmapped:
        # An isochronous IN transfer of two 3-byte frames.
        frames.append(usbmon(order, True, base + 0xA00, "S", 0, 0x84, 6, status=-115, length=6,
                             iso=[(-18, 0, 3), (-18, 3, 3)]))
        frames.append(usbmon(order, True, base + 0xA00, "C", 0, 0x84, 6, status=0, length=6, data=b"abcdef",
                             iso=[(0, 0, 3), (0, 3, 3)]))
    return frames


# ---------------------------------------------------------------- USB on Darwin

def darwin(request, io_id, location, dev, ep, ep_type, io_len=0, status=0, payload=b"", speed=3):
    header = struct.pack("<HBBIIIQIBBBB", 0x0100, 32, request, io_len, status, 0, io_id, location, speed, dev, ep,
                         ep_type)
    return header + payload


def darwin_frames():
    get_config = setup_bytes(0x80, 6, 0x0200, 0, 9)
    config = bytes.fromhex("09022000010100a032")
    set_report = setup_bytes(0x21, 9, 0x0200, 0, 4)
    return [
        darwin(0, 0x1000, 0x01230000, 4, 0x80, 0, io_len=9, payload=get_config),
        darwin(1, 0x1000, 0x01230000, 4, 0x80, 0, io_len=9, payload=config),
        darwin(0, 0x1001, 0x01230000, 4, 0x00, 0, io_len=4, payload=set_report + b"\x01\x02\x03\x04"),
        darwin(1, 0x1001, 0x01230000, 4, 0x00, 0, io_len=4),
        darwin(0, 0x1002, 0x00140000, 9, 0x02, 2, io_len=3, payload=b"xyz"),
        darwin(1, 0x1002, 0x00140000, 9, 0x02, 2, io_len=3),
        darwin(0, 0x1003, 0x00140000, 9, 0x81, 2, io_len=512),
        darwin(1, 0x1003, 0x00140000, 9, 0x81, 2, io_len=0, status=0xE000404F),
        darwin(0, 0x1004, 0x00140000, 9, 0x83, 3, io_len=8),
        darwin(1, 0x1004, 0x00140000, 9, 0x83, 3, io_len=2, payload=b"\x10\x20"),
        darwin(1, 0x1005, 0x00140000, 9, 0x81, 2, io_len=0, status=0xE00002EB),
        darwin(1, 0x1006, 0x00140000, 9, 0x81, 2, io_len=0, status=0xE0001234),
    ]


# ---------------------------------------------------------------- USBPcap

def usbpcap(irp, status, info, ep, xfer, dev=3, bus=1, payload=b"", stage=None, function=0x09, extra=b""):
    header_length = 27 + (1 if stage is not None else 0) + len(extra)
    header = struct.pack("<HQIHBHHBBI", header_length, irp, status, function, info, bus, dev, ep, xfer, len(payload))
    if stage is not None:
        header += bytes([stage])
    return header + extra + payload


def usbpcap_frames():
    irp = 0xFFFFC4812AB01000
    get_device = setup_bytes(0x80, 6, 0x0100, 0, 18)
    iso_header = struct.pack("<III", 0, 1, 0) + struct.pack("<III", 0, 4, 0)
    return [
        usbpcap(irp, 0, 0, 0x80, 2, payload=get_device, stage=0, function=0x0B),
        usbpcap(irp, 0, 1, 0x80, 2, payload=bytes.fromhex("120100020000004034127856000101020301"), stage=1),
        usbpcap(irp, 0, 1, 0x80, 2, stage=3),
        usbpcap(irp + 8, 0, 0, 0x02, 3, payload=b"\x11\x22\x33"),
        usbpcap(irp + 8, 0, 1, 0x02, 3),
        usbpcap(irp + 16, 0, 0, 0x81, 3),
        usbpcap(irp + 16, 0xC0000004, 1, 0x81, 3),
        usbpcap(irp + 24, 0, 0, 0x82, 1, dev=4, bus=2),
        usbpcap(irp + 24, 0xC0000011, 1, 0x82, 1, dev=4, bus=2, payload=b"\x05"),
        usbpcap(irp + 32, 0, 0, 0x81, 3),
        usbpcap(irp + 32, 0xC0010000, 1, 0x81, 3),
        usbpcap(irp + 40, 0, 0, 0x81, 3),
        usbpcap(irp + 40, 0xC0000099, 1, 0x81, 3),
        usbpcap(irp + 48, 0, 1, 0x83, 0, extra=iso_header, payload=b"\x01\x02\x03\x04"),
        # A vendor OUT request: the data follows the setup stage in one packet.
        usbpcap(irp + 56, 0, 0, 0x00, 2, payload=setup_bytes(0x40, 17, 6, 0, 4) + b"\x0a\x0b\x0c\x0d", stage=0),
        usbpcap(irp + 56, 0, 1, 0x00, 2, stage=3),
        usbpcap(0, 0, 0, 0x80, 0xFE, function=0x0000),  # an information record
    ]


# ---------------------------------------------------------------- files

def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    write(folder, "usbmon-189.pcap", pcap("<", LINUX, False, usbmon_frames("<", False)))
    write(folder, "usbmon-220-ns.pcap", pcap(">", LINUX_MMAPPED, True, usbmon_frames(">", True)))

    out = section_header(">") + interface(">", LINUX_MMAPPED, tsresol=9)
    for i, frame in enumerate(usbmon_frames(">", True)):
        out += enhanced(">", 0, BASE_SECONDS * 10**9 + i * 1_000_123, frame)
    write(folder, "usbmon-220-be.pcapng", out)

    out = section_header("<") + interface("<", DARWIN, tsresol=9, tsoffset=3600)
    for i, frame in enumerate(darwin_frames()):
        out += enhanced("<", 0, BASE_SECONDS * 10**9 + i * 2_500_001, frame)
    write(folder, "darwin-266.pcapng", out)

    out = section_header("<", comment="USBPcap seed") + interface("<", USBPCAP, snaplen=65535)
    for i, frame in enumerate(usbpcap_frames()):
        out += enhanced("<", 0, BASE_SECONDS * 10**6 + i * 125, frame)
    out += statistics("<", 0, 2)
    write(folder, "usbpcap-249.pcapng", out)

    frames = usbpcap_frames()
    out = section_header("<", comment="first section")
    out += interface("<", USBPCAP, tsresol=0x80 | 10)  # 1/1024 s
    out += interface("<", 1)
    out += enhanced("<", 0, BASE_SECONDS * 1024 + 512, frames[3])
    out += simple("<", frames[4])
    out += enhanced("<", 1, BASE_SECONDS * 1024, bytes(14))
    out += statistics("<", 1, 7)
    out += block("<", 0x0BAD, b"custom")
    out += section_header(">")
    out += interface(">", LINUX, tsresol=3)
    out += enhanced(">", 0, BASE_SECONDS * 1000 + 42, usbmon_frames(">", False)[0])
    out += enhanced(">", 0, BASE_SECONDS * 1000 + 43, usbmon_frames(">", False)[1])
    write(folder, "sections.pcapng", out)


if __name__ == "__main__":
    main()
