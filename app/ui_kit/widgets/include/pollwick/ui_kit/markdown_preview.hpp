#pragma once

// The preview of a research note: its Markdown as a vertical run of blocks
// (headings, items, quotes, code, rules, paragraphs) in one read-only,
// selectable document, or "Empty note." when there is no block. The text of
// a block but code gets inline formatting (emphasis, code, links) from Qt's
// Markdown reader on that block's text alone, without HTML; images show
// their text and are never loaded; a link opens only when clicked, and only
// for http, https and mailto (any other shows as plain text).
//
// Every setText parses the whole note again; only the blocks that differ
// from the ones shown are rebuilt, so a keystroke in a long note stays
// cheap.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QTextBrowser>
#include <QWidget>

#include "pollwick/app_ui_kit/markdown_blocks.hpp"

class QStackedLayout;
class QTextCursor;
class QUrl;

namespace pollwick::ui {

class PlainLabel;

// The document view of the preview: draws the code backgrounds and quote
// bars beneath the text and loads no resource.
class MarkdownDocumentView final : public QTextBrowser {
 public:
  explicit MarkdownDocumentView(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class MarkdownPreview final : public QWidget {
 public:
  // Opens a link the user clicked (already one of the three schemes).
  using LinkOpener = std::function<void(const QUrl&)>;
  // Without an opener, links open through the desktop's opener.
  explicit MarkdownPreview(QWidget* parent = nullptr, LinkOpener opener = {});

  void setText(std::string_view text);
  const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
  MarkdownDocumentView* view() const { return view_; }
  bool showsEmptyNote() const;
  void setLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }

  // Writes one block's inline text at `cursor` in `base`'s format.
  static void insertInlineText(QTextCursor& cursor, std::string_view text, const QTextCharFormat& base);

 private:
  void rebuild(std::size_t first, std::size_t oldEnd, const std::vector<MarkdownBlock>& blocks, std::size_t newEnd);
  void fillBlock(QTextCursor& cursor, const MarkdownBlock& block);
  void linkClicked(const QUrl& url);

  LinkOpener opener_;
  std::vector<MarkdownBlock> blocks_;
  QStackedLayout* stack_;
  MarkdownDocumentView* view_;
  PlainLabel* empty_;
};

}  // namespace pollwick::ui
