#pragma once

// A PDF document shown page after page, scaled to the view's width. Given
// the same bytes again it keeps its document (and the scroll position);
// bytes that are no PDF show an empty view.

#include <optional>

#include <QWidget>

#include "pollwick/core/bytes/byte_reader.hpp"

class QBuffer;
class QPdfDocument;
class QPdfView;

namespace pollwick::ui {

class ReportPDFPreview : public QWidget {
 public:
  explicit ReportPDFPreview(Bytes data = {}, QWidget* parent = nullptr);

  void setData(Bytes data);
  QPdfDocument* document() const { return document_; }
  QPdfView* view() const { return view_; }

 private:
  QPdfView* view_;
  QPdfDocument* document_ = nullptr;
  QBuffer* buffer_ = nullptr;
  std::optional<Bytes> shown_;
};

}  // namespace pollwick::ui
