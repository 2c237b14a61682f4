#include "pollwick/projects/research_project_error.hpp"

#include <fmt/format.h>

#include "annotation_text.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {
namespace {

// The first 16 characters of a digest (all of a shorter text), for messages.
std::string excerpt(std::string_view hash) { return annotation_text::firstCharacters(hash, 16); }

struct IssueText {
  std::string operator()(const ProjectIntegrityIssue::SizeMismatch& k) const {
    return fmt::format(": {} bytes, the manifest says {}.", k.actual, k.expected);
  }
  std::string operator()(const ProjectIntegrityIssue::HashMismatch& k) const {
    return fmt::format(": SHA-256 {}… doesn't match the manifest ({}…). The file was changed or damaged.",
                       excerpt(k.actual), excerpt(k.expected));
  }
  std::string operator()(const ProjectIntegrityIssue::Unreadable& k) const {
    return fmt::format(": can't be read ({}).", k.text);
  }
  std::string operator()(const ProjectIntegrityIssue::MissingFile&) const { return ": the file is missing."; }
  std::string operator()(const ProjectIntegrityIssue::UnsafePath&) const {
    return ": the path isn't inside its folder of the project; the entry is ignored.";
  }
  std::string operator()(const ProjectIntegrityIssue::DuplicateEntry&) const {
    return ": listed more than once in the manifest.";
  }
  std::string operator()(const ProjectIntegrityIssue::UntrackedFile&) const {
    return ": not listed in the manifest (not part of the project).";
  }
};

struct IssueHash {
  Hasher& h;
  void operator()(const ProjectIntegrityIssue::SizeMismatch& k) const {
    h.addSigned(k.expected);
    h.addSigned(k.actual);
  }
  void operator()(const ProjectIntegrityIssue::HashMismatch& k) const {
    h.addText(k.expected);
    h.addText(k.actual);
  }
  void operator()(const ProjectIntegrityIssue::Unreadable& k) const { h.addText(k.text); }
  void operator()(const ProjectIntegrityIssue::MissingFile&) const {}
  void operator()(const ProjectIntegrityIssue::UnsafePath&) const {}
  void operator()(const ProjectIntegrityIssue::DuplicateEntry&) const {}
  void operator()(const ProjectIntegrityIssue::UntrackedFile&) const {}
};

using E = ResearchProjectError;

struct ErrorText {
  std::string operator()(const E::AlreadyExists& c) const { return c.name + " already exists."; }
  std::string operator()(const E::NotAProjectPackage& c) const {
    return c.name + " isn't a Pollwick research project (.pollwick folder).";
  }
  std::string operator()(const E::ManifestDamaged& c) const {
    std::string text = fmt::format("The project manifest is damaged ({}).", c.reason);
    if (c.previousAvailable) text += " The previous manifest is available and can be restored.";
    return text;
  }
  std::string operator()(const E::NotAProject& c) const {
    return fmt::format("The manifest is for \"{}\", not a Pollwick research project.", c.format);
  }
  std::string operator()(const E::NewerMajorVersion& c) const {
    return fmt::format(
        "The project uses format version {}, which is newer than this version of Pollwick ({}). Update Pollwick to "
        "open it.",
        c.version, ResearchProjectManifest::supportedFormatVersion);
  }
  std::string operator()(const E::NoMigration& c) const {
    return fmt::format("The project uses format version {}, and this version of Pollwick has no migration from it.",
                       c.from);
  }
  std::string operator()(const E::ReadOnly& c) const { return "The project is open read-only: " + c.reason; }
  std::string operator()(const E::Locked& c) const {
    return fmt::format("The project is open in another session ({} on {}, process {}, since {}).", c.holder.generator,
                       c.holder.hostName, c.holder.processID, iso8601(c.holder.createdAt));
  }
  std::string operator()(const E::ItemNotFound& c) const { return fmt::format("No item {} in the project.", c.id.text()); }
  std::string operator()(const E::NotEditable& c) const {
    return fmt::format("{} are evidence and can't be changed. Add a new item instead.", title(c.kind));
  }
  std::string operator()(const E::InvalidContent& c) const {
    return fmt::format("The file can't be added to {}: {}", title(c.kind), c.reason);
  }
  std::string operator()(const E::Integrity& c) const {
    std::string text = "Integrity check failed: ";
    for (std::size_t i = 0; i < c.issues.size(); ++i) {
      if (i > 0) text += ' ';
      text += c.issues[i].description();
    }
    return text;
  }
  std::string operator()(const E::InvalidName& c) const { return fmt::format("\"{}\" can't be used as a name.", c.name); }
  std::string operator()(const E::ExportUnavailable& c) const { return "Export failed: " + c.reason; }
  std::string operator()(const E::ManifestMissing&) const { return "The project has no manifest.json."; }
  std::string operator()(const E::ReservedFolder&) const {
    return "Choose another folder: this one holds Pollwick's own staging notes.";
  }
};

struct ErrorHash {
  Hasher& h;
  void operator()(const E::AlreadyExists& c) const { h.addText(c.name); }
  void operator()(const E::NotAProjectPackage& c) const { h.addText(c.name); }
  void operator()(const E::ManifestDamaged& c) const {
    h.addText(c.reason);
    h.add(c.previousAvailable);
  }
  void operator()(const E::NotAProject& c) const { h.addText(c.format); }
  void operator()(const E::NewerMajorVersion& c) const { h.addSigned(c.version); }
  void operator()(const E::NoMigration& c) const { h.addSigned(c.from); }
  void operator()(const E::ReadOnly& c) const { h.addText(c.reason); }
  void operator()(const E::Locked& c) const { h.add(hashValue(c.holder)); }
  void operator()(const E::ItemNotFound& c) const { h.add(hashValue(c.id)); }
  void operator()(const E::NotEditable& c) const { h.add(static_cast<std::uint64_t>(c.kind)); }
  void operator()(const E::InvalidContent& c) const {
    h.add(static_cast<std::uint64_t>(c.kind));
    h.addText(c.reason);
  }
  void operator()(const E::Integrity& c) const {
    h.add(c.issues.size());
    for (const ProjectIntegrityIssue& issue : c.issues) h.add(hashValue(issue));
  }
  void operator()(const E::InvalidName& c) const { h.addText(c.name); }
  void operator()(const E::ExportUnavailable& c) const { h.addText(c.reason); }
  void operator()(const E::ManifestMissing&) const {}
  void operator()(const E::ReservedFolder&) const {}
};

}  // namespace

std::string ProjectIntegrityIssue::description() const { return path + std::visit(IssueText{}, kind); }

bool ProjectVerification::isHealthy() const {
  for (const ProjectIntegrityIssue& issue : issues) {
    if (!issue.isUntrackedFile()) return false;
  }
  return true;
}

std::set<UUID> ProjectVerification::problemItemIDs() const {
  std::set<UUID> ids;
  for (const ProjectIntegrityIssue& issue : issues) {
    if (!issue.isUntrackedFile() && issue.itemID) ids.insert(*issue.itemID);
  }
  return ids;
}

std::string ResearchProjectError::message() const { return std::visit(ErrorText{}, value); }

std::size_t hashValue(const ProjectIntegrityIssue& issue) {
  Hasher h;
  h.add(issue.kind.index());
  std::visit(IssueHash{h}, issue.kind);
  h.addText(issue.path);
  h.add(issue.itemID.has_value());
  if (issue.itemID) h.add(hashValue(*issue.itemID));
  return h.value();
}

std::size_t hashValue(const ProjectVerification& verification) {
  Hasher h;
  h.addSigned(verification.checkedItems);
  h.add(verification.issues.size());
  for (const ProjectIntegrityIssue& issue : verification.issues) h.add(hashValue(issue));
  return h.value();
}

std::size_t hashValue(const ResearchProjectError& error) {
  Hasher h;
  h.add(error.value.index());
  std::visit(ErrorHash{h}, error.value);
  return h.value();
}

}  // namespace pollwick
