#pragma once

// The descriptor workspace: one buffer of descriptor bytes decoded into the
// tree of its descriptors (with a severity mark per descriptor), the chosen
// descriptor's header and field table, the byte strip, the hex viewer with
// the field and the descriptor highlighted, and the issue panel. The choice
// of descriptor and field is the workspace's own; it is published to the
// application model's inspected descriptor and field by DescriptorChoice's
// rules. The buffer is decoded once per content, not per redraw.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QPixmap>
#include <QWidget>

#include "pollwick/app_devices/descriptor_workspace.hpp"

class QLabel;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTreeView;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class EmptyState;
class HexView;
class ElidedLabel;
class PlainLabel;
class SourceBadge;

// The decoded descriptors as an outline: top-level descriptors, each with
// its children. Items point into the analysis given to `reset`.
class DescriptorTreeModel final : public QAbstractItemModel {
 public:
  explicit DescriptorTreeModel(QObject* parent = nullptr);

  void reset(const DescriptorAnalysis* analysis);
  const ParsedDescriptor* descriptor(const QModelIndex& index) const;
  QModelIndex indexOf(const ParsedDescriptor* descriptor) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // One descriptor of the outline; a node's children are the run of nodes
  // from `firstChild`, so the list is made with one allocation.
  struct Node {
    const ParsedDescriptor* descriptor;
    const Node* parent;  // none for a top-level descriptor
    int row;
    std::size_t firstChild;
  };
  const Node* node(const QModelIndex& index) const;

  const DescriptorAnalysis* analysis_ = nullptr;
  std::vector<Node> nodes_;
};

// The fields of one descriptor, one row each, in its order.
class FieldTableModel final : public QAbstractTableModel {
 public:
  explicit FieldTableModel(QObject* parent = nullptr);

  void setDescriptor(const ParsedDescriptor* descriptor);
  const ParsedDescriptor* descriptor() const { return descriptor_; }
  int rowOf(const std::optional<std::string>& fieldID) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const ParsedDescriptor* descriptor_ = nullptr;
};

// Every issue of the analysis: mark, offset, message, reference.
class IssueTableModel final : public QAbstractTableModel {
 public:
  explicit IssueTableModel(QObject* parent = nullptr);

  void setIssues(std::vector<DescriptorIssue> issues);
  const std::vector<DescriptorIssue>& issues() const { return issues_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<DescriptorIssue> issues_;
  std::array<QPixmap, 3> marks_;  // by severity
};

class DescriptorWorkspace final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DescriptorWorkspace)
 public:
  static constexpr int issuePanelMaximumHeight = 96;

  DescriptorWorkspace(AppModel& model, DescriptorBlob blob, std::optional<bool> superSpeed,
                      QWidget* parent = nullptr);
  // The views go first: they read the analysis the choice owns.
  ~DescriptorWorkspace() override;

  // Shows another buffer in the same place; both choices are cleared.
  void setBlob(DescriptorBlob blob, std::optional<bool> superSpeed);
  const DescriptorBlob& blob() const { return choice_.blob(); }

  DescriptorChoice& choice() { return choice_; }
  // A click on a byte of the hex viewer, or on an issue at that offset.
  void selectAt(std::int64_t offset);
  void selectDescriptor(std::optional<std::string> id);
  void selectField(std::optional<std::string> id);

  QTreeView* tree() const { return tree_; }
  QTableView* fieldTable() const { return fields_; }
  QTableView* issueList() const { return issues_; }
  HexView* hexView() const { return hex_; }
  DescriptorTreeModel* treeModel() const { return treeModel_; }
  FieldTableModel* fieldModel() const { return fieldModel_; }
  IssueTableModel* issueModel() const { return issueModel_; }
  EmptyState* emptyState() const { return empty_; }
  bool showsEmptyState() const;
  bool showsIssuePanel() const;
  QString byteSummaryText() const;
  QString fieldLocationText() const;
  QString headerTitle() const;
  QSplitter* verticalSplit() const { return vertical_; }
  QSplitter* horizontalSplit() const { return horizontal_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildBottom();
  // After a new blob: the tree, the issues, the byte summary and the hex
  // bytes; then `showChoice`.
  void showBlob();
  // The header, field table, byte strip and highlights for the choice, and
  // the tree's and table's selection.
  void showChoice();

  AppModel& model_;
  DescriptorChoice choice_;
  std::shared_ptr<const Bytes> bytes_;
  bool syncing_ = false;

  QSplitter* vertical_;
  QSplitter* horizontal_;
  QTreeView* tree_;
  DescriptorTreeModel* treeModel_;
  QStackedWidget* right_;
  EmptyState* empty_;
  QWidget* detail_;
  ElidedLabel* headerName_;
  ElidedLabel* headerDetail_;
  ElidedLabel* headerReference_;
  SourceBadge* sourceBadge_;
  QTableView* fields_;
  FieldTableModel* fieldModel_;
  PlainLabel* summary_;
  PlainLabel* location_;
  HexView* hex_;
  QWidget* issueDivider_;
  QTableView* issues_;
  IssueTableModel* issueModel_;
};

}  // namespace pollwick::ui
