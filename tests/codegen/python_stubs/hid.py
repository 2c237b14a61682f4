"""Stand-in for the hidapi bindings (see fake_log)."""

from fake_log import hexed, log, moved, present, response


class device:
    def open(self, vid, pid):
        log("hid_open", "%04x:%04x" % (vid, pid))
        if not present():
            raise OSError("open failed")

    def write(self, data):
        log("hid_write", hexed(data))
        return moved(len(data))

    def send_feature_report(self, data):
        log("hid_send_feature_report", hexed(data))
        return moved(len(data))

    def read(self, size, timeout):
        log("hid_read", size, timeout)
        return list(response()[:size])

    def get_feature_report(self, report_id, size):
        log("hid_get_feature_report", "%02x" % report_id, size)
        return list(response()[:size])

    def error(self):
        return "fake error"

    def close(self):
        pass
