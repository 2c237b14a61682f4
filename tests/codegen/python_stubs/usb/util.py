"""Stand-in for pyusb's usb.util (see fake_log)."""

from fake_log import log


def claim_interface(device, interface):
    log("claim", interface)


def release_interface(device, interface):
    log("release", interface)


def dispose_resources(device):
    pass
