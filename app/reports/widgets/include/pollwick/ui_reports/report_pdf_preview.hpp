#pragma once

// A PDF document shown page after page, scaled to the view's width. Given
// the same bytes again it keeps its document (and the scroll position);
// bytes that are no PDF show an empty view. The view comes from a module
// beside the program (app/reports/pdf_view: Qt Pdf is loaded with the first
// preview, not at start); without it the preview says why in its place.

#include <optional>
#include <string>

#include <QWidget>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::ui {

struct PdfViewModule;

class ReportPDFPreview : public QWidget {
 public:
  explicit ReportPDFPreview(Bytes data = {}, QWidget* parent = nullptr);

  void setData(Bytes data);
  // The shown document (a QPdfDocument), null while none is.
  QObject* document() const { return document_; }
  // The view (a QPdfView), null when the module could not be loaded.
  QWidget* view() const { return view_; }

  // The module's file: pollwick-pdf-view.so beside the program. A build with
  // tests or benchmarks takes $POLLWICK_MODULE_DIR/pollwick-pdf-view.so when
  // that is set, and gives its test programs the one in its app/ folder.
  static std::string moduleFile();
  // Why the module could not be loaded from `file`; nothing when it was.
  static std::optional<std::string> moduleProblem(const std::string& file);

 private:
  const PdfViewModule* module_ = nullptr;
  QWidget* view_ = nullptr;
  QObject* document_ = nullptr;
  std::optional<Bytes> shown_;
};

}  // namespace pollwick::ui
