#pragma once

// The transfer detail pane, the Protocol Inspector's right-hand column: the
// transfer whose id is the Lab's selection, looked up in the shown capture's
// store, in full. Above a movable divider, a scrolling column of the header
// (identity and actions) and the sections "Transfer Metadata", "USB Setup
// Packet" (only with a setup packet), "Transfer Status", "Decoded Fields",
// "Related Transfers" and "Annotation"; below it the payload area (the "Hex
// Dump" toolbar, then a notice or the hex inspector). No selection, or one
// the store no longer holds, shows "No Transfer Selected".
//
// Showing another transfer rebuilds the sections and gives the hex inspector
// its bytes afresh (its selection and search restart; interpretation and
// byte order are stored settings); a live tick that keeps the transfer
// rebuilds only the related rows. "Compare with previous" lives as long as
// the pane. The note commits on Return, when another transfer is shown and
// when the pane is hidden or loses the field's focus, and only when its
// trimmed text differs from the stored note; never from the destructor.
// While a research project is open and a saved capture is shown, the
// "Annotation" section also lists the project's annotations of the transfer
// (rows the projects area makes, through setAnnotationRows) with
// "Annotate…".

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_inspector/related_transfers.hpp"
#include "pollwick/core/uuid.hpp"

class QAction;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pollwick {
struct Annotation;
class AppModel;
class Lab;
}  // namespace pollwick

namespace pollwick::ui {

class DetailSection;
class EmptyState;
class FactGrid;
class HexInspector;
class PlainLabel;

class TransferDetailPane : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(TransferDetailPane)
 public:
  explicit TransferDetailPane(AppModel& model, QWidget* parent = nullptr);
  ~TransferDetailPane() override;

  // The capture shown (none: the live one); refreshes.
  void showCapture(const std::optional<UUID>& captureID);
  // Looks the selection up again; rebuilds only what changed.
  void refresh();
  // What makes the compact row of one annotation; without it the research
  // project row lists none. Refreshes.
  using AnnotationRowFactory = std::function<QWidget*(const Annotation& annotation, QWidget* parent)>;
  void setAnnotationRows(AnnotationRowFactory factory);

  // The shown transfer (null: the empty state).
  const TransferPointer& shown() const { return shown_; }
  bool compareWithPrevious() const;
  // Commits the note field (as Return does).
  void commitNote();
  // The copy actions.
  enum class Copy { summary, hex, cArray, base64 };
  void copy(Copy what);
  void addToDiscovery();
  void toggleBookmark();

  EmptyState* emptyState() const { return empty_; }
  QSplitter* split() const { return split_; }
  QWidget* body() const { return body_; }
  QWidget* relatedRows() const { return related_; }
  QCheckBox* compareSwitch() const { return compare_; }
  QToolButton* rawPayloadMenu() const { return rawPayload_; }
  QToolButton* actionsMenu() const { return actions_; }
  QStackedWidget* payloadContent() const { return payloadStack_; }
  EmptyState* payloadNotice() const { return notice_; }
  QLabel* truncatedLine() const { return truncated_; }
  HexInspector* hexInspector() const { return hex_; }
  QPlainTextEdit* noteField() const { return note_; }
  // The research project row ("Research project: <n> annotations",
  // "Annotate…", the rows); hidden while it has nothing to show.
  QWidget* researchRow() const { return research_; }
  QLabel* researchCount() const { return researchCount_; }
  QPushButton* annotateButton() const { return annotate_; }
  QWidget* annotationRows() const { return annotationRows_; }
  int builds() const { return builds_; }
  int relatedBuilds() const { return relatedBuilds_; }

 protected:
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeBody();
  void build(const TransferPointer& event);
  void buildRelated();
  void refreshBookmarkTitle();
  void showPayload();
  void fitNote();
  void refreshResearchRow();

  AppModel& model_;
  Lab& lab_;
  std::optional<UUID> captureID_;
  TransferPointer shown_;
  std::optional<UUID> shownCapture_;
  const CaptureStore* shownStore_ = nullptr;
  RelatedCache relatedCache_;
  std::vector<Related::Item> relatedItems_;  // the rows shown
  TransferPointer shownBytes_;               // the transfer whose bytes the hex inspector shows
  bool closing_ = false;
  bool rebuild_ = false;
  int builds_ = 0;
  int relatedBuilds_ = 0;

  QStackedWidget* stack_;
  EmptyState* empty_;
  QSplitter* split_;
  QScrollArea* scroll_;
  // The sections, made once and filled for each transfer shown.
  QWidget* body_ = nullptr;
  PlainLabel* title_ = nullptr;
  PlainLabel* subtitle_ = nullptr;
  DetailSection* metadata_ = nullptr;
  FactGrid* metadataGrid_ = nullptr;
  DetailSection* setup_ = nullptr;
  struct SetupRow {
    PlainLabel* name = nullptr;
    PlainLabel* raw = nullptr;
    PlainLabel* meaning = nullptr;
  };
  std::array<SetupRow, 8> setupRows_{};
  QLabel* verdictSymbol_ = nullptr;
  QLabel* verdict_ = nullptr;
  QLabel* dataStage_ = nullptr;
  QLabel* statusStage_ = nullptr;
  QLabel* statusSymbol_ = nullptr;
  PlainLabel* statusWord_ = nullptr;
  PlainLabel* statusCode_ = nullptr;
  QLabel* statusText_ = nullptr;
  DetailSection* decoded_ = nullptr;
  QLabel* decoderLine_ = nullptr;
  QLabel* decodedMessage_ = nullptr;
  FactGrid* decodedGrid_ = nullptr;
  QWidget* related_ = nullptr;
  QToolButton* actions_ = nullptr;
  QAction* bookmark_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  AnnotationRowFactory makeAnnotationRow_;
  QWidget* research_ = nullptr;
  QLabel* researchCount_ = nullptr;
  QPushButton* annotate_ = nullptr;
  QWidget* annotationRows_ = nullptr;
  QCheckBox* compare_;
  QToolButton* rawPayload_;
  QStackedWidget* payloadStack_;
  EmptyState* notice_ = nullptr;
  QWidget* bytesPage_;
  QLabel* truncated_;
  HexInspector* hex_;
};

}  // namespace pollwick::ui
