#pragma once

// What the report preview's module (app/reports/pdf_view) gives the program:
// its one exported function, pollwick_pdf_view_module, returns this table.
// Only Qt's own types cross, so the module needs none of our libraries.
// Version 1 is the first; a change to the table raises it.

#include <QtGlobal>

class QObject;
class QWidget;

namespace pollwick::ui {

struct PdfViewModule {
  static constexpr int currentVersion = 1;
  int version;  // currentVersion of the module's build
  // A new PDF view under `parent`, scaled to its width, page after page.
  QWidget* (*makeView)(QWidget* parent);
  // Shows the `size` bytes at `data` in `view` as a new document owned by
  // `owner`; null (and an empty view) when they are no PDF.
  QObject* (*showDocument)(QWidget* view, const char* data, qsizetype size, QObject* owner);
};

}  // namespace pollwick::ui
