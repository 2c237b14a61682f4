#pragma once

// The modules the program loads when a feature is first used (the report
// preview's PDF view, the report PDF writer) lie beside it, in the folder of
// /proc/self/exe. Test and benchmark programs lie in other folders of a build
// tree: a build with them passes `forTests`, and then $POLLWICK_MODULE_DIR
// names the folder when it is set, else a module missing beside the running
// program is taken from the tree's app/ folder.

#include <string>
#include <string_view>

namespace pollwick {

// The path of the module file `name` ("pollwick-pdf-view.so").
std::string programModuleFile(std::string_view name, bool forTests);

// The function `entry` of the module `file`: its address, or nothing and
// the dynamic linker's reason. Each file is loaded once (all its symbols
// bound at once, none of them seen by other code) and kept to the end of
// the process; callable from any thread.
struct ProgramModuleEntry {
  void* function = nullptr;
  std::string problem;
};
const ProgramModuleEntry& programModuleEntry(const std::string& file, const std::string& entry);

// The table a module's entry `entry` (a function taking nothing) returns,
// when it is of this build (its `version` is Table::currentVersion); else
// nothing and why.
template <class Table>
struct ProgramModuleTable {
  const Table* table = nullptr;
  std::string problem;
};
template <class Table>
ProgramModuleTable<Table> programModuleTable(const std::string& file, const std::string& entry) {
  const ProgramModuleEntry& found = programModuleEntry(file, entry);
  if (found.function == nullptr) return {nullptr, found.problem};
  const Table* table = reinterpret_cast<const Table* (*)()>(found.function)();
  if (table == nullptr || table->version != Table::currentVersion) {
    return {nullptr, file + " is of another build of the program"};
  }
  return {table, {}};
}

}  // namespace pollwick
