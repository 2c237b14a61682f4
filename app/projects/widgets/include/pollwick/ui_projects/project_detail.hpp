#pragma once

// The open project's pane: a header (title, "Read-Only" badge, facts, the
// package's path, the "Add" and "Project" menus), then one list that holds
// the banners and the seven item sections ("None" when a kind has no
// item). The list's selection is the controller's selectedItemID; a
// selection change touches neither the rows nor the sections. Beside it
// the item inspector shows the selected item, and the annotation rows and
// drawing previews the annotation panes share.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_projects/item_inspector.hpp"
#include "pollwick/app_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"

class QLabel;
class QListView;
class QMenu;
class QPainter;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Badge;
class ElidedLabel;
class EmptyState;
class PlainLabel;

// The rows of the item list: banners, the integrity lines, the untracked
// files' disclosure (closed at first) with its files, then per kind a
// header and its items or "None".
class ProjectItemsModel final : public QAbstractListModel {
 public:
  enum class RowKind { banner, problem, untrackedLabel, untracked, section, none, item };
  enum Role { rowKindRole = Qt::UserRole + 1, symbolRole, tintRole, detailRole, damagedRole, buttonRole, itemIndexRole };
  struct Row {
    RowKind kind = RowKind::none;
    std::string text;
    std::string symbol;
    projects_view::Tint tint = projects_view::Tint::orange;
    std::string detail;
    bool damaged = false;
    std::string button;              // the row's trailing button; empty: none
    std::size_t item = 0;            // into items(), for item rows
    std::size_t banner = 0;          // into the banners, for banner rows
  };

  explicit ProjectItemsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  // Rebuilds every row (one reset).
  void setContent(projects_view::BannerRegion region, std::vector<ResearchProjectItem> items,
                  const std::set<UUID>& damaged, const projects_view::DateText& date);
  void setUntrackedOpen(bool open);
  bool untrackedOpen() const { return untrackedOpen_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
  const std::vector<ResearchProjectItem>& items() const { return items_; }
  const projects_view::BannerRegion& region() const { return region_; }
  // The row of the item with `id`; -1 when there is none.
  int rowOfItem(const UUID& id) const;

 private:
  void layoutRows();

  projects_view::BannerRegion region_;
  std::vector<ResearchProjectItem> items_;
  std::vector<Row> rows_;
  std::vector<Row> itemRows_;  // the sections' rows, kept while the disclosure changes
  std::map<UUID, int> itemRow_;
  bool untrackedOpen_ = false;
};

class ProjectDetail final : public QWidget {
 public:
  explicit ProjectDetail(AppModel& model, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  Badge* readOnlyBadge() const { return badge_; }
  ElidedLabel* factsLabel() const { return facts_; }
  ElidedLabel* pathLabel() const { return path_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* projectButton() const { return project_; }
  QListView* list() const { return list_; }
  ProjectItemsModel* itemsModel() const { return items_; }
  // How many times the rows were rebuilt.
  int rebuildCount() const { return rebuilds_; }

  // The menus as they are built when opened (the caller owns them).
  QMenu* makeAddMenu(QWidget* parent = nullptr);
  QMenu* makeProjectMenu(QWidget* parent = nullptr);
  // The item menu for the ids under a click; null when none names an item.
  QMenu* makeItemMenu(const std::vector<UUID>& ids, QWidget* parent = nullptr);
  // What a double click or a row's button does.
  void openItem(const ResearchProjectItem& item);
  // The action of the read-only banner's button.
  void openForEditing();

  // The sheets and the removal confirmation shown now, if any.
  ProjectNameSheet* sheet() const { return sheet_; }
  QMessageBox* removalAlert() const { return removal_; }
  const std::optional<ResearchProjectItem>& removing() const { return removing_; }
  void showRenameProject();
  void showDuplicateProject();
  void showNewNote();
  void showRenameItem(const ResearchProjectItem& item);
  void confirmRemoval(const ResearchProjectItem& item);

  // Tests record what "Show in File Manager" reveals.
  void setReveal(std::function<void(const std::filesystem::path&)> reveal) { reveal_ = std::move(reveal); }

 private:
  void fillAddMenu(QMenu* menu);
  void fillProjectMenu(QMenu* menu);
  void refreshHeader();
  void rebuild();
  void followSelection();
  void showSheet(ProjectNameSheet* sheet);
  projects_view::DetailState state() const;

  AppModel& model_;
  QLabel* title_;
  Badge* badge_;
  ElidedLabel* facts_;
  ElidedLabel* path_;
  QToolButton* add_;
  QToolButton* project_;
  QListView* list_;
  ProjectItemsModel* items_;
  QPointer<ProjectNameSheet> sheet_;
  QPointer<QMessageBox> removal_;
  std::optional<ResearchProjectItem> removing_;
  std::function<void(const std::filesystem::path&)> reveal_;
  int rebuilds_ = 0;
  bool selecting_ = false;
};

// One pen drawing: the notice that stands in for the image (nothing here
// draws the tablet's data), then the summary line.
class AnnotationDrawingView final : public QWidget {
 public:
  AnnotationDrawingView(const AnnotationDrawing& drawing, int maxHeight, QWidget* parent = nullptr);
  PlainLabel* notice() const { return notice_; }
  PlainLabel* summary() const { return summary_; }

 private:
  PlainLabel* notice_;
  PlainLabel* summary_;
};

// What an annotation row shows: its parts, its date, and its text cut to
// the row's lines (the rest an ellipsis).
struct AnnotationRowTexts {
  projects_view::AnnotationRowParts parts;
  QString date;
  QString body;
  std::optional<AnnotationDrawing> drawing;
};
AnnotationRowTexts annotationRowTexts(AppModel& model, const Annotation& annotation, bool compact);

// An annotation row drawn without widgets (for lists of many rows), laid
// out as AnnotationRow lays out its labels: measures the row at `area`'s
// width and, given a painter, draws it there.
class AnnotationRowPainter {
 public:
  explicit AnnotationRowPainter(const QFont& bodyFont);
  // The row's height at `width`.
  int height(const AnnotationRowTexts& texts, int width) const;
  void paint(QPainter& painter, const AnnotationRowTexts& texts, const QRect& area, const QPalette& palette,
             bool selected) const;

 private:
  int place(const AnnotationRowTexts& texts, const QRect& area, QPainter* painter, const QPalette& palette,
            bool selected) const;

  QFont body_;
  QFont label_;
  QFont caption_;
  QFont monoCaption_;
  QFont badge_;
};

// One annotation in a list, full or compact; rebuilt by its list.
class AnnotationRow final : public QWidget {
 public:
  AnnotationRow(AppModel& model, const Annotation& annotation, bool compact, QWidget* parent = nullptr);
  const projects_view::AnnotationRowParts& parts() const { return parts_; }

 private:
  projects_view::AnnotationRowParts parts_;
};

// The result of an annotation check: nothing when it applies.
class CheckLabel final : public QWidget {
 public:
  explicit CheckLabel(const AnnotationCheck& check, QWidget* parent = nullptr);
};

// The selected item of the open project, described from the manifest.
class ProjectItemInspector final : public QWidget {
 public:
  explicit ProjectItemInspector(AppModel& model, QWidget* parent = nullptr);
  // "No Item Selected", or the item's page.
  bool showsItem() const;
  EmptyState* emptyState() const { return empty_; }
  QWidget* page() const { return page_; }
  int refreshCount() const { return refreshes_; }

 private:
  void refresh();

  AppModel& model_;
  EmptyState* empty_;
  QScrollArea* scroll_;
  QWidget* page_ = nullptr;
  int refreshes_ = 0;
};

}  // namespace pollwick::ui
