#include "pollwick/ui_reports/report_pdf_preview.hpp"

#include <map>

#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>

#include "pdf_view_module.hpp"
#include "pollwick/core/program_modules.hpp"

namespace pollwick::ui {

namespace report_pdf_preview_parts {
struct Loaded {
  const PdfViewModule* module = nullptr;
  std::string problem;
};

// Each file is loaded once and kept (Qt Pdf keeps what it registers to the end).
const Loaded& load(const std::string& file) {
  static std::map<std::string, Loaded> loaded;
  const auto found = loaded.find(file);
  if (found != loaded.end()) return found->second;
  Loaded result;
  QLibrary library(QString::fromStdString(file));
  const auto entry = reinterpret_cast<const PdfViewModule* (*)()>(library.resolve("pollwick_pdf_view_module"));
  if (entry == nullptr) {
    result.problem = library.errorString().toStdString();
  } else if (const PdfViewModule* module = entry(); module == nullptr || module->version != PdfViewModule::currentVersion) {
    result.problem = file + " is of another build of the program";
  } else {
    result.module = module;
  }
  return loaded.emplace(file, std::move(result)).first->second;
}
}  // namespace report_pdf_preview_parts

std::string ReportPDFPreview::moduleFile() {
#ifdef POLLWICK_BUILD_FOR_TESTS
  return programModuleFile("pollwick-pdf-view.so", true);
#else
  return programModuleFile("pollwick-pdf-view.so", false);
#endif
}

std::optional<std::string> ReportPDFPreview::moduleProblem(const std::string& file) {
  const auto& loaded = report_pdf_preview_parts::load(file);
  if (loaded.module != nullptr) return std::nullopt;
  return loaded.problem;
}

ReportPDFPreview::ReportPDFPreview(Bytes data, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  const std::string file = moduleFile();
  const auto& loaded = report_pdf_preview_parts::load(file);
  if (loaded.module == nullptr) {
    auto* problem = new QLabel(tr("The report preview could not be loaded: %1").arg(QString::fromStdString(loaded.problem)));
    problem->setObjectName(QStringLiteral("pdfViewProblem"));
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setAlignment(Qt::AlignCenter);
    layout->addWidget(problem);
    return;
  }
  module_ = loaded.module;
  view_ = module_->makeView(this);
  view_->setObjectName(QStringLiteral("pdfView"));
  view_->setAccessibleName(tr("Report preview"));
  view_->setBackgroundRole(QPalette::Dark);
  layout->addWidget(view_);
  setData(std::move(data));
}

void ReportPDFPreview::setData(Bytes data) {
  if (view_ == nullptr) return;
  if (shown_ && *shown_ == data) return;
  shown_ = std::move(data);
  // A new document for new bytes; the old one goes once the view has let
  // go of it.
  QObject* document = module_->showDocument(view_, reinterpret_cast<const char*>(shown_->data()),
                                          static_cast<qsizetype>(shown_->size()), this);
  if (document_) document_->deleteLater();
  document_ = document;
}

}  // namespace pollwick::ui
