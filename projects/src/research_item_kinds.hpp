#pragma once

// The table of research item kinds, shared by the files that read and write
// them.

#include <string_view>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {

struct ResearchItemKindRow {
  ResearchItemKind value;
  std::string_view raw;
  std::string_view title;
  bool editable;
  std::string_view extension;  // of a new item's file when its name has none
};

inline constexpr auto researchItemKinds = enumTable<ResearchItemKindRow>({
    {ResearchItemKind::captures, "captures", "Captures", false, "pollwickcapture"},
    {ResearchItemKind::snapshots, "snapshots", "Device Snapshots", false, "json"},
    {ResearchItemKind::discovery, "discovery", "Discovery Sessions", true, "pollwickdiscovery"},
    {ResearchItemKind::notes, "notes", "Notes", true, "md"},
    {ResearchItemKind::annotations, "annotations", "Annotations", true, "json"},
    {ResearchItemKind::results, "results", "Test Results", false, "json"},
    {ResearchItemKind::attachments, "attachments", "Attachments", false, "bin"},
});

}  // namespace pollwick
