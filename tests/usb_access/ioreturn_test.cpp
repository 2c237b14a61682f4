#include <cerrno>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {
namespace {

// What each platform result means to the rest of the system: its IOReturn
// and, through it, the completion status a recorded transfer shows.
struct Expected {
  int platformValue;
  std::int32_t ioReturn;
  CompletionStatus status;
};

TEST(PlatformResults, LibusbErrors) {
  const Expected rows[] = {
      {0, IOReturn::success, CompletionStatus::success},
      {-1, IOReturn::error, CompletionStatus::error},                   // IO
      {-2, IOReturn::badArgument, CompletionStatus::error},             // INVALID_PARAM
      {-3, IOReturn::notPrivileged, CompletionStatus::error},           // ACCESS
      {-4, IOReturn::noDevice, CompletionStatus::error},                // NO_DEVICE
      {-5, IOReturn::notFound, CompletionStatus::error},                // NOT_FOUND
      {-6, IOReturn::exclusiveAccess, CompletionStatus::error},         // BUSY: held by a driver or program
      {-7, IOReturn::timeout, CompletionStatus::timeout},               // TIMEOUT
      {-8, IOReturn::overrun, CompletionStatus::overrun},               // OVERFLOW
      {-9, IOReturn::pipeStalled, CompletionStatus::stall},             // PIPE
      {-10, IOReturn::aborted, CompletionStatus::cancelled},            // INTERRUPTED
      {-11, IOReturn::noMemory, CompletionStatus::error},               // NO_MEM
      {-12, IOReturn::unsupported, CompletionStatus::error},            // NOT_SUPPORTED
      {-99, IOReturn::error, CompletionStatus::error},                  // OTHER
      {-13, IOReturn::error, CompletionStatus::error},                  // not a libusb code
      {-1000, IOReturn::error, CompletionStatus::error},
      {64, IOReturn::success, CompletionStatus::success},               // a byte count
  };
  for (const Expected& r : rows) {
    EXPECT_EQ(PlatformResults::fromLibusb(r.platformValue), r.ioReturn) << r.platformValue;
    EXPECT_EQ(completionStatusForIOReturn(PlatformResults::fromLibusb(r.platformValue)), r.status)
        << r.platformValue;
  }
  EXPECT_EQ(PlatformResults::fromLibusb(LibusbError::busy), IOReturn::exclusiveAccess);
}

TEST(PlatformResults, LibusbTransferStatuses) {
  const Expected rows[] = {
      {0, IOReturn::success, CompletionStatus::success},      // COMPLETED
      {1, IOReturn::error, CompletionStatus::error},          // ERROR
      {2, IOReturn::timeout, CompletionStatus::timeout},      // TIMED_OUT
      {3, IOReturn::aborted, CompletionStatus::cancelled},    // CANCELLED
      {4, IOReturn::pipeStalled, CompletionStatus::stall},    // STALL
      {5, IOReturn::noDevice, CompletionStatus::error},       // NO_DEVICE
      {6, IOReturn::overrun, CompletionStatus::overrun},      // OVERFLOW
      {7, IOReturn::error, CompletionStatus::error},
      {-1, IOReturn::error, CompletionStatus::error},
  };
  for (const Expected& r : rows) {
    EXPECT_EQ(PlatformResults::fromLibusbTransferStatus(r.platformValue), r.ioReturn) << r.platformValue;
    EXPECT_EQ(completionStatusForIOReturn(PlatformResults::fromLibusbTransferStatus(r.platformValue)), r.status)
        << r.platformValue;
  }
  EXPECT_EQ(PlatformResults::fromLibusbTransferStatus(LibusbTransferStatus::stall), IOReturn::pipeStalled);
}

TEST(PlatformResults, ErrnoValues) {
  const Expected rows[] = {
      {0, IOReturn::success, CompletionStatus::success},
      {EACCES, IOReturn::notPrivileged, CompletionStatus::error},
      {EPERM, IOReturn::notPrivileged, CompletionStatus::error},
      {ENODEV, IOReturn::noDevice, CompletionStatus::error},
      {ENOENT, IOReturn::noDevice, CompletionStatus::error},
      {ENXIO, IOReturn::noDevice, CompletionStatus::error},
      {ESHUTDOWN, IOReturn::noDevice, CompletionStatus::error},
      {EBUSY, IOReturn::exclusiveAccess, CompletionStatus::error},
      {ETIMEDOUT, IOReturn::timeout, CompletionStatus::timeout},
      {EPIPE, IOReturn::pipeStalled, CompletionStatus::stall},
      {EOVERFLOW, IOReturn::overrun, CompletionStatus::overrun},
      {EINTR, IOReturn::aborted, CompletionStatus::cancelled},
      {ECONNRESET, IOReturn::aborted, CompletionStatus::cancelled},
      {ENOMEM, IOReturn::noMemory, CompletionStatus::error},
      {EINVAL, IOReturn::badArgument, CompletionStatus::error},
      {ENOTTY, IOReturn::unsupported, CompletionStatus::error},
      {ENOSYS, IOReturn::unsupported, CompletionStatus::error},
      {EOPNOTSUPP, IOReturn::unsupported, CompletionStatus::error},
      {EIO, IOReturn::error, CompletionStatus::error},
      {EPROTO, IOReturn::error, CompletionStatus::error},
      {EILSEQ, IOReturn::error, CompletionStatus::error},
      {EAGAIN, IOReturn::error, CompletionStatus::error},  // not listed
  };
  for (const Expected& r : rows) {
    EXPECT_EQ(PlatformResults::fromErrno(r.platformValue), r.ioReturn) << r.platformValue;
    EXPECT_EQ(completionStatusForIOReturn(PlatformResults::fromErrno(r.platformValue)), r.status) << r.platformValue;
  }
}

// Each conversion of a failure notes what Linux said for the calling
// thread, taken once by the code it became; successes note nothing.
TEST(PlatformResults, AFailureNotesItsLinuxCauseForItsThread) {
  PlatformResults::forgetCause();
  EXPECT_EQ(PlatformResults::fromErrno(EACCES), IOReturn::notPrivileged);
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::timeout), std::nullopt) << "noted for another code";
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::notPrivileged), (PlatformCause{"EACCES", "Permission denied"}));
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::notPrivileged), std::nullopt) << "taken once";

  PlatformResults::fromLibusb(LibusbError::busy);
  PlatformResults::fromLibusb(0);
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::exclusiveAccess),
            (PlatformCause{"LIBUSB_ERROR_BUSY", "Resource busy"}));
  PlatformResults::fromLibusbTransferStatus(LibusbTransferStatus::timedOut);
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::timeout),
            (PlatformCause{"LIBUSB_TRANSFER_TIMED_OUT", "Transfer timed out"}));
  PlatformResults::fromLibusb(-13);
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::error), (PlatformCause{"libusb error -13", "libusb error"}));

  PlatformResults::fromErrno(EIO);
  PlatformResults::forgetCause();
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::error), std::nullopt);
  // Another thread's failure is not this thread's.
  std::thread([] { PlatformResults::fromErrno(ENODEV); }).join();
  EXPECT_EQ(PlatformResults::takeCause(IOReturn::noDevice), std::nullopt);
}

TEST(PlatformResults, EachTableListsAValueOnce) {
  for (const auto table : {PlatformResults::libusbErrors(), PlatformResults::libusbTransferStatuses(),
                           PlatformResults::errnoValues()}) {
    std::set<int> seen;
    for (const auto& row : table) {
      EXPECT_TRUE(seen.insert(row.platformValue).second) << row.platformName;
      EXPECT_FALSE(row.platformName.empty());
    }
  }
}

TEST(CompletionStatusForIOReturn, Table) {
  struct Row {
    std::uint32_t pattern;
    CompletionStatus status;
  };
  const Row rows[] = {
      {0x00000000, CompletionStatus::success},   {0xE00002D6, CompletionStatus::timeout},
      {0xE0004051, CompletionStatus::timeout},   {0xE000404F, CompletionStatus::stall},
      {0xE00002EB, CompletionStatus::cancelled}, {0xE00002E8, CompletionStatus::overrun},
      {0xE00002C0, CompletionStatus::error},     {0xE00002BC, CompletionStatus::error},
      {0x00000001, CompletionStatus::error},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(completionStatusForIOReturn(static_cast<std::int32_t>(r.pattern)), r.status) << std::hex << r.pattern;
  }
}

}  // namespace
}  // namespace pollwick
