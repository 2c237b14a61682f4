// The module behind the report preview (ReportPDFPreview): a Qt Pdf view
// and the documents it shows.

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>

#include "pdf_view_module.hpp"

namespace {

QWidget* makeView(QWidget* parent) {
  auto* view = new QPdfView(parent);
  view->setPageMode(QPdfView::PageMode::MultiPage);
  view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  return view;
}

QObject* showDocument(QWidget* shownIn, const char* data, qsizetype size, QObject* owner) {
  auto* view = static_cast<QPdfView*>(shownIn);
  auto* document = new QPdfDocument(owner);
  auto* buffer = new QBuffer(document);
  buffer->setData(data, size);
  buffer->open(QIODevice::ReadOnly);
  document->load(buffer);
  const bool loaded = document->status() == QPdfDocument::Status::Ready;
  view->setDocument(loaded ? document : nullptr);
  if (loaded) return document;
  document->deleteLater();
  return nullptr;
}

constexpr pollwick::ui::PdfViewModule module{pollwick::ui::PdfViewModule::currentVersion, makeView, showDocument};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pollwick::ui::PdfViewModule* pollwick_pdf_view_module() {
  return &module;
}
