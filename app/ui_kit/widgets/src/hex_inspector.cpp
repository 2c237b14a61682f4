#include "pollwick/ui_kit/hex_inspector.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/core/bytes/byte_interpreter.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace hex_inspector_detail {
void setTextColour(QWidget* widget, const QColor& c) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  widget->setPalette(p);
}

QToolButton* symbolButton(std::string_view symbol, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(symbolIcon(symbol));
  button->setIconSize(QSize(12, 12));
  button->setToolTip(help);
  button->setAccessibleName(help);
  return button;
}
}  // namespace hex_inspector_detail

using hex_inspector_detail::setTextColour;
using hex_inspector_detail::symbolButton;

HexInspector::HexInspector(Settings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  setObjectName(QStringLiteral("hexInspector"));
  const QFont small = monospacedFont(11);
  const QFont caption = ui::font(TextStyle::caption);
  const QPalette pal = palette();

  // Search row.
  auto* search = new QWidget(this);
  auto* searchRow = new QHBoxLayout(search);
  searchRow->setContentsMargins(8, 4, 8, 4);
  searchRow->setSpacing(6);
  mode_ = new SegmentedControl(tr("Search"), {tr("Hex"), tr("Text")}, search);
  mode_->setObjectName(QStringLiteral("searchMode"));
  mode_->setToolTip(tr("Hex accepts ?? as a wildcard byte, e.g. A5 ?? 01."));
  query_ = new QLineEdit(search);
  query_->setObjectName(QStringLiteral("query"));
  query_->setAccessibleName(tr("Find"));
  query_->setFont(small);
  query_->setClearButtonEnabled(false);
  invalid_ = new QLabel(tr("Invalid pattern"), search);
  invalid_->setObjectName(QStringLiteral("invalidPattern"));
  invalid_->setFont(caption);
  setTextColour(invalid_, colour(Colour::red, pal));
  count_ = new QLabel(search);
  count_->setObjectName(QStringLiteral("matchCount"));
  count_->setFont(caption);  // the face's digits are all one width
  setTextColour(count_, colour(Colour::secondaryLabel, pal));
  previous_ = symbolButton("chevron.up", tr("Previous match"), search);
  previous_->setObjectName(QStringLiteral("previousMatch"));
  next_ = symbolButton("chevron.down", tr("Next match"), search);
  next_->setObjectName(QStringLiteral("nextMatch"));
  searchRow->addWidget(mode_);
  searchRow->addWidget(query_, 1);
  searchRow->addWidget(invalid_);
  searchRow->addWidget(count_);
  searchRow->addWidget(previous_);
  searchRow->addWidget(next_);

  // Comparison note.
  note_ = new QWidget(this);
  note_->setObjectName(QStringLiteral("comparisonNote"));
  auto* noteRow = new QHBoxLayout(note_);
  noteRow->setContentsMargins(8, 0, 8, 3);
  noteRow->setSpacing(6);
  auto* bar = new QFrame(note_);
  bar->setFixedSize(12, 2);
  bar->setAutoFillBackground(true);
  QPalette barPalette = bar->palette();
  barPalette.setColor(QPalette::Window, colour(Colour::orange, pal));
  bar->setPalette(barPalette);
  noteText_ = new PlainLabel(note_);
  noteText_->setFont(caption);
  setTextColour(noteText_, colour(Colour::secondaryLabel, pal));
  noteRow->addWidget(bar);
  noteRow->addWidget(noteText_);
  noteRow->addStretch(1);

  view_ = new HexView(this);
  view_->setOnSelectOffset([](std::int64_t) {});
  view_->setOnSelectRange([this](HexRange range) {
    state_.selection = range;
    refresh();
  });

  // Interpretation row.
  auto* reading = new QWidget(this);
  auto* readingRow = new QHBoxLayout(reading);
  readingRow->setContentsMargins(8, 4, 8, 4);
  readingRow->setSpacing(8);
  interpret_ = new QComboBox(reading);
  interpret_->setObjectName(QStringLiteral("interpretation"));
  interpret_->setAccessibleName(tr("Interpret as"));
  interpret_->setToolTip(tr("Unknown data stays bytes. Pick a type to read the selection as that type."));
  interpret_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const ByteInterpretation i : allByteInterpretations) interpret_->addItem(qstr(title(i)));
  order_ = new SegmentedControl(tr("Byte Order"), {QStringLiteral("LE"), QStringLiteral("BE")}, reading);
  order_->setObjectName(QStringLiteral("byteOrder"));
  order_->setToolTip(tr("Little Endian or Big Endian"));
  range_ = new QLabel(reading);
  range_->setObjectName(QStringLiteral("selectionRange"));
  setTextColour(range_, colour(Colour::secondaryLabel, pal));
  value_ = new ElidedLabel(reading);
  value_->setObjectName(QStringLiteral("value"));
  value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail_ = new QLabel(reading);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setTextFormat(Qt::PlainText);
  setTextColour(detail_, colour(Colour::secondaryLabel, pal));
  problem_ = new QLabel(reading);
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setPixmap(symbolPixmap("exclamationmark.triangle", 12, colour(Colour::orange, pal), devicePixelRatioF()));
  annotate_ = symbolButton("text.bubble", tr("Annotate the selected bytes in the open research project"), reading);
  annotate_->setObjectName(QStringLiteral("annotate"));
  // The hint gives way to the length beside it, ending in "…".
  hint_ = new ElidedLabel(reading, Qt::ElideRight);
  hint_->setFullText(qstr(PlatformTexts::text(PlatformTexts::Key::hexInspectorHint)));
  hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  hint_->setObjectName(QStringLiteral("hint"));
  setTextColour(hint_, colour(Colour::secondaryLabel, pal));
  plainToolTip(hint_, qstr(PlatformTexts::text(PlatformTexts::Key::hexInspectorHintHelp)));
  length_ = new QLabel(reading);
  length_->setObjectName(QStringLiteral("length"));
  setTextColour(length_, colour(Colour::tertiaryLabel, pal));
  for (QWidget* w : std::initializer_list<QWidget*>{interpret_, order_, range_, value_, detail_, hint_, length_}) {
    w->setFont(small);
  }
  readingRow->addWidget(interpret_);
  readingRow->addWidget(order_);
  readingRow->addWidget(range_);
  readingRow->addWidget(value_);
  readingRow->addWidget(detail_);
  readingRow->addWidget(problem_);
  readingRow->addWidget(annotate_);
  readingRow->addWidget(hint_, 1);
  readingRow->addStretch(0);
  readingRow->addWidget(length_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(search);
  column->addWidget(note_);
  column->addWidget(horizontalDivider(this));
  column->addWidget(view_, 1);
  column->addWidget(horizontalDivider(this));
  column->addWidget(reading);

  connect(mode_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    state_.textSearch = index == 1;
    refresh();
  });
  connect(query_, &QLineEdit::textEdited, this, [this](const QString& text) {
    state_.query = text.toStdString();
    refresh();
  });
  connect(query_, &QLineEdit::returnPressed, this, [this] { stepMatch(+1); });
  connect(previous_, &QToolButton::clicked, this, [this] { stepMatch(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { stepMatch(+1); });
  connect(interpret_, &QComboBox::activated, this, [this](int index) {
    settings_.setText(interpretationKey, rawValue(allByteInterpretations[static_cast<std::size_t>(index)]));
  });
  connect(order_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    settings_.setText(byteOrderKey, rawValue(allByteOrders[static_cast<std::size_t>(index)]));
  });
  connect(annotate_, &QToolButton::clicked, this, [this] {
    if (payload_.onAnnotate && state_.selection) payload_.onAnnotate(*state_.selection);
  });
  // Every inspector on screen follows a choice made in any of them.
  watch(this, {&settings_.changed()}, [this] { refreshInterpretation(); });

  setPayload({});
}

ByteInterpretation HexInspector::interpretation() const {
  const auto raw = settings_.text(interpretationKey);
  return raw ? byteInterpretationFromRaw(*raw).value_or(ByteInterpretation::uint8) : ByteInterpretation::uint8;
}

ByteOrder HexInspector::byteOrder() const {
  const auto raw = settings_.text(byteOrderKey);
  return raw ? byteOrderFromRaw(*raw).value_or(ByteOrder::little) : ByteOrder::little;
}

void HexInspector::setPayload(Payload payload) {
  if (!payload.bytes) payload.bytes = std::make_shared<const Bytes>();
  payload_ = std::move(payload);
  state_ = HexInspectorState{};
  std::optional<ByteSpan> compare;
  if (payload_.compareTo) compare = ByteSpan(*payload_.compareTo);
  differing_ = HexInspectorModel::differingOffsets(*payload_.bytes, compare);
  searchedFor_.reset();
  mode_->setCurrentIndex(0);
  query_->clear();
  refresh();
}

void HexInspector::setComparison(std::shared_ptr<const Bytes> compareTo, QString compareLabel) {
  payload_.compareTo = std::move(compareTo);
  payload_.compareLabel = std::move(compareLabel);
  std::optional<ByteSpan> compare;
  if (payload_.compareTo) compare = ByteSpan(*payload_.compareTo);
  differing_ = HexInspectorModel::differingOffsets(*payload_.bytes, compare);
  refresh();
}

void HexInspector::stepMatch(int step) {
  HexInspectorModel::stepMatch(state_, matches_, step);
  refresh();
}

void HexInspector::refresh() {
  namespace M = HexInspectorModel;
  const Bytes& bytes = *payload_.bytes;
  const auto pattern = M::pattern(state_.query, state_.textSearch);
  // The search and the differing bytes depend only on the bytes and the
  // query: a selection change (a drag over 16 MiB) does not redo them.
  const SearchKey key{state_.query, state_.textSearch};
  if (key != searchedFor_) {
    matches_ = M::matchRanges(bytes, pattern);
    searchedFor_ = key;
  }

  query_->setPlaceholderText(state_.textSearch ? tr("Find text") : tr("Find bytes, e.g. A5 ?? 01"));
  const auto result = M::searchResult(state_, pattern, matches_.size());
  invalid_->setVisible(result.kind == M::SearchResult::Kind::invalid);
  const bool counted = result.kind == M::SearchResult::Kind::counted;
  count_->setVisible(counted);
  previous_->setVisible(counted);
  next_->setVisible(counted);
  if (counted) count_->setText(qstr(result.text));
  previous_->setEnabled(result.canStep);
  next_->setEnabled(result.canStep);

  note_->setVisible(payload_.compareTo != nullptr);
  if (payload_.compareTo) {
    noteText_->setText(qstr(M::comparisonNote(payload_.compareLabel.toStdString(), payload_.compareTo->size())));
  }

  view_->setInput({payload_.bytes, state_.selection, std::nullopt, matches_, differing_});
  refreshInterpretation();
}

void HexInspector::refreshInterpretation() {
  namespace M = HexInspectorModel;
  const Bytes& bytes = *payload_.bytes;
  const ByteInterpretation interpretation = this->interpretation();
  const ByteOrder order = byteOrder();
  const auto index = static_cast<int>(std::find(allByteInterpretations.begin(), allByteInterpretations.end(),
                                                interpretation) -
                                      allByteInterpretations.begin());
  interpret_->setCurrentIndex(index);
  order_->setCurrentIndex(order == ByteOrder::little ? 0 : 1);
  order_->setEnabled(usesByteOrder(interpretation));

  const bool reading = state_.selection && !bytes.empty();
  range_->setVisible(reading);
  value_->setVisible(reading);
  hint_->setVisible(!reading);
  detail_->setVisible(false);
  problem_->setVisible(false);
  annotate_->setVisible(reading && static_cast<bool>(payload_.onAnnotate));
  if (reading) {
    const HexRange selection = *state_.selection;
    range_->setText(qstr(M::rangeText(selection)));
    const InterpretedValue v = ByteInterpreter::interpret(bytes, selection.lower, selection.upper, interpretation, order);
    value_->setFullText(qstr(v.text));
    if (!v.detail.empty()) {
      detail_->setText(qstr(v.detail));
      detail_->setVisible(true);
    }
    if (v.problem) {
      plainToolTip(problem_, qstr(*v.problem));
      problem_->setVisible(true);
    }
  }
  length_->setText(qstr(M::lengthText(bytes.size())));
}

}  // namespace pollwick::ui
