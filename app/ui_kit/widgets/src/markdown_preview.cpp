#include "pollwick/ui_kit/markdown_preview.hpp"

#include <algorithm>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QUrl>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {
namespace {

constexpr qreal blockSpacing = 8;
constexpr qreal markerSpacing = 6;
constexpr qreal quoteBar = 3;
constexpr qreal quoteIndent = 10;
constexpr qreal codePadding = 8;
constexpr qreal codeRadius = 4;

// A document that loads nothing: the images of a note are never fetched.
class InertDocument final : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Text for one block of the preview: nothing in it may start another block.
QString flatInline(QString text) {
  for (QChar& c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    if (c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
  }
  return text;
}

QString flatCode(std::string_view code) {
  QString text = qstr(code);
  text.remove(QLatin1Char('\r'));
  for (QChar& c : text) {
    if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
  }
  return text;
}

bool needsMarkdown(std::string_view text) {
  return text.find_first_of("\\`*_[]<>!&~") != std::string_view::npos;
}

QString markerOf(const MarkdownBlock& block) {
  if (block.kind == MarkdownBlock::Kind::bullet) return QStringLiteral("\u2022");
  return qstr(block.number) + QLatin1Char('.');
}

QTextCharFormat bodyFormat(const QPalette& palette) {
  QTextCharFormat format;
  format.setFont(ui::font(TextStyle::body));
  format.setForeground(colour(Colour::label, palette));
  return format;
}

QTextBlockFormat blockFormatOf(const MarkdownBlock& block) {
  QTextBlockFormat format;
  format.setTopMargin(blockSpacing);
  switch (block.kind) {
    case MarkdownBlock::Kind::bullet:
    case MarkdownBlock::Kind::numbered: {
      const qreal indent = QFontMetricsF(ui::font(TextStyle::body)).horizontalAdvance(markerOf(block)) + markerSpacing;
      format.setLeftMargin(indent);
      format.setTextIndent(-indent);
      format.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab)});
      break;
    }
    case MarkdownBlock::Kind::quote:
      format.setLeftMargin(quoteIndent + quoteBar);
      break;
    case MarkdownBlock::Kind::code:
      format.setLeftMargin(codePadding);
      format.setRightMargin(codePadding);
      format.setTopMargin(blockSpacing + codePadding);
      format.setBottomMargin(codePadding);
      break;
    case MarkdownBlock::Kind::rule:
      format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
      break;
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::paragraph:
      break;
  }
  return format;
}

void styleBlock(QTextDocument* document, int number, const MarkdownBlock& block) {
  QTextBlock target = document->findBlockByNumber(number);
  QTextCursor(target).setBlockFormat(blockFormatOf(block));
  target.setUserState(static_cast<int>(block.kind));
}

}  // namespace

// ---- The document view ----

MarkdownDocumentView::MarkdownDocumentView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
  setFrameShape(QFrame::NoFrame);
  document()->setDocumentMargin(8);
}

QVariant MarkdownDocumentView::loadResource(int, const QUrl&) { return {}; }

void MarkdownDocumentView::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const qreal margin = document()->documentMargin();
    const qreal width = std::max<qreal>(0, document()->textWidth() > 0 ? document()->textWidth() : viewport()->width());
    const qreal top = verticalScrollBar()->value();
    const qreal bottom = top + viewport()->height();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      const int kind = block.userState();
      if (kind != static_cast<int>(MarkdownBlock::Kind::code) && kind != static_cast<int>(MarkdownBlock::Kind::quote)) {
        continue;
      }
      const QRectF bounds = document()->documentLayout()->blockBoundingRect(block);
      if (bounds.bottom() < top || bounds.top() > bottom) continue;
      const QTextLayout* layout = block.layout();
      QRectF lines = layout->boundingRect().translated(layout->position());
      if (kind == static_cast<int>(MarkdownBlock::Kind::code)) {
        const QRectF area(margin, lines.top() - codePadding, width - 2 * margin, lines.height() + 2 * codePadding);
        QPainterPath path;
        path.addRoundedRect(area, codeRadius, codeRadius);
        painter.fillPath(path, colour(Colour::controlBackground, palette()));
      } else {
        painter.fillRect(QRectF(margin, lines.top(), quoteBar, lines.height()),
                         colour(Colour::tertiaryLabel, palette()));
      }
    }
  }
  QTextBrowser::paintEvent(event);
}

// ---- The preview ----

MarkdownPreview::MarkdownPreview(QWidget* parent, LinkOpener opener) : QWidget(parent), opener_(std::move(opener)) {
  stack_ = new QStackedLayout(this);
  view_ = new MarkdownDocumentView(this);
  view_->setObjectName(QStringLiteral("markdownDocument"));
  view_->setAccessibleName(QStringLiteral("Preview"));
  empty_ = new PlainLabel(qstr(emptyMarkdownNote), this);
  empty_->setObjectName(QStringLiteral("markdownEmpty"));
  empty_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  empty_->setContentsMargins(8, 8, 8, 8);
  empty_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(empty_, Colour::secondaryLabel);
  stack_->addWidget(view_);
  stack_->addWidget(empty_);
  stack_->setCurrentWidget(empty_);
  connect(view_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { linkClicked(url); });
}

bool MarkdownPreview::showsEmptyNote() const { return stack_->currentWidget() == empty_; }

void MarkdownPreview::linkClicked(const QUrl& url) {
  if (!isOpenableNoteLink(url.toString().toStdString())) return;
  if (opener_) {
    opener_(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

void MarkdownPreview::insertInlineText(QTextCursor& cursor, std::string_view text, const QTextCharFormat& base) {
  if (!needsMarkdown(text)) {
    cursor.insertText(flatInline(qstr(text)), base);
    return;
  }
  InertDocument document;
  document.setMarkdown(qstr(inlineMarkdownSource(text)), QTextDocument::MarkdownNoHTML);
  bool first = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!first) cursor.insertText(QStringLiteral(" "), base);
    first = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextCharFormat read = fragment.charFormat();
      QString piece = fragment.text();
      if (read.isImageFormat()) {
        // An image is drawn as its text, never loaded.
        const QString alt = read.property(QTextFormat::ImageAltText).toString();
        piece = alt.repeated(static_cast<int>(piece.size()));
        read = QTextCharFormat();
      }
      QTextCharFormat format = base;
      format.merge(read);
      if (format.isAnchor() && !isOpenableNoteLink(format.anchorHref().toStdString())) {
        format.setAnchor(false);
        format.setAnchorHref(QString());
        format.setForeground(base.foreground());
        format.setFontUnderline(base.fontUnderline());
      }
      cursor.insertText(flatInline(piece), format);
    }
  }
}

void MarkdownPreview::fillBlock(QTextCursor& cursor, const MarkdownBlock& block) {
  cursor.setBlockFormat(blockFormatOf(block));
  cursor.block().setUserState(static_cast<int>(block.kind));
  const QTextCharFormat body = bodyFormat(palette());
  switch (block.kind) {
    case MarkdownBlock::Kind::heading: {
      QTextCharFormat format = body;
      if (block.level == 1) {
        QFont title = ui::font(TextStyle::title);
        title.setBold(true);
        format.setFont(title);
      } else if (block.level == 2) {
        QFont title = ui::font(TextStyle::title);
        title.setPixelSize(15);
        title.setBold(true);
        format.setFont(title);
      } else {
        format.setFont(ui::font(TextStyle::headline));
      }
      insertInlineText(cursor, block.text, format);
      break;
    }
    case MarkdownBlock::Kind::bullet:
    case MarkdownBlock::Kind::numbered:
      cursor.insertText(markerOf(block) + QLatin1Char('\t'), body);
      insertInlineText(cursor, block.text, body);
      break;
    case MarkdownBlock::Kind::quote: {
      QTextCharFormat format = body;
      format.setForeground(colour(Colour::secondaryLabel, palette()));
      insertInlineText(cursor, block.text, format);
      break;
    }
    case MarkdownBlock::Kind::code: {
      QTextCharFormat format = body;
      format.setFont(monospacedFont(12));
      cursor.insertText(flatCode(block.text), format);
      break;
    }
    case MarkdownBlock::Kind::paragraph:
      insertInlineText(cursor, block.text, body);
      break;
    case MarkdownBlock::Kind::rule:
      break;
  }
}

void MarkdownPreview::rebuild(std::size_t first, std::size_t oldEnd, const std::vector<MarkdownBlock>& blocks,
                              std::size_t newEnd) {
  QTextDocument* document = view_->document();
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  const auto number = [](std::size_t index) { return static_cast<int>(index); };
  // Leave one empty block at `first` in place of the blocks that changed.
  if (oldEnd > first) {
    const QTextBlock from = document->findBlockByNumber(number(first));
    const QTextBlock to = document->findBlockByNumber(number(oldEnd - 1));
    cursor.setPosition(from.position());
    cursor.setPosition(to.position() + to.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  } else if (first < blocks_.size()) {
    cursor.setPosition(document->findBlockByNumber(number(first)).position());
    cursor.insertBlock();
  } else {
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
  }
  if (newEnd == first) {
    // Nothing takes its place: the empty block goes with a separator.
    const QTextBlock empty = document->findBlockByNumber(number(first));
    if (first > 0) {
      cursor.setPosition(empty.position() - 1);
      cursor.setPosition(empty.position(), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      styleBlock(document, number(first - 1), blocks[first - 1]);
    } else {
      cursor.setPosition(0);
      cursor.setPosition(1, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      styleBlock(document, 0, blocks[0]);
    }
  } else {
    cursor.setPosition(document->findBlockByNumber(number(first)).position());
    for (std::size_t i = first; i < newEnd; ++i) {
      if (i > first) cursor.insertBlock();
      fillBlock(cursor, blocks[i]);
    }
    if (newEnd < blocks.size()) styleBlock(document, number(newEnd), blocks[newEnd]);
  }
  cursor.endEditBlock();
}

void MarkdownPreview::setText(std::string_view text) {
  std::vector<MarkdownBlock> blocks = parseMarkdownBlocks(text);
  const std::size_t oldCount = blocks_.size();
  const std::size_t newCount = blocks.size();
  std::size_t first = 0;
  while (first < oldCount && first < newCount && blocks_[first] == blocks[first]) ++first;
  std::size_t same = 0;
  while (same < oldCount - first && same < newCount - first &&
         blocks_[oldCount - 1 - same] == blocks[newCount - 1 - same]) {
    ++same;
  }
  if (first == oldCount && first == newCount) return;
  if (oldCount == 0 || newCount == 0) {
    QTextDocument* document = view_->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (std::size_t i = 0; i < newCount; ++i) {
      if (i > 0) cursor.insertBlock();
      fillBlock(cursor, blocks[i]);
    }
    cursor.endEditBlock();
    // A note shown afresh starts at its top (the view's own cursor was
    // pushed to the end by the writing).
    view_->setTextCursor(QTextCursor(document));
  } else {
    rebuild(first, oldCount - same, blocks, newCount - same);
  }
  blocks_ = std::move(blocks);
  stack_->setCurrentWidget(blocks_.empty() ? static_cast<QWidget*>(empty_) : view_);
}

}  // namespace pollwick::ui
