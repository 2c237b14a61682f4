#pragma once

#include <memory>
#include <vector>

#include <QLabel>
#include <QPointer>

namespace pollwick::ui {

// A one-line plain-text label that shortens its text in the middle ("ab…yz"),
// or where `mode` says, when it does not fit; the whole text stays in
// fullText() and in its tooltip.
//
// Labels that name things side by side (the devices of a list) can be made
// peers: a label whose shortened text would read like a peer's with another
// whole text shows instead the part from the word where the two differ
// ("…ARM-M4" beside "…Fingerprint" rather than "ELAN:…" twice).
class ElidedLabel : public QLabel {
 public:
  using Peers = std::vector<QPointer<ElidedLabel>>;

  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

  void setFullText(const QString& text);
  // Joins `peers` (shared by every label of the group).
  void joinPeers(const std::shared_ptr<Peers>& peers);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
  Qt::TextElideMode mode_;
  std::shared_ptr<Peers> peers_;
};

}  // namespace pollwick::ui
