// Counts shown to people take their noun's number from one rule
// (countedText, or Qt's "%n" form in widgets): no text in the sources
// writes a placeholder followed by a plural noun by hand ("{} transfers",
// "{count} captures", "%1 notes"), which reads "1 transfers" for one, nor
// picks a noun's number itself (`n == 1 ? "file" : "files"`).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_paths.hpp"

namespace pollwick::counted_text_sources_test {

namespace fs = std::filesystem;

// Plural nouns the program counts. Units (bytes, ms, bits per second) and
// words that are verbs after a name ("{} points outside", "{} runs the
// sequence") are not among them.
const char* const countedNouns =
    "transfers|captures|observations|commands|events|markers|candidates|patterns|packets|files|devices|profiles|"
    "sequences|steps|reads|errors|requests|entries|notes|buffers|sessions|annotations|clusters|cycles|times|"
    "minutes|seconds|samples|strokes|characters|messages|fields|names|values|elements|levels|completions|issues|"
    "descriptors|blocks|interfaces|endpoints|items|stalls|warnings|checks|results|decisions|lines|rows|columns|"
    "pages|sections|charts|tables|series|keys|clients|peers|chunks|frames|reports|bookmarks|projects|folders";

// Words after a placeholder that end its phrase before a noun: what follows
// is not what it counts ("{} of the transfers", "{} bytes in blocks", "{}
// asked for descriptors").
const char* const phraseEnds =
    "of|to|for|the|a|an|and|or|in|on|at|by|with|from|than|has|have|had|is|are|was|were|be|asked|claim|use|uses|"
    "bytes|B|KB|MB|no|not|as|into|per";

// The placeholder is a name, not a count.
const char* const allowed[] = {
    "{} samples use IOKit and IOUSBHost",  // a target's name
    "take {kind} files from",              // a file kind's name
    "chart {} series {}",                  // a chart's and a series' names
    "{} commands are kept out",            // a safety class's name
    "{} fields are 1",                     // a field type's name
    "Ignored for {} fields",               // a field type's name
    "other interface(s), not for this",    // text of a generated sample program
};

// A noun's number picked by hand where countedText cannot stand: the
// count is not beside its noun.
const char* const allowedPicks[] = {
    "own == 1 ? \"request\" : \"requests\"",  // agrees with "<n> transfers were"
    "f.total == 1 ? \"event\" : \"events\"",  // "<n> \"<label>\" events"
};

// The string literals of one source line.
std::vector<std::string> literals(const std::string& line) {
  static const std::regex literal(R"("(?:[^"\\]|\\.)*")");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), literal); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

bool isAllowed(const std::string& text) {
  for (const char* a : allowed) {
    if (text.find(a) != std::string::npos) return true;
  }
  return false;
}

// True when `many` is the plural of `one` ("file", "files"; "entry",
// "entries"; "box", "boxes").
bool pluralOf(const std::string& one, const std::string& many) {
  if (one.empty()) return false;
  if (many == one + "s" || many == one + "es") return true;
  return one.back() == 'y' && many == one.substr(0, one.size() - 1) + "ies";
}

// What one source line writes by hand: each fault found, as its text.
std::vector<std::string> handCounts(const std::string& line) {
  // Up to two words may stand between the count and its noun ("{} HID
  // interfaces", "{} more requests"), but not a word that ends the count's
  // phrase ("{} of the transfers", "{} asked for descriptors": a name).
  static const std::regex handPlural(std::string(R"((\{[A-Za-z0-9_:.]*\}|%[1-9])\s+(?:(?!(?:)") + phraseEnds +
                                     R"()\b)[A-Za-z][A-Za-z-]*\s+){0,2}()" + countedNouns + R"()\b)");
  // A suffix chosen by hand ("{} item{}" with `n == 1 ? "" : "s"`), or a
  // number joined to a plural noun ("to_string(n) + " points"").
  static const std::regex handSuffix(std::string(R"(== 1 \? "" : "s"|!= 1 \? "s" : ""|to_string\([^;]*\+ *" ()") +
                                     countedNouns + "|points)\\b");
  // Both numbers at once: "{} capture(s)".
  static const std::regex eitherNumber(R"([a-z]\(s\))");
  // A noun's number picked on the count: `n == 1 ? "file" : "files"`, or
  // with the plural first after `!= 1` or `> 1`.
  static const std::regex pick(R"re((==|!=|>) *1 *\? *"([^"\\]*)" *: *"([^"\\]*)")re");
  std::vector<std::string> found;
  if (std::regex_search(line, handSuffix)) found.push_back(line);
  for (auto it = std::sregex_iterator(line.begin(), line.end(), pick); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const bool oneFirst = m[1] == "==";
    if (pluralOf(oneFirst ? m[2] : m[3], oneFirst ? m[3] : m[2])) {
      bool allowedPick = false;
      for (const char* a : allowedPicks) allowedPick = allowedPick || line.find(a) != std::string::npos;
      if (!allowedPick) found.push_back(m.str());
    }
  }
  for (const std::string& text : literals(line)) {
    // Only a literal with a placeholder can count by hand (and the search
    // is slow: most literals are passed over at once).
    const bool placeholder = text.find_first_of("{%") != std::string::npos;
    if (((placeholder && std::regex_search(text, handPlural)) || std::regex_search(text, eitherNumber)) &&
        !isAllowed(text)) {
      found.push_back(text);
    }
  }
  return found;
}

// The rules at work on lines written as the sources once did, and as they
// should.
TEST(CountedTextSources, TheScanFindsANounsNumberPickedByHand) {
  const struct {
    const char* line;
    bool found;
  } cases[] = {
      {R"(                     count == 1 ? "temporary file" : "temporary files", fmt::join(where, ", "),)", true},
      {R"(label(n != 1 ? "entries" : "entry"))", true},
      {R"(fmt::format("{} capabilit{}", n, n == 1 ? "y" : "ies"))", true},
      {R"(total > 1 ? "boxes" : "box")", true},
      {R"(fmt::format("{} sweep{}", n, n == 1 ? "" : "s"))", true},
      {R"(fmt::format("Shown {} transfers", n))", true},
      // Words between the count and its noun.
      {R"("Sends {} command steps (with repeats, more transfers) to {}, no faster")", true},
      {R"(fmt::format("HID listener started for {} ({} HID interfaces, non-exclusive).",)", true},
      {R"(tr("%1 more requests are waiting."))", true},
      {R"(fmt::format("{} of other devices left out", n))", false},
      {R"(fmt::format("Remote Lab: {} asked for descriptors from {}.", client, device))", false},
      {R"(fmt::format("wTotalLength is {} but {} bytes of descriptors follow.", total, span))", false},
      {R"(countedText(n, "temporary file", "temporary files"), fmt::join(where, ", "),)", false},
      // A verb agrees with its counted subject: not a count.
      {R"(countedText(n, "observation", "observations"), n == 1 ? "belongs" : "belong")", false},
      {R"(n == 1 ? "the line " : "the lines ")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!handCounts(c.line).empty(), c.found) << c.line;
  }
}

TEST(CountedTextSources, NoPlaceholderIsFollowedByAPluralNounWrittenByHand) {
  const fs::path root = testing::sourceDir();
  std::vector<std::string> found;
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (it->is_directory()) {
      // Tests, benchmarks and fuzz targets show nothing to users.
      if (name.starts_with('.') || name.starts_with("build") || name == "tests" || name == "bench" ||
          name == "fuzz") {
        it.disable_recursion_pending();
      }
      continue;
    }
    const std::string extension = path.extension().string();
    if (extension != ".cpp" && extension != ".hpp" && extension != ".h") continue;
    ++files;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      for (const std::string& text : handCounts(line)) {
        found.push_back(fs::relative(path, root).string() + ":" + std::to_string(number) + ": " + text);
      }
    }
  }
  EXPECT_GT(files, 100u) << "the sources were not found at " << root;
  std::ostringstream list;
  for (const std::string& f : found) list << f << '\n';
  EXPECT_TRUE(found.empty()) << found.size() << " texts:\n" << list.str();
}

}  // namespace pollwick::counted_text_sources_test
