"""Stand-in for pyusb's usb.core (see fake_log)."""

from fake_log import hexed, log, moved, present, response


class USBError(IOError):
    pass


class Device:
    def is_kernel_driver_active(self, interface):
        return False

    def detach_kernel_driver(self, interface):
        pass

    def set_configuration(self):
        log("set_configuration")

    def ctrl_transfer(self, request_type, request, value, index, data_or_length, timeout):
        what = "control %02x %02x %04x %04x" % (request_type, request, value, index)
        if isinstance(data_or_length, int):
            log(what, data_or_length, timeout)
            return list(response()[:data_or_length])
        log(what, len(data_or_length), timeout, hexed(data_or_length))
        return moved(len(data_or_length))

    def write(self, endpoint, data, timeout):
        log("out %02x %d" % (endpoint, timeout), hexed(data))
        return moved(len(data))

    def read(self, endpoint, size, timeout):
        log("in %02x %d %d" % (endpoint, size, timeout))
        return list(response()[:size])


def find(idVendor=None, idProduct=None):
    log("usb_open", "%04x:%04x" % (idVendor, idProduct))
    return Device() if present() else None
