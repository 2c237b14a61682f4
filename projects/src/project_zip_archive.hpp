#pragma once

// The ZIP archive of an exported project.

#include <string_view>

#include "pollwick/core/date.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick::project_detail {

// Writes, through `sink`, a ZIP archive whose one top entry is the folder
// `topName` holding "manifest.json", the seven item folders (empty ones
// too) and each item's file, in manifest order (after any folders of its
// path not yet written), read from the package copy
// `copy` (which holds exactly those). Entries are stored under UTF-8 names
// with `date` as their time; nothing else of `copy` is looked at, and
// nothing but regular files is read (no link is followed). Throws
// ResearchProjectFailure exportUnavailable when the archive cannot be made
// or a file of the copy is not the size the manifest says,
// FileSystemFailure when a file of the copy cannot be read, and what
// `sink` throws.
void writeProjectZip(const ProjectFolder& copy, std::string_view topName, const ResearchProjectManifest& manifest,
                     Date date, const ChunkSink& sink);

}  // namespace pollwick::project_detail
