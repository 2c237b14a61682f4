#include "pollwick/ui_shell/pane_registry.hpp"

#include <stdexcept>
#include <string>

#include <QCoreApplication>

#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"

namespace pollwick::ui {

QString inspectorRoomProblem(const YieldingSplitter& split) {
  if (split.yieldingColumn() == nullptr || split.hasRoomForColumn()) return {};
  return QCoreApplication::translate("MainWindow", std::string(shell::inspectorNeedsRoomHelp).c_str());
}

QWidget* makePlaceholder(const QString& title, QWidget* parent) {
  auto* placeholder = new EmptyState({}, title, qstr(shell::notBuiltMessage), parent);
  placeholder->setObjectName(QStringLiteral("placeholder"));
  return placeholder;
}

void PaneRegistry::addPane(shell::Pane pane, PaneFactory factory) {
  if (!factory) throw std::logic_error("A pane factory must build something.");
  if (!panes_.emplace(pane, std::move(factory)).second) throw std::logic_error("A pane was registered twice.");
}

void PaneRegistry::addWindow(std::string_view id, WindowFactory factory) {
  if (!factory) throw std::logic_error("A window factory must build something.");
  if (!windows_.emplace(std::string(id), std::move(factory)).second) {
    throw std::logic_error("A window's content was registered twice.");
  }
}

void PaneRegistry::setInspector(InspectorFactory factory) {
  if (!factory) throw std::logic_error("An inspector factory must build something.");
  if (inspector_) throw std::logic_error("The inspector column was registered twice.");
  inspector_ = std::move(factory);
}

void PaneRegistry::setAnnotationEditor(AnnotationEditorFactory factory) {
  if (!factory) throw std::logic_error("An annotation editor factory must build something.");
  if (annotationEditor_) throw std::logic_error("The annotation editor was registered twice.");
  annotationEditor_ = std::move(factory);
}

void PaneRegistry::setAnnotationRows(AnnotationRowFactory factory) {
  if (!factory) throw std::logic_error("An annotation row factory must build something.");
  if (annotationRows_) throw std::logic_error("The annotation rows were registered twice.");
  annotationRows_ = std::move(factory);
}

QWidget* PaneRegistry::makePane(const PaneContext& context, QWidget* parent) const {
  if (const auto found = panes_.find(context.route.pane); found != panes_.end()) return found->second(context, parent);
  return makePlaceholder(QCoreApplication::translate("MainWindow", context.route.title.c_str()), parent);
}

QWidget* PaneRegistry::makeWindowContent(std::string_view id, const WindowContext& context, const QString& title,
                                         QWidget* parent) const {
  if (const auto found = windows_.find(id); found != windows_.end()) return found->second(context, parent);
  return makePlaceholder(title, parent);
}

QWidget* PaneRegistry::makeInspector(AppModel& model, QWidget* parent) const {
  if (inspector_) return inspector_(model, parent);
  return makePlaceholder(QCoreApplication::translate("MainWindow", "Inspector"), parent);
}

QDialog* PaneRegistry::makeAnnotationEditor(AppModel& model, const AnnotationRequest& request, QWidget* parent) const {
  return annotationEditor_ ? annotationEditor_(model, request, parent) : nullptr;
}

QWidget* PaneRegistry::makeAnnotationRow(AppModel& model, const Annotation& annotation, QWidget* parent) const {
  return annotationRows_ ? annotationRows_(model, annotation, parent) : nullptr;
}

}  // namespace pollwick::ui
