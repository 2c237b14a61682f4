#include "pollwick/ui_discovery/candidate_inspector.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "pollwick/app_discovery/candidate_inspector.hpp"
#include "pollwick/app_discovery/candidate_sheets.hpp"
#include "pollwick/app_discovery/candidate_table.hpp"
#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_discovery/candidate_badges.hpp"
#include "pollwick/ui_discovery/candidate_sheets.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace it = discovery_pane::inspector_texts;

namespace candidate_inspector_detail {

QPushButton* smallButton(const QString& title, const char* name, QWidget* parent) {
  auto* button = new QPushButton(menuText(title), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFont(ui::font(TextStyle::small));
  return button;
}

}  // namespace candidate_inspector_detail

namespace cid = candidate_inspector_detail;

// ---- Note field ----

CandidateNoteField::CandidateNoteField(std::weak_ptr<Lab> lab, UUID sessionID, std::string fingerprint,
                                       const QString& text, QWidget* parent)
    : QPlainTextEdit(parent), lab_(std::move(lab)), sessionID_(sessionID), fingerprint_(std::move(fingerprint)) {
  setObjectName(QStringLiteral("candidateNote"));
  setAccessibleName(candidateText(it::noteTitle));
  setPlaceholderText(candidateText(it::noteTitle));
  setTabChangesFocus(true);
  setPlainText(text);
  growWithText(this, it::noteMinimumLines, it::noteMaximumLines);
}

CandidateNoteField::~CandidateNoteField() { commit(); }

void CandidateNoteField::commit() {
  // Never once the Lab has gone.
  const std::shared_ptr<Lab> lab = lab_.lock();
  if (!lab) return;
  discovery_pane::saveNote(*lab, sessionID_, fingerprint_, toPlainText().toStdString());
}

void CandidateNoteField::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isReturn && (event->modifiers() & Qt::ShiftModifier) == 0) {
    commit();
    event->accept();
    return;
  }
  if (isReturn) {
    insertPlainText(QStringLiteral("\n"));
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CandidateNoteField::hideEvent(QHideEvent* event) {
  QPlainTextEdit::hideEvent(event);
  commit();
}

// ---- Inspector ----

CandidateInspector::CandidateInspector(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), lab_(model.labPointer()) {
  setObjectName(QStringLiteral("candidateInspector"));
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyState(it::emptySymbol, candidateText(it::emptyTitle), candidateText(it::emptyMessage), stack_);
  empty_->setObjectName(QStringLiteral("noCandidateSelected"));
  stack_->addWidget(empty_);

  split_ = new QSplitter(Qt::Vertical, stack_);
  split_->setObjectName(QStringLiteral("candidateSplit"));
  split_->setChildrenCollapsible(false);
  scroll_ = new QScrollArea(split_);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setAccessibleName(candidateText(discovery_texts::candidateInspectorTitle));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setMinimumHeight(it::upperMinimumHeight);
  upper_ = new QWidget(scroll_);
  upper_->setObjectName(QStringLiteral("candidateUpper"));
  auto* upperColumn = new QVBoxLayout(upper_);
  upperColumn->setContentsMargins(10, 10, 10, 10);
  upperColumn->setSpacing(12);
  details_ = new QWidget(upper_);
  upperColumn->addWidget(details_);
  auto* annotations = new DetailSection(candidateText(it::annotations), upper_);
  annotations->setObjectName(QStringLiteral("annotationsSection"));
  annotations_ = annotations->content();
  upperColumn->addWidget(annotations);
  upperColumn->addStretch(1);
  scroll_->setWidget(upper_);

  auto* lower = new QWidget(split_);
  lower->setObjectName(QStringLiteral("candidateBytes"));
  lower->setMinimumHeight(it::lowerMinimumHeight);
  auto* lowerColumn = new QVBoxLayout(lower);
  lowerColumn->setContentsMargins(0, 0, 0, 0);
  lowerColumn->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 4, 8, 4);
  auto* hexTitle = new QLabel(candidateText(it::hexView), lower);
  QFont semibold = ui::font(TextStyle::body);
  semibold.setWeight(QFont::DemiBold);
  hexTitle->setFont(semibold);
  variesCaption_ = candidateCaption(candidateText(it::variesCaption), Colour::secondaryLabel, lower);
  variesCaption_->setObjectName(QStringLiteral("variesCaption"));
  variesCaption_->setWordWrap(false);
  header->addWidget(hexTitle);
  header->addStretch(1);
  header->addWidget(variesCaption_);
  lowerColumn->addLayout(header);
  lowerColumn->addWidget(horizontalDivider(lower));
  bytes_ = new QStackedWidget(lower);
  hex_ = new HexView(bytes_);
  hex_->setObjectName(QStringLiteral("candidateHex"));
  noBytes_ = new EmptyState(it::noPayloadSymbol, candidateText(it::noPayloadTitle), QString(), bytes_);
  noBytes_->setObjectName(QStringLiteral("noPayloadBytes"));
  bytes_->addWidget(hex_);
  bytes_->addWidget(noBytes_);
  lowerColumn->addWidget(bytes_, 1);
  split_->addWidget(scroll_);
  split_->addWidget(lower);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);
  split_->setSizes({400, 180});
  stack_->addWidget(split_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(stack_);

  Lab& lab = model_.lab();
  watch(this, {&lab.currentDiscoveryID, &lab.discoverySessions, &lab.discoveryReports, &lab.discoveryCandidate},
        [this] { refresh(); });
  refresh();
}

CandidateInspector::~CandidateInspector() = default;

void CandidateInspector::refresh() {
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const CommandCandidate* candidate =
      session != nullptr ? discovery_pane::inspectedCandidate(lab, session->id, lab.discoveryCandidate()) : nullptr;
  if (candidate == nullptr) {
    // The sheets belong to a shown candidate only; the note is committed as
    // its editor goes.
    setDeciding(std::nullopt);
    setRegistering(false);
    delete note_;
    note_ = nullptr;
    stack_->setCurrentWidget(empty_);
    return;
  }
  // One editor per fingerprint: another candidate commits the previous note
  // (as its editor is destroyed) and starts from its own stored note. The
  // commit saves the session, so both are looked up again after it.
  if (note_ == nullptr || note_->fingerprint() != candidate->fingerprint) {
    const std::string fingerprint = candidate->fingerprint;
    delete note_;
    note_ = nullptr;
    session = discovery_pane::currentSession(lab);
    candidate =
        session != nullptr ? discovery_pane::inspectedCandidate(lab, session->id, lab.discoveryCandidate()) : nullptr;
    if (candidate == nullptr) {
      stack_->setCurrentWidget(empty_);
      return;
    }
    note_ = new CandidateNoteField(lab_, session->id, fingerprint,
                                   qstr(discovery_pane::storedNote(*session, fingerprint)), upper_);
    annotations_->addWidget(note_);
  }
  rebuildUpper();
  refreshBytes();
  stack_->setCurrentWidget(split_);
}

void CandidateInspector::rebuildUpper() {
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const CommandCandidate* c = discovery_pane::inspectedCandidate(lab, session->id, lab.discoveryCandidate());
  const std::weak_ptr<Lab> weakLab = lab_;

  auto* next = new QWidget(upper_);
  auto* column = new QVBoxLayout(next);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // 1. Header.
  auto* header = new QWidget(next);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  auto* id = new PlainLabel(qstr(c->id), header);
  id->setObjectName(QStringLiteral("candidateID"));
  id->setFont(monospacedFont(17, true));
  titleRow->addWidget(id);
  titleRow->addWidget(new StatusBadge(c->status, header));
  titleRow->addStretch(1);
  titleRow->addWidget(new ConfidenceBadge(c->confidence, header));
  headerColumn->addLayout(titleRow);
  auto* shape = new PlainLabel(qstr(c->key.shapeText()), header);
  shape->setObjectName(QStringLiteral("candidateShape"));
  shape->setFont(monospacedFont(TextStyle::body));
  shape->setWordWrap(true);
  setTextColour(shape, c->key.direction == TransferDirection::deviceToHost ? Colour::teal : Colour::orange);
  headerColumn->addWidget(shape);
  auto* related = new PlainLabel(qstr(discovery_pane::headerCaption(*c)), header);
  related->setObjectName(QStringLiteral("candidateRelated"));
  related->setWordWrap(true);
  setTextColour(related, Colour::secondaryLabel);
  headerColumn->addWidget(related);
  headerColumn->addWidget(candidateCaption(candidateText(it::meaningCaption), Colour::tertiaryLabel, header));
  column->addWidget(header);

  // 2. Evidence.
  auto* evidence = new DetailSection(candidateText(it::evidence), next);
  evidence->setObjectName(QStringLiteral("evidenceSection"));
  for (const EvidenceFact& fact : c->evidence.facts) {
    const discovery_pane::FactSymbol symbol = discovery_pane::factSymbol(fact);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* icon = new QLabel(evidence);
    icon->setPixmap(symbolPixmap(symbol.symbol, 14,
                                 colour(symbol.colour == discovery_pane::FactColour::green ? Colour::green
                                                                                           : Colour::orange),
                                 devicePixelRatioF()));
    auto* sentence = new PlainLabel(qstr(discovery_pane::factSentence(fact)), evidence);
    sentence->setWordWrap(true);
    sentence->setFont(ui::font(TextStyle::small));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(sentence, 1);
    evidence->content()->addLayout(row);
  }
  column->addWidget(evidence);

  // 3. Evidence transfers.
  auto* transfers = new DetailSection(candidateText(it::evidenceTransfers), next);
  transfers->setObjectName(QStringLiteral("evidenceTransfers"));
  for (const EvidenceReference& reference : c->references) {
    auto* button = new QPushButton(transfers);
    button->setObjectName(QStringLiteral("evidenceTransfer"));
    button->setFlat(true);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    button->setFont(ui::font(TextStyle::small));
    QString text = qstr(discovery_pane::referenceTitle(reference)) + QStringLiteral("   ") +
                   qstr(discovery_pane::referenceTime(reference));
    if (!reference.note.empty()) text += QStringLiteral("   ") + qstr(reference.note).section(QLatin1Char('\n'), 0, 0);
    button->setText(menuText(text));
    button->setAccessibleName(text);
    button->setIcon(symbolIcon(it::openSymbol, colour(Colour::accent)));
    button->setLayoutDirection(Qt::RightToLeft);
    button->setStyleSheet(QStringLiteral("text-align: left"));
    plainToolTip(button, qstr(discovery_pane::referenceToolTip(reference)));
    connect(button, &QPushButton::clicked, this, [weakLab, reference] {
      if (const auto lab = weakLab.lock()) lab->openTransferInInspector(reference);
    });
    transfers->addWidget(button);
  }
  column->addWidget(transfers);

  // 4. Possible responses.
  if (!c->responses.empty()) {
    auto* responses = new DetailSection(candidateText(it::responses), next);
    responses->setObjectName(QStringLiteral("responsesSection"));
    for (const RequestResponseFinding& finding : c->responses) {
      auto* row = new PlainLabel(qstr(discovery_pane::responseRow(finding)), responses);
      row->setFont(monospacedFont(TextStyle::small));
      row->setWordWrap(true);
      responses->addWidget(row);
    }
    column->addWidget(responses);
  }

  // 5. Verification.
  auto* verification = new DetailSection(candidateText(it::verification), next);
  verification->setObjectName(QStringLiteral("verificationSection"));
  if (!c->decision) {
    verification->addWidget(candidateCaption(candidateText(it::noDecision), Colour::secondaryLabel, verification));
  } else {
    const CandidateDecision& d = *c->decision;
    auto* line = new PlainLabel(candidateText(discovery_pane::statusTitle(d.status)) + QStringLiteral(" · ") +
                                    abbreviatedDateTimeText(d.decidedAt, QLocale()),
                                verification);
    line->setObjectName(QStringLiteral("decisionLine"));
    QFont medium = ui::font(TextStyle::body);
    medium.setWeight(QFont::Medium);
    line->setFont(medium);
    verification->addWidget(line);
    if (d.basis) {
      verification->addWidget(
          candidateCaption(candidateText(discovery_pane::basisTitle(*d.basis)), Colour::secondaryLabel, verification));
    }
    auto* note = new PlainLabel(qstr(d.note), verification);
    note->setObjectName(QStringLiteral("decisionNote"));
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verification->addWidget(note);
    if (!d.reference.empty()) {
      auto* reference = candidateCaption(qstr(d.reference), Colour::secondaryLabel, verification);
      reference->setTextInteractionFlags(Qt::TextSelectableByMouse);
      reference->setFont(monospacedFont(TextStyle::caption));
      verification->addWidget(reference);
    }
  }
  auto* buttons = new QHBoxLayout;
  auto* verify = cid::smallButton(candidateText(it::markVerified), "markVerified", verification);
  auto* reject = cid::smallButton(candidateText(it::reject), "rejectCandidate", verification);
  connect(verify, &QPushButton::clicked, this, [this] { setDeciding(CandidateStatus::manuallyVerified); });
  connect(reject, &QPushButton::clicked, this, [this] { setDeciding(CandidateStatus::rejected); });
  buttons->addWidget(verify);
  buttons->addWidget(reject);
  if (c->decision) {
    auto* clear = cid::smallButton(candidateText(it::clear), "clearDecision", verification);
    const UUID sessionID = session->id;
    const std::string fingerprint = c->fingerprint;
    connect(clear, &QPushButton::clicked, this, [weakLab, sessionID, fingerprint] {
      if (const auto lab = weakLab.lock()) discovery_pane::clearDecision(*lab, sessionID, fingerprint);
    });
    buttons->addWidget(clear);
  }
  buttons->addStretch(1);
  verification->content()->addLayout(buttons);
  auto* save = cid::smallButton(candidateText(it::saveToProfile), "saveToProfile", verification);
  save->setIcon(symbolIcon(it::saveToProfileSymbol));
  plainToolTip(save, candidateText(it::saveToProfileHelp));
  save->setEnabled(discovery_pane::canSaveToProfile(*c));
  connect(save, &QPushButton::clicked, this, [this] { setRegistering(true); });
  auto* saveRow = new QHBoxLayout;
  saveRow->addWidget(save);
  saveRow->addStretch(1);
  verification->content()->addLayout(saveRow);
  column->addWidget(verification);

  auto* upperColumn = static_cast<QVBoxLayout*>(upper_->layout());
  delete upperColumn->replaceWidget(details_, next);
  delete details_;
  details_ = next;
}

void CandidateInspector::refreshBytes() {
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const CommandCandidate* c = discovery_pane::inspectedCandidate(lab, session->id, lab.discoveryCandidate());
  variesCaption_->setVisible(!c->variableOffsets.empty());
  if (c->payload && !c->payload->empty()) {
    HexView::Input input;
    input.bytes = std::make_shared<const Bytes>(*c->payload);
    input.differing = c->variableOffsets;
    std::sort(input.differing.begin(), input.differing.end());
    hex_->setInput(std::move(input));
    bytes_->setCurrentWidget(hex_);
  } else {
    noBytes_->setTexts(candidateText(it::noPayloadTitle), candidateText(discovery_pane::noPayloadMessage(c->key)));
    bytes_->setCurrentWidget(noBytes_);
  }
}

void CandidateInspector::setDeciding(std::optional<CandidateStatus> status) {
  if (decision_ && (!status || decision_->status() != *status)) {
    decision_->close();
    delete decision_.data();
  }
  if (!status || decision_) return;
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const CommandCandidate* c =
      session != nullptr ? discovery_pane::inspectedCandidate(lab, session->id, lab.discoveryCandidate()) : nullptr;
  if (c == nullptr) return;
  decision_ = new DecisionSheet(model_, *session, *c, *status, this);
  decision_->setAttribute(Qt::WA_DeleteOnClose);
  decision_->open();
}

void CandidateInspector::setRegistering(bool registering) {
  if (!registering) {
    if (register_) {
      register_->close();
      delete register_.data();
    }
    return;
  }
  if (register_) return;
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const CommandCandidate* c =
      session != nullptr ? discovery_pane::inspectedCandidate(lab, session->id, lab.discoveryCandidate()) : nullptr;
  if (c == nullptr) return;
  register_ = new RegisterCommandSheet(model_, *session, *c, this);
  register_->setAttribute(Qt::WA_DeleteOnClose);
  register_->open();
}

}  // namespace pollwick::ui
