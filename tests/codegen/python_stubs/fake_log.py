"""Shared by the stand-ins for the hid and usb modules that the generated
Python sample runs against in the tests (same environment as the C fake:
FAKE_DEVICE, FAKE_LOG, FAKE_RESPONSE, FAKE_SHORT)."""

import os
import time


def log(*parts):
    path = os.environ.get("FAKE_LOG")
    if not path:
        return
    with open(path, "a") as f:
        f.write("%d %s\n" % (int(time.monotonic() * 1000), " ".join(str(p) for p in parts)))


def hexed(data):
    return " ".join("%02x" % b for b in data)


def response():
    return bytes.fromhex(os.environ.get("FAKE_RESPONSE", "").replace(" ", ""))


def moved(n):
    return n - 1 if os.environ.get("FAKE_SHORT") and n > 0 else n


def present():
    return bool(os.environ.get("FAKE_DEVICE"))
