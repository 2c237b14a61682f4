#pragma once

// The Remote Lab pane's Incoming Files section: one row per upload waiting
// in the host model, oldest first, with its kind, size, sender and note, a
// project picker for notes and annotation sets, and Decline and Accept.
// The picks live as long as the section; a file without a pick goes to the
// project open for editing. Each time the section appears the research
// controller lists its library again.

#include <filesystem>
#include <map>
#include <memory>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_remote_host/remote_lab_model.hpp"

class QVBoxLayout;

namespace pollwick {
class ResearchProjects;
}

namespace pollwick::ui {

class IncomingFilesSection final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(IncomingFilesSection)
 public:
  // Without a research controller, notes and annotation sets can't be
  // accepted.
  IncomingFilesSection(RemoteLabModel& host, std::shared_ptr<ResearchProjects> research, QWidget* parent = nullptr);

  const std::map<UUID, std::filesystem::path>& projectChoice() const { return projectChoice_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* row(const IncomingRemoteFile& file, const std::optional<std::filesystem::path>& fallback);

  RemoteLabModel& host_;
  std::shared_ptr<ResearchProjects> research_;
  std::map<UUID, std::filesystem::path> projectChoice_;
  QVBoxLayout* rows_ = nullptr;
};

}  // namespace pollwick::ui
