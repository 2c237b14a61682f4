// The errors of the file exchange with their texts, which relative paths are
// safe, and where a safe path lands.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "../support/comma_locale.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick::remote_wire_transfer_path_test {

namespace fs = std::filesystem;

TEST(TransferErrorTest, Texts) {
  struct Case {
    TransferError error;
    const char* text;
  };
  const Case cases[] = {
      {TransferError::unsafePath("../x"), "The path ../x isn't allowed in a transfer."},
      {TransferError::tooLarge(536'870'913), "536.9 MB is over the transfer size limit."},
      {TransferError::tooLarge(-1), "-1 byte is over the transfer size limit."},
      {TransferError::tooManyFiles(4097), "4097 files is over the limit for one transfer."},
      {TransferError::invalid("empty chunk"), "Invalid transfer: empty chunk"},
      {TransferError::outOfOrder(0, 0, 1, 262144),
       "A chunk arrived out of order (expected file 0 at 0, got file 1 at 262144)."},
      {TransferError::outOfOrder(2, 1048576, 3, 7),
       "A chunk arrived out of order (expected file 2 at 1048576, got file 3 at 7)."},
      {TransferError::sizeMismatch("logs/a.txt"), "logs/a.txt has more bytes than its manifest says."},
      {TransferError::hashMismatch("a.bin"),
       "a.bin doesn't match its SHA-256. The file was changed or damaged on the way."},
      {TransferError::unknownTransfer(), "The transfer isn't known (it ended or expired)."},
      {TransferError::io("No space left on device"), "File error: No space left on device"},
  };
  std::unordered_set<TransferError> all;
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(TransferFailure(c.error).what(), std::string(c.text));
    all.insert(c.error);
  }
  EXPECT_EQ(all.size(), std::size(cases));
  // The numbers are plain decimal in every locale.
  testing::CommaLocale comma;
  EXPECT_EQ(TransferError::tooManyFiles(1234567).message(), "1234567 files is over the limit for one transfer.");
  EXPECT_EQ(TransferError::tooLarge(1'073'741'825).message(), "1.07 GB is over the transfer size limit.");
}

TEST(TransferErrorTest, EqualityCoversEveryField) {
  EXPECT_NE(TransferError::unsafePath("a"), TransferError::sizeMismatch("a"));
  EXPECT_NE(TransferError::tooLarge(5), TransferError::tooManyFiles(5));
  EXPECT_NE(TransferError::outOfOrder(0, 0, 1, 2), TransferError::outOfOrder(0, 0, 2, 1));
  EXPECT_EQ(TransferError::outOfOrder(0, 0, 1, 2), TransferError::outOfOrder(0, 0, 1, 2));
  EXPECT_EQ(hashValue(TransferError::io("x")), hashValue(TransferError::io("x")));
}

// Text of `n` copies of `piece`.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `count` components "c", joined by "/".
std::string components(std::size_t count) {
  std::string out = "c";
  for (std::size_t i = 1; i < count; ++i) out += "/c";
  return out;
}

TEST(TransferPathTest, SafePaths) {
  struct Case {
    std::string name;
    std::string path;
    bool safe;
  };
  const std::string c255 = repeated("a", 255);
  // 1024 bytes in five components: four of 254 bytes, four slashes, "bbbb".
  const std::string c254 = repeated("a", 254);
  const std::string p1024 = c254 + "/" + c254 + "/" + c254 + "/" + c254 + "/bbbb";
  const std::vector<Case> cases = {
      {"one component", "capture.pwcap", true},
      {"three components with spaces", "My Logs/day one/a b.txt", true},
      {"16 components", components(16), true},
      {"17 components", components(17), false},
      {"empty", "", false},
      {"leading slash", "/etc/passwd", false},
      {"lone slash", "/", false},
      {"two slashes in a row", "a//b", false},
      {"trailing slash", "a/b/", false},
      {"dot alone", ".", false},
      {"dot dot alone", "..", false},
      {"dot dot first", "../x", false},
      {"dot dot in the middle", "a/../b", false},
      {"dot dot last", "a/..", false},
      {"dot in the middle", "a/./b", false},
      {"backslash", "a\\b", false},
      {"backslash dot dot", "..\\x", false},
      {"tab", "a\tb", false},
      {"line break", "a\nb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"DEL", "a\x7F", false},
      {"C1 control U+0085", "a\xC2\x85", false},
      {"C1 control U+009F", "a\xC2\x9F", false},
      {"U+00A0 after the C1 range", "a\xC2\xA0", true},
      {"component of 255 bytes", c255, true},
      {"component of 256 bytes", repeated("a", 256), false},
      {"128 two-byte characters", repeated("é", 128), false},
      {"127 two-byte characters and one byte", repeated("é", 127) + "a", true},
      {"1024 bytes", p1024, true},
      {"1025 bytes", p1024 + "b", false},
      {"three dots", "...", true},
      {"leading dot", ".x", true},
      {"leading dot in a folder", ".git/config", true},
      {"colon and tilde", "a:b/~", true},
      {"emoji", "😀/🇩🇪.txt", true},
      {"Greek", "Μετρήσεις/αρχείο.bin", true},
      {"fullwidth dots", "\xEF\xBC\x8E\xEF\xBC\x8E/x", true},             // U+FF0E twice
      {"division slash", "a\xE2\x88\x95..", true},                         // U+2215, one component
      {"decomposed accent", "e\xCC\x81.txt", true},                        // NFD stays as it is
      {"overlong slash", "a\xC0\xAF..", false},                            // ill-formed UTF-8
      {"overlong dots", "\xC0\xAE\xC0\xAE/x", false},                      // ill-formed UTF-8
      {"lone continuation byte", "a\x80", false},
      {"cut sequence", "a\xE2\x88", false},
      {"surrogate", "a\xED\xA0\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TransferPath::isSafe(c.path), c.safe) << c.name;
  ASSERT_EQ(p1024.size(), 1024u);
}

TEST(TransferPathTest, ResolvesBeneathTheBase) {
  const fs::path base = "/srv/inbox";
  EXPECT_EQ(TransferPath::resolve("a/b.txt", base), fs::path("/srv/inbox/a/b.txt"));
  // A base that ends with a slash, or holds "." and "..", gives the same.
  EXPECT_EQ(TransferPath::resolve("a/b.txt", "/srv/inbox/"), fs::path("/srv/inbox/a/b.txt"));
  EXPECT_EQ(TransferPath::resolve("a/b.txt", "/srv/./x/../inbox"), fs::path("/srv/inbox/a/b.txt"));
  EXPECT_EQ(TransferPath::resolve("...", base), fs::path("/srv/inbox/..."));
  EXPECT_EQ(TransferPath::resolve("x", "/"), fs::path("/x"));
  // A relative base is taken from the working folder.
  EXPECT_EQ(TransferPath::resolve("x", "inbox"), fs::current_path() / "inbox/x");
  // No file is touched: the base need not exist.
  EXPECT_EQ(TransferPath::resolve("x", "/nonexistent-folder"), fs::path("/nonexistent-folder/x"));
  // An empty base is no folder.
  EXPECT_THROW(TransferPath::resolve("x", ""), TransferFailure);
}

TEST(TransferPathTest, BeneathIsAPrefixTestWithASlash) {
  EXPECT_TRUE(TransferPath::isBeneath("/srv/inbox/x", "/srv/inbox"));
  EXPECT_TRUE(TransferPath::isBeneath("/srv/inbox/x", "/srv/inbox/"));
  EXPECT_TRUE(TransferPath::isBeneath("/srv/inbox/a/../x", "/srv/./inbox"));
  EXPECT_FALSE(TransferPath::isBeneath("/srv/inbox2/x", "/srv/inbox"));  // a sibling sharing the name's start
  EXPECT_FALSE(TransferPath::isBeneath("/srv/inbox", "/srv/inbox"));     // the base itself
  EXPECT_FALSE(TransferPath::isBeneath("/srv/inbox/../x", "/srv/inbox"));
  EXPECT_FALSE(TransferPath::isBeneath("/etc/passwd", "/srv/inbox"));
  EXPECT_TRUE(TransferPath::isBeneath("/x", "/"));
}

TEST(TransferPathTest, RefusesWithThePathAsGiven) {
  for (const std::string& path : std::vector<std::string>{"../x", "/etc/passwd", "", "a//b", "a/", "..\\..\\x",
                                                           std::string("a\0", 2)}) {
    try {
      TransferPath::resolve(path, "/srv/inbox");
      ADD_FAILURE() << path;
    } catch (const TransferFailure& f) {
      EXPECT_EQ(f.error, TransferError::unsafePath(path));
    }
  }
  try {
    TransferPath::resolve("../x", "/srv/inbox");
  } catch (const TransferFailure& f) {
    EXPECT_EQ(f.error.message(), "The path ../x isn't allowed in a transfer.");
  }
}

}  // namespace pollwick::remote_wire_transfer_path_test
