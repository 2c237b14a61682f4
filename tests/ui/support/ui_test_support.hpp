#pragma once

// Helpers of the widget tests: the accessibility sweep, a fake of the
// dialogs, pixel probes, a mouse drag, a wheel and letting queued work run.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QTreeView>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>
#include <QWidget>

#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"

namespace pollwick::ui_test {

// Interactive widgets under `root` (itself included) with neither a text nor
// an accessible name, by class and object name.
inline QStringList inaccessibleControls(QWidget* root) {
  QStringList missing;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    // Parts of a composite control speak through their owner.
    bool part = false;
    for (QObject* up = w->parent(); up && !part; up = up->parent()) {
      part = qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up);
    }
    if (part) continue;
    if (qobject_cast<QScrollBar*>(w)) continue;
    QString text;
    bool interactive = false;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      interactive = true;
      text = button->text();
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
               qobject_cast<QAbstractItemView*>(w)) {
      interactive = true;
    } else if (w->focusPolicy() != Qt::NoFocus && qobject_cast<QAbstractScrollArea*>(w)) {
      interactive = true;
    }
    if (interactive && text.isEmpty() && w->accessibleName().isEmpty()) {
      missing << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    }
  }
  return missing;
}

// Records what was asked and answers as told.
class FakeDialogs final : public ui::Dialogs {
 public:
  std::vector<ui::SaveRequest> saveRequests;
  std::vector<QString> openFilters;
  std::vector<ui::FileKind> openKinds;  // of chooseOpen and chooseOpenFiles, in turn
  std::vector<QString> alerts;
  std::vector<ui::FolderRequest> folderRequests;
  std::vector<ui::Question> questions;
  std::vector<QString> copyableTexts;  // title, message and text, one per line
  std::optional<std::filesystem::path> saveAnswer;  // nothing: the user cancels
  std::optional<std::filesystem::path> openAnswer;
  std::vector<QString> openFilesRequests;  // title and filter, one per line
  std::vector<std::filesystem::path> openFilesAnswer;  // empty: the user cancels
  std::optional<std::filesystem::path> folderAnswer;
  bool confirmAnswer = false;  // false: the user cancels
  std::vector<ui::SaveChangesQuestion> saveChangesQuestions;
  std::vector<QWidget*> saveChangesParents;  // the window each was asked over
  ui::SaveChangesAnswer saveChangesAnswer = ui::SaveChangesAnswer::cancel;

  void chooseSave(QWidget*, const ui::SaveRequest& request, PathAnswer answer) override {
    saveRequests.push_back(request);
    answer(saveAnswer);
  }
  void chooseOpen(QWidget*, ui::FileKind kind, const QString& filter, PathAnswer answer) override {
    openFilters.push_back(filter);
    openKinds.push_back(kind);
    answer(openAnswer);
  }
  void chooseOpenFiles(QWidget*, const ui::OpenFilesRequest& request, PathsAnswer answer) override {
    openFilesRequests.push_back(request.title + QLatin1Char('\n') + request.filter);
    openKinds.push_back(request.kind);
    answer(openFilesAnswer);
  }
  void alert(QWidget*, const QString& text, const QString& detail) override {
    alerts.push_back(detail.isEmpty() ? text : text + QLatin1Char('\n') + detail);
  }
  void chooseFolder(QWidget*, const ui::FolderRequest& request, PathAnswer answer) override {
    folderRequests.push_back(request);
    answer(folderAnswer);
  }
  void ask(QWidget*, const ui::Question& question, Answer answer) override {
    questions.push_back(question);
    answer(confirmAnswer);
  }
  // With `holdSaveChanges`, a question stays on screen until answerHeld().
  bool holdSaveChanges = false;
  SaveChangesAnswerHandler heldSaveChanges;
  void askToSaveChanges(QWidget* parent, const ui::SaveChangesQuestion& question,
                        SaveChangesAnswerHandler answer) override {
    saveChangesQuestions.push_back(question);
    saveChangesParents.push_back(parent);
    if (holdSaveChanges) {
      heldSaveChanges = std::move(answer);
      return;
    }
    answer(saveChangesAnswer);
  }
  void answerHeld(ui::SaveChangesAnswer given) { std::exchange(heldSaveChanges, {})(given); }
  void showCopyableText(QWidget*, const QString& title, const QString& message, const QString& text) override {
    copyableTexts.push_back(title + QLatin1Char('\n') + message + QLatin1Char('\n') + text);
  }
};

// A menu's item texts in order, "-" for a separator.
inline QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}
// The menu's item titled `text`, else null.
inline QAction* menuAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

// `notches` of the mouse wheel (up when positive) over the middle of
// `target`, as the window system sends them: to the widget under that
// point (a child of `target`, maybe), given the focus by the widgets'
// policies, and handed on to the parents while ignored.
inline void wheelOver(QWidget* target, int notches) {
  const QPoint middle = target->rect().center();
  QWidget* under = target->childAt(middle);
  QWidget* receiver = under != nullptr ? under : target;
  const QPointF at = receiver->mapFrom(target, middle);
  QWheelEvent event(at, receiver->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  QApplication::instance()->notify(receiver, &event);
}

// Runs the events and queued calls posted so far.
inline void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The view a test shows: made over `model` with `dialogs` at its first use,
// sized, shown and settled; the same view after that.
template <class View, class Model>
View& shownView(std::unique_ptr<View>& view, Model& model, ui::Dialogs& dialogs, int width, int height) {
  if (!view) {
    view = std::make_unique<View>(model, dialogs);
    view->resize(width, height);
    view->show();
    settle();
  }
  return *view;
}

// Qt's events and a virtual world's work (an executor with runReady), in
// turn, until both are done.
template <class World>
void settleWith(World& world) {
  for (int i = 0; i < 6; ++i) {
    settle();
    while (world.runReady() > 0) {
    }
  }
}

// A drag with the left button on `widget`: a press at `from`, one move to
// `to` with the button held, the release there.
inline void drag(QWidget* widget, QPoint from, QPoint to) {
  QTest::mousePress(widget, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), widget->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// Whether any pixel of `image` inside `area` is close to `colour` (each
// channel within `tolerance`).
inline bool hasColourNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 24) {
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - colour.red()) <= tolerance && std::abs(p.green() - colour.green()) <= tolerance &&
          std::abs(p.blue() - colour.blue()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

// `colour` at `alpha` over `background`, as a fill would draw it.
inline QColor blended(const QColor& colour, double alpha, const QColor& background) {
  auto mix = [&](int c, int b) { return static_cast<int>(c * alpha + b * (1 - alpha) + 0.5); };
  return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                mix(colour.blue(), background.blue()));
}

// What `root` (itself included) shows cut sideways or at the bottom: each
// shown label whose text is wider than its room without an ellipsis, or
// whose wrapped text is taller than the label; each label reaching past the
// side of a widget it sits in (up to `root`'s window); each shown combo box
// whose current text is wider than its field without an ellipsis; each
// shown button (a check box, a push or tool button showing its text)
// narrower than its text and icon need, or reaching past the side of a
// widget it sits in; each shown list (or tree without column headers) that
// scrolls sideways; each shown scroll area that scrolls sideways, or whose
// content is wider than its viewport with no bar to reach the rest. One line
// each, by class, object name and text.
inline QStringList cutTexts(QWidget* root) {
  QStringList cut;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  const auto named = [](QWidget* w, const QString& text) {
    return QStringLiteral("%1 \"%2\" \"%3\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(60));
  };
  for (QWidget* w : widgets) {
    if (!w->isVisible() || w->width() <= 0) continue;
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
      const QWidget* content = scroll->widget();
      if (scroll->horizontalScrollBar()->isVisible()) {
        cut << named(w, QStringLiteral("scrolls sideways"));
      } else if (content != nullptr && content->isVisible() && content->width() > scroll->viewport()->width()) {
        cut << named(w, QStringLiteral("content %1 wide in %2")
                            .arg(content->width())
                            .arg(scroll->viewport()->width()));
      }
      continue;
    }
    // A list, or a tree of rows without column headers, that scrolls
    // sideways hides the ends of its rows: their columns do not explain it.
    if (auto* rows = qobject_cast<QAbstractItemView*>(w)) {
      auto* tree = qobject_cast<QTreeView*>(w);
      const bool listed = qobject_cast<QListView*>(w) != nullptr || (tree != nullptr && tree->isHeaderHidden());
      if (listed && rows->horizontalScrollBar()->isVisible()) cut << named(w, QStringLiteral("rows scroll sideways"));
      continue;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      if (combo->isEditable() || combo->currentText().isEmpty()) continue;
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.currentText = combo->currentText();
      option.currentIcon = combo->itemIcon(combo->currentIndex());
      option.iconSize = combo->iconSize();
      const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                                         combo);
      const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
      // An eliding box draws its own shortened text, ending in "…".
      auto* elided = dynamic_cast<ui::ElidedComboBox*>(combo);
      const QString shown = elided != nullptr ? elided->shownText() : combo->currentText();
      if (combo->fontMetrics().horizontalAdvance(shown) + icon > field.width() &&
          !(elided != nullptr && shown.endsWith(u'\u2026'))) {
        cut << named(w, combo->currentText());
      }
      continue;
    }
    // Whether `w` reaches past the side of anything it sits in.
    const auto reachesPast = [&](const QString& text) {
      for (QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget()) {
        const QRect inside(w->mapTo(up, QPoint(0, 0)), w->size());
        if (inside.left() < 0 || inside.right() > up->width() - 1) {
          cut << named(w, text + QStringLiteral(" (reaches past %1 \"%2\")")
                                     .arg(QString::fromLatin1(up->metaObject()->className()), up->objectName()));
          return;
        }
        if (up->isWindow()) return;
      }
    };
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // A tool button in a toolbar's overflow is not shown; one that shows
      // only its icon needs no room for its text.
      auto* tool = qobject_cast<QToolButton*>(w);
      const bool textShown =
          !button->text().isEmpty() && !(tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
      const int needed = button->sizeHint().width();
      if (textShown && button->width() < needed) {
        cut << named(w, button->text() + QStringLiteral(" (%1 of %2 px)").arg(button->width()).arg(needed));
      }
      reachesPast(button->text());
      continue;
    }
    auto* label = qobject_cast<QLabel*>(w);
    if (label == nullptr || label->text().isEmpty()) continue;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (label->wordWrap()) {
      if (label->heightForWidth(label->width()) > label->height()) {
        cut << named(w, label->text() + QStringLiteral(" (%1 of %2 high)")
                                            .arg(label->height())
                                            .arg(label->heightForWidth(label->width())));
      }
    } else {
      int wide = 0;
      if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        wide = static_cast<int>(std::ceil(document.idealWidth()));
      } else {
        for (const QString& line : label->text().split(u'\n')) {
          wide = std::max(wide, label->fontMetrics().horizontalAdvance(line));
        }
      }
      if (wide > room.width() && !label->text().endsWith(u'\u2026')) {
        cut << named(w, label->text() + QStringLiteral(" (%1 of %2 px)").arg(room.width()).arg(wide));
      }
    }
    // The label itself inside everything it sits in, sideways.
    reachesPast(label->text());
  }
  return cut;
}

}  // namespace pollwick::ui_test
