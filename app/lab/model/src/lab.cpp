#include "pollwick/app_lab/lab.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_engine/discovery_engine.hpp"
#include "pollwick/core/missing_file.hpp"
#include "pollwick/core/trash.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"

namespace pollwick {
namespace {

constexpr std::string_view storeLargeInboundPayloadsKey = "storeLargeInboundPayloads";
constexpr std::string_view biometricDevicesKey = "biometricDevices";
constexpr std::string_view notBiometricDevicesKey = "notBiometricDevices";

template <class Session>
const Session* findSession(const std::vector<Session>& list, const UUID& id) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const Session& s) { return s.id == id; });
  return found == list.end() ? nullptr : &*found;
}

std::set<std::string> textSet(const Settings& settings, std::string_view key) {
  const auto texts = settings.texts(key).value_or(std::vector<std::string>{});
  return std::set<std::string>(texts.begin(), texts.end());
}

std::string_view bytesAsText(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string lab_internal::captureFileName(const UUID& id) {
  return id.text() + "." + std::string(CaptureDocument::fileExtension);
}

std::string lab_internal::failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FileSystemFailure& f) {
    if (f.error.sizeLimit || f.error.notRegularFile) return f.error.message();
    return f.error.reason() + ".";
  } catch (const json::JSONFailure& f) {
    return f.error.message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

void lab_internal::rememberDigest(FileDigests& digests, const std::filesystem::path& file) {
  try {
    (void)digests.digestAfterWrite(file);
  } catch (const std::exception&) {
    // The report reads the file itself, and says when it can't.
  }
}

const std::shared_ptr<const CaptureDocument>* lab_internal::findCapture(
    const std::vector<std::shared_ptr<const CaptureDocument>>& list, const UUID& id) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d->id == id; });
  return found == list.end() ? nullptr : &*found;
}

const DiscoverySession* lab_internal::findDiscoverySession(const std::vector<DiscoverySession>& list, const UUID& id) {
  return findSession(list, id);
}

const DirectAnalysisSession* lab_internal::findDirectSession(const std::vector<DirectAnalysisSession>& list,
                                                             const UUID& id) {
  return findSession(list, id);
}

std::shared_ptr<Lab> Lab::create(std::shared_ptr<CapturePipeline> pipeline, LabEnvironment environment) {
  std::shared_ptr<Lab> lab(new Lab(std::move(pipeline), std::move(environment)));
  lab->watchSettings();
  lab->load();
  return lab;
}

Lab::Lab(std::shared_ptr<CapturePipeline> pipeline, LabEnvironment environment)
    : pipeline_(std::move(pipeline)),
      environment_(std::move(environment)),
      live_(liveCapacity),
      builtInProfiles_(BuiltInProfiles::all()) {
  if (!environment_.worker) environment_.worker = SerialExecutor::create();
  if (!environment_.analyze) environment_.analyze = &DiscoveryEngine::analyze;
  if (!environment_.readCaptureFile) environment_.readCaptureFile = &CaptureImportService::importFileNow;
  // Another profile shown: the draft of the one shown before goes.
  shownProfileWatch_ = shownProfileID.observe([this](const std::optional<UUID>& id) {
    if (profileDraft_ && id != profileDraft_->original().id) profileDraft_.reset();
  });
}

// A test run under way is stopped and the files queued for writing are
// written before the Lab goes; its analysis and import are stopped and
// joined by their tasks.
Lab::~Lab() {
  if (draining_) pipeline_->setArrivalHandler({});
  stopTestRuns();
  writeHeldSequences();
  waitForWrites();
}

// The construction steps whose types have landed, in their order: the
// settings, the native probe, the pipeline (already kept), the extension
// registry, the profiles, the sequences, the stored runs and history, the
// runner, the saved captures (newest first, equal dates in listing order),
// the extensions' reload, the discovery sessions, the direct-analysis
// sessions and the transfer notes.
void Lab::load() {
  // Before anything here writes again.
  if (auto line = removeAbandonedTemporaryFiles(keptFileFolders())) startNotes_.push_back(std::move(*line));
  if (environment_.settings) {
    storeLargeInboundPayloads_.set(environment_.settings->boolean(storeLargeInboundPayloadsKey).value_or(false));
    biometricDevices.set(textSet(*environment_.settings, biometricDevicesKey));
    notBiometricDevices.set(textSet(*environment_.settings, notBiometricDevicesKey));
  }
  nativeProbe_ = NativeCaptureProbe::evaluate(environment_.nativeCaptureFacts ? environment_.nativeCaptureFacts()
                                                                            : NativeCaptureProbe::gather());
  makeExtensionRegistry();

  profiles.set(loadAtStart<DeviceProfile>(
      "Profiles", DeviceProfile::fileExtension,
      [](const std::filesystem::path& file) { return DeviceProfile::decode(readFileLimited(file, maxDocumentBytes)); },
      {"profile", "profiles"}));
  loadSequencesAndRuns();

  // Read as they stream in, whatever their size: the transfer limit bounds
  // what a capture holds in memory.
  auto captures = loadAtStart<SavedCapture>(
      "Captures", CaptureDocument::fileExtension,
      [](const std::filesystem::path& file) -> SavedCapture {
        return std::make_shared<const CaptureDocument>(CaptureDocument::load(file));
      },
      {"capture", "captures"});
  std::stable_sort(captures.begin(), captures.end(),
                   [](const SavedCapture& a, const SavedCapture& b) { return a->createdAt > b->createdAt; });
  for (const SavedCapture& capture : captures) wholeOnDisk_.insert(capture->id);
  sessions.set(std::move(captures));
  reloadExtensionsAtStart();
  loadDiscoverySessions();
  loadDirectSessions();

  // Annotations/transfer-notes.json: a JSON object of texts. A missing file
  // gives no notes; one that cannot be read or decoded gives none either,
  // and is remembered so that it is moved aside before it is replaced.
  const std::filesystem::path notesFile = storageFolder("Annotations") / "transfer-notes.json";
  try {
    if (const auto bytes = readFileLimitedIfPresent(notesFile, maxDocumentBytes)) {
      transferNotes.set(decodeTransferNotes(bytesAsText(*bytes)));
    }
  } catch (const FileSystemFailure& failure) {
    transferNotesUnreadable_ = !isMissingFile(failure.error);
  } catch (const json::JSONFailure&) {
    transferNotesUnreadable_ = true;
  }
}

std::map<std::string, std::string> Lab::decodeTransferNotes(std::string_view text) {
  const json::Value value = json::parse(text);
  const json::In in(value);
  if (!in.isObject()) in.typeMismatch("an object");
  std::map<std::string, std::string> notes;
  for (const std::string& key : in.keys()) notes.emplace(key, in[key].string());
  return notes;
}

void Lab::saveTransferNotes() {
  const std::filesystem::path file = storageFolder("Annotations") / "transfer-notes.json";
  // The notes as they are when the write runs (a retry writes the newest).
  (void)writeUserFile(file, "the transfer notes", [weak = weak_from_this(), file] {
    const auto lab = weak.lock();
    if (!lab) return;
    // A file that couldn't be read stays where it is until it is moved
    // aside; a failed move keeps it and saves nothing.
    if (const auto aside = moveAsideBeforeWrite(file, lab->transferNotesUnreadable_, lab->environment_.now())) {
      lab->console(ConsoleEntry::Level::warning,
                   fmt::format("The transfer notes file couldn't be read, so it was kept as {} and a new one was "
                               "started.",
                               aside->filename().string()));
    }
    json::Value object = json::Value::object();
    for (const auto& [key, note] : lab->transferNotes()) object[key] = note;
    writeFileAtomically(file, json::write(object, json::WriteOptions{.pretty = false}));
  });
}

void Lab::setApp(std::weak_ptr<LabOwner> app) {
  app_ = std::move(app);
  if (!app_.lock()) return;
  for (const std::string& note : std::exchange(startNotes_, {})) console(ConsoleEntry::Level::info, note);
  for (const std::string& warning : std::exchange(startWarnings_, {})) console(ConsoleEntry::Level::warning, warning);
}

std::vector<std::filesystem::path> Lab::keptFileFolders() const {
  const std::filesystem::path data = xdg::applicationDataFolder();
  std::vector<std::filesystem::path> folders{data};
  for (const std::string_view name : storageFolderNames) folders.push_back(data / name);
  if (environment_.settings) {
    const std::filesystem::path settingsFolder = environment_.settings->file().parent_path();
    if (std::find(folders.begin(), folders.end(), settingsFolder) == folders.end()) folders.push_back(settingsFolder);
  }
  return folders;
}

std::optional<std::string> Lab::removeAbandonedTemporaryFiles(const std::vector<std::filesystem::path>& folders) {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> where;
  for (const std::filesystem::path& folder : folders) {
    const TemporaryFileSweep sweep = pollwick::removeAbandonedTemporaryFiles(folder);
    if (sweep.removed.empty()) continue;
    count += sweep.removed.size();
    bytes += sweep.byteCount;
    where.push_back(validUTF8(folder.string()));
  }
  if (count == 0) return std::nullopt;
  return fmt::format("Removed {} that interrupted saves left in {}, freeing {}.",
                     countedText(static_cast<std::int64_t>(count), "temporary file", "temporary files"),
                     fmt::join(where, ", "),
                     decimalByteCountText(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX))));
}

std::string Lab::unreadableFilesWarning(std::size_t count, std::pair<std::string_view, std::string_view> noun,
                                        const std::filesystem::path& folder) {
  if (count == 1) {
    return fmt::format("1 {} couldn't be read and was left out; the file stays in {}.", noun.first, folder.string());
  }
  return fmt::format("{} {} couldn't be read and were left out; the files stay in {}.", count, noun.second,
                     folder.string());
}

std::optional<std::string> Lab::shownRow(const std::string& list) const {
  const auto found = shownRows().find(list);
  if (found == shownRows().end()) return std::nullopt;
  return found->second;
}

void Lab::keepShownRow(const std::string& list, std::string row) {
  if (shownRow(list).value_or(std::string()) == row) return;
  shownRows.update([&](std::map<std::string, std::string>& rows) {
    if (row.empty()) {
      rows.erase(list);
    } else {
      rows.insert_or_assign(list, std::move(row));
    }
  });
}

void Lab::console(ConsoleEntry::Level level, std::string_view message) {
  if (auto owner = app_.lock()) owner->appendConsole(level, message);
}

void Lab::setStoreLargeInboundPayloads(bool value) {
  storeLargeInboundPayloads_.set(value);
  if (environment_.settings) environment_.settings->setBoolean(storeLargeInboundPayloadsKey, value);
}

// ---- The drain ----

// Hands an arrival in the pipeline (any thread) to the main thread, one post
// at a time.
struct Lab::ArrivalPoster {
  std::shared_ptr<Executor> main;
  std::weak_ptr<Lab> lab;
  std::atomic<bool> posted{false};

  void poke(const std::shared_ptr<ArrivalPoster>& self) {
    if (posted.exchange(true)) return;
    const bool taken = main->post([self] {
      self->posted = false;
      if (auto l = self->lab.lock()) l->wakeDrain();
    });
    if (!taken) posted = false;
  }
};

void Lab::startDraining() {
  if (draining_ || drainCancelled_) return;
  draining_ = true;
  auto poster = std::make_shared<ArrivalPoster>();
  poster->main = environment_.main;
  poster->lab = weak_from_this();
  pipeline_->setArrivalHandler([poster] { poster->poke(poster); });
  for (const ChangeSource* sources : {static_cast<const ChangeSource*>(&hid), static_cast<const ChangeSource*>(&interfaces)}) {
    sourceWatch_.push_back(sources->connectChange([this] { wakeDrain(); }));
  }
  wakeDrain();
}

void Lab::cancelDraining() {
  drainCancelled_ = true;
  pipeline_->setArrivalHandler({});
  sourceWatch_.clear();
  if (!armed_) draining_ = false;
}

bool Lab::drainHasWork() const { return activeSourceCount() > 0 || pipeline_->hasPending(); }

void Lab::wakeDrain() {
  if (!draining_ || drainCancelled_ || armed_ || !drainHasWork()) return;
  scheduleDrainStep();
}

void Lab::scheduleDrainStep() {
  // The next deadline is taken after the previous step, so a slow step
  // lengthens the period instead of being caught up.
  armed_ = environment_.main->postAfter(drainInterval, [weak = weak_from_this()] {
    auto lab = weak.lock();
    if (!lab) return;
    lab->armed_ = false;
    lab->drainPipeline();
    if (lab->drainCancelled_) {
      lab->draining_ = false;
    } else if (lab->drainHasWork()) {
      lab->scheduleDrainStep();
    }
    // Otherwise asleep: an arrival in the pipeline or a source starting
    // wakes it.
  });
  // An executor that runs no more tasks (the application quitting) ends the loop.
  if (!armed_) draining_ = false;
}

void Lab::drainPipeline() {
  pipeline_->drain(false, drained_);
  if (drained_.events.empty() && drained_.drops.empty()) return;
  const auto batch = static_cast<std::int64_t>(drained_.events.size());
  std::int64_t dropped = 0;
  for (const DropRecord& drop : drained_.drops) dropped += drop.count;
  live_.append(drained_);
  liveRevision.set(live_.revision());
  publishToRemoteLab(batch, dropped);
}

// The batch's transfers as the store now holds them (numbered), copied as
// pointers only while the Remote Lab has a capture reader.
void Lab::publishToRemoteLab(std::int64_t batch, std::int64_t dropped) {
  const auto owner = app();
  if (!owner || !owner->remoteCaptureWanted()) return;
  const std::int64_t count = live_.count();
  const std::int64_t taken = std::min(batch, count);
  std::vector<TransferPointer> events;
  events.reserve(static_cast<std::size_t>(taken));
  for (std::int64_t position = count - taken; position < count; ++position) events.push_back(live_.pointer(position));
  owner->publishRemoteCapture(std::move(events), dropped);
}

void Lab::addMarker(std::string label, std::string note) {
  const std::string line = fmt::format("Marker {}.", label);
  live_.addMarker(CaptureMarker{UUID::random(), pipeline_->clock().now(), std::move(label), std::move(note)});
  liveRevision.set(live_.revision());
  console(ConsoleEntry::Level::info, line);
}

void Lab::clearLiveCapture() {
  live_.reset();
  liveRevision.set(live_.revision());
  selectedEventID.set(std::nullopt);
}

// ---- Saved captures ----

Lab::SavedCapture Lab::saveLiveCapture(std::string name, CaptureDocument::Role role) {
  if (live_.totalCount() == 0 && live_.droppedCount() == 0 && live_.markers().empty()) return nullptr;
  auto document = std::make_shared<const CaptureDocument>(
      CaptureDocument::snapshot(live_, name, role, generatorText(), payloadNotes(), std::nullopt, environment_.now()));
  const auto events = document->events.size();
  // Said once the file is written; a failure is said by the write's path,
  // "Couldn't save capture <name>: <reason>".
  storeCapture(document, true, [weak = weak_from_this(), name, events](std::optional<std::string> failure) {
    const auto lab = weak.lock();
    if (!lab || failure) return;
    lab->console(ConsoleEntry::Level::info,
                 fmt::format("Saved capture {} ({}).", name,
                             countedText(static_cast<std::int64_t>(events), "event", "events")));
  }, "capture " + visibleText(name));
  return document;
}

// "Payloads withheld for <VID:PID> (<reason>)." for each listed device whose
// payloads are withheld now, in list order.
std::vector<std::string> Lab::payloadNotes() const {
  std::vector<std::string> notes;
  const auto owner = app();
  if (!owner) return notes;
  for (const USBDevice& device : owner->connectedDevices()) {
    if (const auto reason = payloadWithheldReason(device)) {
      notes.push_back(fmt::format("Payloads withheld for {} ({}).", device.vidPidText(), *reason));
    }
  }
  return notes;
}

void Lab::storeCapture(SavedCapture document, bool persist, Written written, std::string what) {
  const UUID id = document->id;
  sessions.update([&](std::vector<SavedCapture>& list) {
    std::erase_if(list, [&](const SavedCapture& d) { return d->id == id; });
    list.insert(list.begin(), document);
  });
  viewStores.update([&](auto& stores) { stores.erase(id); });
  if (!persist) {
    wholeOnDisk_.erase(id);
    return;
  }
  wholeOnDisk_.insert(id);
  if (what.empty()) what = "capture " + visibleText(document->name);
  const std::filesystem::path file = storageFolder("Captures") / lab_internal::captureFileName(id);
  // This copy is newer than a kept failed write of the file.
  (void)takeUnsavedWrites({file});
  queueFileWork([document = std::move(document), file, main = environment_.main, weak = weak_from_this(),
                 written = std::move(written), what = std::move(what), fault = environment_.fileFault,
                 digests = reports.savedCaptureDigests]() mutable {
    const std::optional<std::string> failure = runUserWrite(fault, file, [&] { document->save(file); });
    if (!failure) lab_internal::rememberDigest(*digests, file);
    (void)main->post([weak, file, what = std::move(what), document = std::move(document), failure,
                      written = std::move(written)]() mutable {
      if (const auto lab = weak.lock()) {
        lab->captureWriteEnded(file, std::move(what), std::move(document), failure, written);
      } else if (written) {
        written(failure);
      }
    });
  });
}

void Lab::captureWriteEnded(const std::filesystem::path& file, std::string what, SavedCapture written,
                            const std::optional<std::string>& failure, const Written& done) {
  userWriteEnded(file, std::move(what), failure, [written = std::move(written), file] { written->save(file); });
  if (done) done(failure);
}

void Lab::deleteCapture(const UUID& requested) {
  const UUID id = requested;  // a copy: the list it may come from changes below
  const SavedCapture* found = lab_internal::findCapture(sessions(), id);
  const SavedCapture removed = found != nullptr ? *found : nullptr;
  const bool whole = wholeOnDisk_.contains(id);
  sessions.update([&](std::vector<SavedCapture>& list) {
    std::erase_if(list, [&](const SavedCapture& d) { return d->id == id; });
  });
  viewStores.update([&](auto& stores) { stores.erase(id); });
  wholeOnDisk_.erase(id);
  if (monitorSessionID() == id) monitorSessionID.set(std::nullopt);
  const std::string name = lab_internal::captureFileName(id);
  const std::filesystem::path file = storageFolder("Captures") / name;
  // A kept failed write of it would bring it back: it waits for the move.
  auto taken = std::make_shared<std::map<std::filesystem::path, UnsavedWrite>>(takeUnsavedWrites({file}));
  queueFileWork([name, file, fault = environment_.fileFault, main = environment_.main, weak = weak_from_this(),
                 removed, whole, taken] {
    const std::optional<std::string> failure = trashFile("Captures", name, fault);
    (void)main->post([weak, removed, whole, failure, file, taken] {
      const auto lab = weak.lock();
      if (!lab) return;
      // The file stays: so does the capture in the list.
      lab->userDeleteEnded({file}, removed ? "capture " + visibleText(removed->name) : std::string(), failure,
                           std::move(*taken), [&] {
                             if (!removed || lab_internal::findCapture(lab->sessions(), removed->id) != nullptr) return;
                             lab->sessions.update(
                                 [&](std::vector<SavedCapture>& list) { list.insert(list.begin(), removed); });
                             if (whole) lab->wholeOnDisk_.insert(removed->id);
                           });
    });
  });
}

CaptureStore& Lab::monitorStore() { return store(monitorSessionID()); }

bool Lab::queueFileWork(std::function<void()> work) {
  // A worker that has stopped (the program quitting) takes nothing more;
  // the file is then left as it was, as after a failed write. The end is
  // posted after whatever the work posted, so it is counted off once the
  // work's outcome has been handled.
  const bool taken =
      environment_.worker->post([work = std::move(work), main = environment_.main, weak = weak_from_this()] {
        work();
        (void)main->post([weak] {
          if (const auto lab = weak.lock()) lab->fileWorkEnded();
        });
      });
  if (taken) queuedWrites.set(queuedWrites() + 1);
  return taken;
}

void Lab::fileWorkEnded() {
  queuedWrites.set(std::max<std::int64_t>(queuedWrites() - 1, 0));
  if (queuedWrites() > 0) return;
  for (const Done& done : std::exchange(settledWaits_, {})) {
    if (done) done();
  }
}

void Lab::whenWritesSettled(Done done) {
  if (queuedWrites() == 0) {
    if (done) done();
    return;
  }
  settledWaits_.push_back(std::move(done));
}

void Lab::queueFileWrite(std::function<std::optional<std::string>()> write, Written written) {
  queueFileWork([write = std::move(write), written = std::move(written), main = environment_.main] {
    std::optional<std::string> failure;
    try {
      failure = write();
    } catch (...) {
      failure = lab_internal::failureText(std::current_exception());
    }
    if (written) (void)main->post([written, failure = std::move(failure)] { written(failure); });
  });
}

void Lab::waitForWrites() const {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!environment_.worker->post([done] { done->set_value(); })) return;
  finished.wait();
}

// ---- The workspace folder ----

std::filesystem::path Lab::storageFolder(std::string_view name) {
  const std::filesystem::path folder = xdg::applicationDataFolder() / name;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::vector<std::filesystem::path> Lab::savedFilePaths(std::string_view name, std::string_view extension) {
  std::vector<std::filesystem::path> out;
  const std::string wanted = "." + std::string(extension);
  std::error_code error;
  std::filesystem::directory_iterator entries(storageFolder(name), error);
  if (error) return out;
  for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries); entry.increment(error)) {
    if (error) return {};
    if (entry->path().extension() == wanted) out.push_back(entry->path());
  }
  return out;
}

std::optional<std::string> Lab::trashFile(std::string_view folder, std::string_view name, const FileFault& fault) {
  const std::filesystem::path file = storageFolder(folder) / name;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  // Nothing to move (never written, or gone meanwhile): the delete holds.
  // Any other reason it can't be looked at (a permission, an I/O error, a
  // link loop on the way) leaves the file where it is, and says why.
  if (error && error.value() != ENOENT && error.value() != ENOTDIR) {
    const FileSystemError looked{.operation = "move to the Trash", .path = file.string(), .code = error.value()};
    return lab_internal::failureText(std::make_exception_ptr(FileSystemFailure(looked)));
  }
  if (!std::filesystem::exists(status)) return std::nullopt;
  try {
    if (fault) {
      if (const std::optional<int> code = fault(file)) {
        throw FileSystemFailure(
            FileSystemError{.operation = "move to the Trash", .path = file.string(), .code = *code});
      }
    }
    moveToTrash(file, xdg::homeTrash());
  } catch (...) {
    return lab_internal::failureText(std::current_exception());
  }
  return std::nullopt;
}

bool Lab::trashUserFile(std::string_view folder, std::string_view name, std::string_view what) {
  const std::filesystem::path file = storageFolder(folder) / name;
  auto taken = takeUnsavedWrites({file});
  const std::optional<std::string> failure = trashFile(folder, name, environment_.fileFault);
  userDeleteEnded({file}, what, failure, std::move(taken), {});
  return !failure;
}

}  // namespace pollwick
