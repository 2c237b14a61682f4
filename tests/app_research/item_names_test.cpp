// Names made from typed titles, package locations compared, and the
// library test, over real temporary folders.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_research/item_names.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick::item_names_test {
namespace fs = std::filesystem;

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ItemNames, SanitizedNames) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man, ZWJ, woman
  const struct {
    std::string name, safe;
  } cases[] = {
      {"a/b:c", "a_b_c"},
      {"///", "___"},
      {"\\?%*|\"<>", "________"},
      {"   ", "Untitled"},
      {"", "Untitled"},
      {".hidden", "_hidden"},
      {"..x", "_.x"},
      {" .x", "_x"},
      {"\xC2\xA0Title\xE3\x80\x80", "Title"},  // no-break and ideographic spaces are Zs
      {"a\nb", "a_b"},
      {"a\tb", "a_b"},
      {"a\r\nb", "a__b"},
      {"a\xE2\x80\xA8" "b\xC2\x85" "c", "a_b_c"},  // line separator, next line
      {"x\xE2\x80\xAEy", "x_y"},                    // right-to-left override (Cf)
      {family, "\xF0\x9F\x91\xA8_\xF0\x9F\x91\xA9"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {std::string(150, 'n'), std::string(100, 'n')},
      {repeated("\xF0\x9F\x98\x80", 150), repeated("\xF0\x9F\x98\x80", 100)},  // one code point, one character
      {repeated("e\xCC\x81", 120), repeated("e\xCC\x81", 100)},                // a letter with its mark
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedItemName(c.name), c.safe) << c.name;
}

TEST(ItemNames, UniqueLocationsFitAFileName) {
  testing::TemporaryFolder folder("pollwick-names-");
  for (const char* taken : {"Lab notes.pollwick", "Lab notes 2.pollwick"}) fs::create_directory(folder.path() / taken);
  EXPECT_EQ(uniqueProjectURL("Lab notes", folder.path()), folder.path() / "Lab notes 3.pollwick");
  // A dangling link takes its name too.
  fs::create_symlink(folder.path() / "nowhere", folder.path() / "Link.pollwick");
  EXPECT_EQ(uniqueProjectURL("Link", folder.path()), folder.path() / "Link 2.pollwick");
  EXPECT_EQ(uniqueProjectURL("a/b:c", folder.path()), folder.path() / "a_b_c.pollwick");

  // 100 CJK characters take 300 bytes: each candidate is cut by whole
  // characters to fit the 255 bytes of a file name, and can be made.
  const std::string title = repeated("\xE6\xBC\xA2", 100);
  for (int i = 0; i < 2; ++i) {
    const fs::path url = uniqueProjectURL(title, folder.path());
    const std::string name = url.filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(isValidUTF8(name));
    EXPECT_EQ(name.find("\xE6\xBC\xA2\xE6\xBC\xA2"), 0u);
    auto project = ResearchProject::create(url, title, {}, "test");
    EXPECT_EQ(project->manifest().title, title);
    project->close();
  }
  EXPECT_TRUE(fs::exists(folder.path() / (repeated("\xE6\xBC\xA2", 82) + ".pollwick")));
  EXPECT_TRUE(fs::exists(folder.path() / (repeated("\xE6\xBC\xA2", 81) + " 2.pollwick")));
}

TEST(ItemNames, LibraryMembershipAndLocations) {
  testing::TemporaryFolder root("pollwick-library-");
  const fs::path library = root.path() / "Projects";
  fs::create_directories(library / "Sub");
  fs::create_directory_symlink(library, root.path() / "Shortcut");
  EXPECT_TRUE(isInLibrary(library / "A.pollwick", library));
  EXPECT_TRUE(isInLibrary(library / "A.pollwick/", library));
  EXPECT_TRUE(isInLibrary(root.path() / "Shortcut" / "A.pollwick", library));
  EXPECT_TRUE(isInLibrary(library / "Sub" / ".." / "A.pollwick", library));
  EXPECT_FALSE(isInLibrary(library / "Sub" / "A.pollwick", library));
  EXPECT_FALSE(isInLibrary(root.path() / "A.pollwick", library));

  EXPECT_EQ(standardizedLocation("/p/./q/../A.pollwick/"), fs::path("/p/A.pollwick"));
  EXPECT_EQ(standardizedLocation("/"), fs::path("/"));
  EXPECT_EQ(locationName("/p/A.pollwick/"), "A.pollwick");
}

}  // namespace pollwick::item_names_test
