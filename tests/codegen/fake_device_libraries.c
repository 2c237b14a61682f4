/* A stand-in for libusb 1.0 and hidapi that the generated C and C++ samples
 * link against in the tests. It is compiled against the real headers, so the
 * samples' calls are checked against the real signatures.
 *
 * Environment:
 *   FAKE_DEVICE    set: the device is present; unset: every open fails
 *   FAKE_LOG       file that gets one line per call that reaches the device
 *   FAKE_RESPONSE  hex bytes every read returns ("a0 00 11")
 *   FAKE_SHORT     set: every OUT transfer moves one byte less
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>

struct hid_device_ {
  int unused;
};
struct libusb_context {
  int unused;
};
struct libusb_device_handle {
  int unused;
};

static struct hid_device_ fake_hid;
static struct libusb_context fake_context;
static struct libusb_device_handle fake_handle;

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void log_call(const char *what, const unsigned char *data, size_t n) {
  const char *path = getenv("FAKE_LOG");
  if (path == NULL) return;
  FILE *f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%lld %s", now_ms(), what);
  for (size_t i = 0; i < n; ++i) fprintf(f, " %02x", data[i]);
  fprintf(f, "\n");
  fclose(f);
}

static size_t response(unsigned char *out, size_t capacity) {
  const char *text = getenv("FAKE_RESPONSE");
  size_t n = 0;
  if (text == NULL) return 0;
  while (*text != '\0' && n < capacity) {
    unsigned int byte = 0;
    int used = 0;
    if (sscanf(text, " %2x%n", &byte, &used) != 1) break;
    out[n++] = (unsigned char)byte;
    text += used;
  }
  return n;
}

static int moved(size_t n) { return getenv("FAKE_SHORT") != NULL && n > 0 ? (int)n - 1 : (int)n; }

int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number) {
  char what[64];
  (void)serial_number;
  snprintf(what, sizeof what, "hid_open %04x:%04x", vendor_id, product_id);
  log_call(what, NULL, 0);
  return getenv("FAKE_DEVICE") != NULL ? &fake_hid : NULL;
}

int hid_write(hid_device *dev, const unsigned char *data, size_t length) {
  (void)dev;
  log_call("hid_write", data, length);
  return moved(length);
}

int hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length) {
  (void)dev;
  log_call("hid_send_feature_report", data, length);
  return moved(length);
}

int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds) {
  char what[64];
  (void)dev;
  snprintf(what, sizeof what, "hid_read %zu %d", length, milliseconds);
  log_call(what, NULL, 0);
  return (int)response(data, length);
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length) {
  char what[64];
  (void)dev;
  snprintf(what, sizeof what, "hid_get_feature_report %02x %zu", data[0], length);
  log_call(what, NULL, 0);
  return (int)response(data, length);
}

const wchar_t *hid_error(hid_device *dev) {
  (void)dev;
  return L"fake error";
}

void hid_close(hid_device *dev) { (void)dev; }

int libusb_init(libusb_context **ctx) {
  *ctx = &fake_context;
  return 0;
}

void libusb_exit(libusb_context *ctx) { (void)ctx; }

libusb_device_handle *libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id, uint16_t product_id) {
  char what[64];
  (void)ctx;
  snprintf(what, sizeof what, "usb_open %04x:%04x", vendor_id, product_id);
  log_call(what, NULL, 0);
  return getenv("FAKE_DEVICE") != NULL ? &fake_handle : NULL;
}

void libusb_close(libusb_device_handle *dev_handle) { (void)dev_handle; }

int libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int enable) {
  (void)dev_handle;
  (void)enable;
  return 0;
}

int libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number) {
  char what[64];
  (void)dev_handle;
  snprintf(what, sizeof what, "claim %d", interface_number);
  log_call(what, NULL, 0);
  return 0;
}

int libusb_release_interface(libusb_device_handle *dev_handle, int interface_number) {
  char what[64];
  (void)dev_handle;
  snprintf(what, sizeof what, "release %d", interface_number);
  log_call(what, NULL, 0);
  return 0;
}

int libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, unsigned char *data, uint16_t wLength, unsigned int timeout) {
  char what[96];
  (void)dev_handle;
  snprintf(what, sizeof what, "control %02x %02x %04x %04x %u %u", request_type, bRequest, wValue, wIndex, wLength,
           timeout);
  if (request_type & 0x80) {
    log_call(what, NULL, 0);
    return (int)response(data, wLength);
  }
  log_call(what, data, wLength);
  return moved(wLength);
}

static int pipe_transfer(const char *kind, unsigned char endpoint, unsigned char *data, int length, int *actual,
                         unsigned int timeout) {
  char what[96];
  snprintf(what, sizeof what, "%s %02x %u", kind, endpoint, timeout);
  if (endpoint & 0x80) {
    log_call(what, NULL, 0);
    *actual = (int)response(data, (size_t)length);
    return 0;
  }
  log_call(what, data, (size_t)length);
  *actual = moved((size_t)length);
  return 0;
}

int libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint, unsigned char *data, int length,
                         int *actual_length, unsigned int timeout) {
  (void)dev_handle;
  return pipe_transfer("bulk", endpoint, data, length, actual_length, timeout);
}

int libusb_interrupt_transfer(libusb_device_handle *dev_handle, unsigned char endpoint, unsigned char *data,
                              int length, int *actual_length, unsigned int timeout) {
  (void)dev_handle;
  return pipe_transfer("interrupt", endpoint, data, length, actual_length, timeout);
}

const char *libusb_error_name(int errcode) {
  (void)errcode;
  return "LIBUSB_ERROR_FAKE";
}
