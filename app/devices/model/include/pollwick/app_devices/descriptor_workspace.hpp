#pragma once

// The Qt-free half of the descriptor workspace: the buffer decoded once per
// content (the views redraw often, the decoder walks every byte), which
// descriptor and field are shown for the user's choice, and the texts of the
// byte strip and the field table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/data_source.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// A blob's analysis, made again only when the bytes, the buffer kind or the
// speed differ from the last call's. Main thread only.
class DescriptorDecodeCache {
 public:
  DescriptorDecodeCache() = default;
  // The descriptor list points into the cache's own analysis.
  DescriptorDecodeCache(const DescriptorDecodeCache&) = delete;
  DescriptorDecodeCache& operator=(const DescriptorDecodeCache&) = delete;

  const DescriptorAnalysis& analysis(const DescriptorBlob& blob, std::optional<bool> superSpeed);
  // The last analysis (empty before the first call).
  const DescriptorAnalysis& last() const { return analysis_; }
  // Every descriptor of the last analysis, depth first, parents first.
  const std::vector<const ParsedDescriptor*>& allDescriptors() const { return all_; }
  // How many times the decoder ran.
  std::int64_t decodeCount() const { return decodes_; }
  // The analysis a new decode replaced, for its owner to free when it
  // suits (a report descriptor's tree takes a while to free); it is freed
  // at the next decode otherwise.
  std::optional<DescriptorAnalysis> takeRetired();

 private:
  struct Stamp {
    Bytes bytes;
    DescriptorBufferKind kind = DescriptorBufferKind::auto_;
    std::optional<bool> superSpeed;
    std::optional<std::int64_t> stringIndex;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp_;
  DescriptorAnalysis analysis_;
  std::optional<DescriptorAnalysis> retired_;
  std::vector<const ParsedDescriptor*> all_;
  std::int64_t decodes_ = 0;
};

// The string index a blob is decoded with: a string buffer titled exactly
// "String 0" is string descriptor zero (the language IDs), any other string
// buffer a text string; other kinds follow the parser's own rules (none).
std::optional<std::int64_t> stringIndexFor(const DescriptorBlob& blob);

// The descriptor of `all` whose id is `id`, or none.
const ParsedDescriptor* descriptorWithID(const std::vector<const ParsedDescriptor*>& all, std::string_view id);
// The descriptor whose id is `selectedID`, else the first top-level one,
// else none.
const ParsedDescriptor* shownDescriptor(const DescriptorAnalysis& analysis,
                                        const std::vector<const ParsedDescriptor*>& all,
                                        const std::optional<std::string>& selectedID);
// The field of `descriptor` whose id is `selectedID`, or none.
const DescriptorField* shownField(const ParsedDescriptor* descriptor, const std::optional<std::string>& selectedID);

// The workspace's choice of descriptor and field over one blob, and the
// rules by which it is published to the application model's inspected
// descriptor and field (whose setters notify only on change). Main thread
// only.
class DescriptorChoice {
 public:
  struct Publisher {
    std::function<void(std::optional<ParsedDescriptor>)> descriptor;
    std::function<void(std::optional<DescriptorField>)> field;
  };

  DescriptorChoice(DescriptorBlob blob, std::optional<bool> superSpeed, Publisher publish);

  const DescriptorBlob& blob() const { return blob_; }
  std::optional<bool> superSpeed() const { return superSpeed_; }
  // Decoded once per content (see DescriptorDecodeCache).
  const DescriptorAnalysis& analysis();
  const std::vector<const ParsedDescriptor*>& allDescriptors();
  const std::optional<std::string>& selectedDescriptorID() const { return descriptorID_; }
  const std::optional<std::string>& selectedFieldID() const { return fieldID_; }
  // The chosen descriptor, else the first top-level one, else none.
  const ParsedDescriptor* shown();
  const DescriptorField* shownFieldValue();
  std::int64_t decodeCount() const { return cache_.decodeCount(); }
  std::optional<DescriptorAnalysis> takeRetired() { return cache_.takeRetired(); }

  // The workspace came on screen: publishes the shown descriptor, and no
  // field when `inspected` (the field the model holds) is not one of that
  // descriptor's: a field inspected in another buffer, or another
  // descriptor, is not what the workspace shows.
  void cameOnScreen(const std::optional<DescriptorField>& inspected);
  // A new descriptor choice: publishes that descriptor (none for an id that
  // names none, without falling back to the first) and, unless it has a
  // field with the chosen field's id, clears the field choice and publishes
  // no field. Nothing happens when the id is unchanged.
  void selectDescriptor(std::optional<std::string> id);
  // A new field choice: publishes the shown descriptor, then the shown field
  // (none when nothing matches). Nothing happens when the id is unchanged.
  void selectField(std::optional<std::string> id);
  // A click on a byte (or an issue at that offset): chooses the innermost
  // descriptor holding it and the field covering it (none when no field
  // does), publishing as the two rules say. Gives false, changing nothing,
  // when no descriptor holds the offset.
  bool selectAt(std::int64_t offset);
  // Another buffer in the same place: both choices are cleared; the field
  // rule, then the descriptor rule, follow for the choices that changed, so
  // a descriptor that was chosen leaves none published.
  void setBlob(DescriptorBlob blob, std::optional<bool> superSpeed);

 private:
  void descriptorChanged();
  void fieldChanged();

  DescriptorBlob blob_;
  std::optional<bool> superSpeed_;
  Publisher publish_;
  DescriptorDecodeCache cache_;
  std::optional<std::string> descriptorID_;
  std::optional<std::string> fieldID_;
};

// The most severe of the descriptor's own issues (not its children's).
std::optional<IssueSeverity> severityMark(const ParsedDescriptor& descriptor);

namespace descriptor_workspace_texts {

// The symbol of a descriptor kind in the tree.
std::string_view kindSymbol(DescriptorKind kind);
// A severity mark's symbol and its accessibility label ("info", ...).
std::string_view severitySymbol(IssueSeverity severity);
// "offset <offset> · <length> bytes", both decimal.
std::string headerDetail(const ParsedDescriptor& descriptor);
// Where the bytes came from: the source's title, its symbol and tooltip.
std::string_view sourceSymbol(DataSource source);
std::string_view sourceToolTip(DataSource source);
inline constexpr std::string_view referenceToolTip = "Specification the field meanings are taken from";
inline constexpr std::string_view noDescriptorsTitle = "No Descriptors";
inline constexpr std::string_view noDescriptorsMessage = "The data contains no descriptors that could be read.";
// "0x%04X".
std::string offsetText(std::int64_t offset);

// The field table's columns, left to right.
enum class FieldColumn { offset, size, field, value, type, meaning };
struct FieldColumnInfo {
  FieldColumn column;
  std::string_view title;
  int minimumWidth;  // 0: none
  int idealWidth;    // 0: none (the column stretches)
  int maximumWidth;  // 0: none
  bool monospaced;
  bool secondary;    // drawn in the secondary colour
};
const std::vector<FieldColumnInfo>& fieldColumns();
std::string fieldCell(const DescriptorField& field, FieldColumn column);

// "<n> bytes · SHA-256 <first 16 hex digits>…"; "<n> bytes" alone when no
// digest can be made.
std::string byteSummary(ByteSpan bytes);
// "<name> @ 0x%04X, <size> byte", "s" appended unless the size is 1.
std::string fieldLocation(const DescriptorField& field);
// A value shown in red: the display text is exactly "Missing".
bool isMissingValue(const DescriptorField& field);

}  // namespace descriptor_workspace_texts
}  // namespace pollwick
