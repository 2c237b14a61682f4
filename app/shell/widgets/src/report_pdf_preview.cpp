#include "pollwick/ui_shell/report_pdf_preview.hpp"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

namespace pollwick::ui {

ReportPDFPreview::ReportPDFPreview(Bytes data, QWidget* parent) : QWidget(parent), view_(new QPdfView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_->setObjectName(QStringLiteral("pdfView"));
  view_->setAccessibleName(tr("Report preview"));
  view_->setPageMode(QPdfView::PageMode::MultiPage);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  view_->setBackgroundRole(QPalette::Dark);
  layout->addWidget(view_);
  setData(std::move(data));
}

void ReportPDFPreview::setData(Bytes data) {
  if (shown_ && *shown_ == data) return;
  shown_ = std::move(data);
  // A new document for new bytes; the old one goes once the view has let
  // go of it.
  auto* document = new QPdfDocument(this);
  auto* buffer = new QBuffer(document);
  buffer->setData(reinterpret_cast<const char*>(shown_->data()), static_cast<qsizetype>(shown_->size()));
  buffer->open(QIODevice::ReadOnly);
  document->load(buffer);
  const bool loaded = document->status() == QPdfDocument::Status::Ready;
  view_->setDocument(loaded ? document : nullptr);
  if (document_) document_->deleteLater();
  document_ = loaded ? document : nullptr;
  buffer_ = loaded ? buffer : nullptr;
  if (!loaded) document->deleteLater();
}

}  // namespace pollwick::ui
