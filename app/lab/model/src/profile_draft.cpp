#include "pollwick/app_lab/profile_draft.hpp"

#include <exception>
#include <utility>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

ProfileDraft::ProfileDraft(DeviceProfile original, bool editable)
    : original_(std::move(original)), editable_(editable), originalEncoding_(encode(original_)), draft_(original_),
      draftEncoding_(originalEncoding_) {}

std::optional<ProfileDraft::Encoding> ProfileDraft::encode(DeviceProfile& profile,
                                                           const DeviceProfile* reference,
                                                           const Encoding* referenceEncoding) {
  const auto bytesOf = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const json::WriteOptions options{.pretty = true, .escapeSlashes = true};
  try {
    Encoding out;
    {
      // The rest is written with the commands set aside for the moment.
      std::vector<CommandDefinition> commands;
      std::swap(commands, profile.commands);
      struct PutBack {
        std::vector<CommandDefinition>& from;
        std::vector<CommandDefinition>& to;
        ~PutBack() { std::swap(from, to); }
      } putBack{commands, profile.commands};
      out.rest = profile.encoded();
    }
    out.commands.reserve(profile.commands.size());
    for (std::size_t i = 0; i < profile.commands.size(); ++i) {
      const CommandDefinition& command = profile.commands[i];
      if (reference && referenceEncoding && i < reference->commands.size() &&
          i < referenceEncoding->commands.size() && command == reference->commands[i]) {
        out.commands.push_back(referenceEncoding->commands[i]);
      } else {
        out.commands.push_back(bytesOf(json::write(command.toJSON(), options)));
      }
    }
    return out;
  } catch (const std::exception&) {
    // A profile that can't be written counts as differing from one that can.
    return std::nullopt;
  }
}

bool ProfileDraft::isDirty() const { return originalEncoding_ != draftEncoding_; }

void ProfileDraft::change(const std::function<void(DeviceProfile&)>& edit) {
  edit(draft_);
  // A name typed after a refusal ends it: clearing it again says nothing
  // until the next save.
  if (!isBlankText(draft_.name)) nameRefused_ = false;
  draftEncoding_ = encode(draft_, &original_, originalEncoding_ ? &*originalEncoding_ : nullptr);
}

void ProfileDraft::revert() {
  draft_ = original_;
  draftEncoding_ = originalEncoding_;
  nameRefused_ = false;
}

bool ProfileDraft::refuseNameless() {
  if (!isBlankText(draft_.name)) return false;
  nameRefused_ = true;
  refused_.emit();
  return true;
}

bool ProfileDraft::nameRefused() const { return nameRefused_ && isBlankText(draft_.name); }

std::string ProfileDraft::saveNote() const { return changeNote_.empty() ? std::string("Edited") : changeNote_; }

}  // namespace pollwick
