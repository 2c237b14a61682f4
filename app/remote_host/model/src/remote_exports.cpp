// The file catalogue and the export of one file for download. The catalogue
// is built on the main thread in one turn, except the project library: it is
// listed on the host's serial worker, which then answers, and the main
// thread takes the listing as the controller's library. An export looks its
// object up on the main thread and takes what it needs (a saved capture's
// shared, immutable events; copies of the small documents; the paths); the
// encoding, the writing, the library's listing or the project's
// verification run on the serial worker, which also gives the answer: the
// server hashes the files on the thread that answers, which must not be the
// main thread.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/remote_files.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/app_remote_host/remote_test_runs.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/failure_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/projects/research_project.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

using Answer = RemoteLabAnswer<ExportedFile>;

Answer failed(std::string_view message) { return RemoteLabError(std::string(message)); }

// The library folder, or none (which lists nothing) when it can't be had.
std::filesystem::path libraryFolderOf(const ResearchProjects& research) {
  try {
    return research.libraryFolder();
  } catch (...) {
    return {};
  }
}

// Writes one file into a new export folder. `write` puts the file at the
// path it is given; a JSONFailure from it means the document has no JSON
// form (nothing stays on disk), any other failure that it could not be
// written. The folder is made only here, right before the write.
Answer writeOne(const std::filesystem::path& folder, ExportedFile file, const std::string& itemName,
                const std::function<void(const std::filesystem::path&)>& write) {
  const std::filesystem::path target = folder / itemName;
  const auto removeFolder = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  try {
    std::filesystem::create_directories(folder);
    write(target);
  } catch (const json::JSONFailure&) {
    removeFolder();
    return failed(remote_host::couldNotEncodeText);
  } catch (...) {
    removeFolder();
    return failed(std::string(remote_host::couldNotWriteCopyPrefix) + failureText(std::current_exception()));
  }
  file.items = {ExportedFile::Item{itemName, target}};
  file.temporaryDirectory = folder;
  return file;
}

// Encodes first (a failure leaves nothing on disk), then writes the bytes.
template <class Encode>
Answer encodeAndWrite(const std::filesystem::path& folder, ExportedFile file, const std::string& itemName,
                      Encode encode) {
  std::shared_ptr<const std::string> text;
  try {
    auto encoded = encode();
    text = std::make_shared<const std::string>(encoded.begin(), encoded.end());
  } catch (...) {
    return failed(remote_host::couldNotEncodeText);
  }
  return writeOne(folder, std::move(file), itemName,
                  [&](const std::filesystem::path& target) { writeFileAtomically(target, std::string_view(*text)); });
}

ExportedFile exported(RemoteFileKind kind, std::string name, std::string note = {}) {
  ExportedFile file;
  file.kind = kind;
  file.name = std::move(name);
  file.note = std::move(note);
  return file;
}

remote_host::BiometricIdentities biometricIdentities(const Lab& lab) {
  remote_host::BiometricIdentities out;
  out.marked = lab.biometricDevices();
  const auto add = [&](const DeviceProfile& p) {
    if (p.safety.isBiometricDevice) out.profiles.insert({p.vendorID, p.productID});
  };
  for (const DeviceProfile& p : lab.profiles()) add(p);
  for (const DeviceProfile* p : lab.extensionProfiles()) add(*p);
  for (const DeviceProfile& p : lab.builtInProfiles()) add(p);
  return out;
}

template <class List, class Key>
auto findByID(const List& list, const std::string& key, Key id) -> decltype(&*list.begin()) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& item) { return id(item).text() == key; });
  return found == list.end() ? nullptr : &*found;
}

// A folder itself, not a link to one.
bool isRealFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory && !error;
}

// The project's files as they are, read beneath its folder: the manifest
// first, then every item the manifest lists. Nothing is copied.
Answer projectFiles(const std::filesystem::path& folder, const ProjectEnvironment& environment) {
  ProjectVerification verification;
  try {
    verification = ResearchProject::verifyPackage(folder, environment);
  } catch (...) {
    return failed(std::string(remote_host::couldNotReadProjectPrefix) + failureText(std::current_exception()));
  }
  const auto problems = static_cast<std::size_t>(
      std::count_if(verification.issues.begin(), verification.issues.end(),
                    [](const ProjectIntegrityIssue& issue) { return !issue.isUntrackedFile(); }));
  if (problems > 0) return failed(remote_host::damagedProjectText(problems));
  ResearchProjectManifest manifest;
  try {
    const ProjectFolder package = ProjectFolder::open(folder, environment.files());
    manifest = ResearchProjectManifest::decode(
        package.read(ResearchProject::manifestFileName, ResearchProject::maxManifestBytes));
  } catch (...) {
    return failed(std::string(remote_host::couldNotReadProjectPrefix) + failureText(std::current_exception()));
  }
  ExportedFile file = exported(RemoteFileKind::project, manifest.title, countedText(static_cast<std::int64_t>(manifest.items.size()), "item", "items"));
  file.items.push_back({std::string(ResearchProject::manifestFileName), folder / ResearchProject::manifestFileName});
  for (const ResearchProjectItem& item : manifest.items) {
    if (!TransferPath::isSafe(item.path)) return failed(remote_host::unsafeProjectPathText(item.path));
    try {
      file.items.push_back({item.path, TransferPath::resolve(item.path, folder)});
    } catch (...) {
      return failed(remote_host::unsafeProjectPathText(item.path));
    }
  }
  return file;
}

}  // namespace

void RemoteLabModel::remoteFiles(std::set<RemoteFileKind> kinds, const RemoteRequester& requester,
                                 RemoteLabCompletion<std::vector<RemoteFileEntry>> done) {
  const auto application = app_.lock();
  if (!application) return done({});
  const Lab& lab = application->lab();
  const bool shared = requester.payloadsShared;
  std::vector<RemoteFileEntry> out;
  // Where the projects go, when they are asked for.
  std::optional<std::size_t> projectsAt;
  for (const RemoteFileKind kind : remote_host::offeredFileKinds()) {
    if (!kinds.contains(kind)) continue;
    switch (kind) {
      case RemoteFileKind::capture:
        for (const Lab::SavedCapture& capture : lab.sessions()) {
          if (capture) out.push_back(remote_host::captureEntry(*capture, shared));
        }
        break;
      case RemoteFileKind::profile:
        for (const DeviceProfile& profile : lab.profiles()) out.push_back(remote_host::profileEntry(profile));
        break;
      case RemoteFileKind::discoverySession:
        for (const DiscoverySession& session : lab.discoverySessions()) out.push_back(remote_host::discoveryEntry(session));
        break;
      case RemoteFileKind::directSession:
        for (const DirectAnalysisSession& session : lab.directSessions()) out.push_back(remote_host::directEntry(session));
        break;
      case RemoteFileKind::project:
        projectsAt = out.size();
        break;
      case RemoteFileKind::captureStatus: {
        const Date now = environment_.now();
        for (const USBDevice& device : application->devices()) {
          if (remote_host::offersCaptureStatus(device)) out.push_back(remote_host::captureStatusEntry(device, now));
        }
        break;
      }
      case RemoteFileKind::testResult:
        for (const StoredTestRun& run : lab.runs()) {
          if (run.sequence) out.push_back(remote_host::resultEntry(run.result));
        }
        break;
      default:
        break;
    }
  }
  if (!projectsAt) return done(std::move(out));
  ResearchProjects& research = application->research();
  (void)environment_.worker->post([out = std::move(out), at = *projectsAt, shared, folder = libraryFolderOf(research),
                                   environment = research.projectEnvironment(), main = environment_.main,
                                   app = app_, done = std::move(done)]() mutable {
    std::vector<ProjectListing> listings = ResearchProjects::listLibrary(folder, environment);
    std::vector<RemoteFileEntry> projects;
    for (const ProjectListing& listing : listings) projects.push_back(remote_host::projectEntry(listing, shared));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), projects.begin(), projects.end());
    (void)main->post([app, listings = std::move(listings)]() mutable {
      if (const auto application = app.lock()) application->research().library.set(std::move(listings));
    });
    done(std::move(out));
  });
}

void RemoteLabModel::exportFile(const std::string& fileID, const RemoteRequester& requester,
                                RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) {
  std::function<Answer()> work = prepareExport(fileID, requester);
  // Answered on the worker, also a refusal: the server sets the download up
  // on the thread that answers. A worker that takes nothing more (the
  // program is quitting) leaves the hop's answer.
  (void)environment_.worker->post([work = std::move(work), done = std::move(done)] { done(work()); });
}

std::function<RemoteLabAnswer<ExportedFile>()> RemoteLabModel::prepareExport(const std::string& fileID,
                                                                          const RemoteRequester& requester) {
  const auto refuse = [](std::string_view message) {
    return [answer = failed(message)] { return answer; };
  };
  const auto application = app_.lock();
  if (!application) return refuse(remote_host::remoteLabOffText);
  const auto parts = remote_host::parseFileID(fileID);
  if (!parts) return refuse(remote_host::unknownFileText);
  const std::string& key = parts->key;
  const std::filesystem::path folder = exportFolder() / UUID::random().text();
  const bool shared = requester.payloadsShared;
  const Lab& lab = application->lab();

  switch (parts->kind) {
    case RemoteFileKind::capture: {
      const auto* found = findByID(lab.sessions(), key, [](const Lab::SavedCapture& c) { return c ? c->id : UUID(); });
      if (!found || !*found) return refuse(remote_host::captureGoneText);
      const Lab::SavedCapture capture = *found;
      console(ConsoleEntry::Level::info, remote_host::captureDownloadLine(requester.name, capture->name));
      return [capture, shared, biometric = biometricIdentities(lab), folder] {
        remote_host::OutgoingCapture out = remote_host::outgoingCapture(*capture, shared, biometric);
        const std::string itemName = capture->id.text() + ".pollwickcapture";
        ExportedFile file = exported(RemoteFileKind::capture, capture->name,
                                     out.withheld ? std::string(remote_host::payloadsWithheldNote) : std::string());
        return writeOne(folder, std::move(file), itemName,
                        [&](const std::filesystem::path& target) { out.document.save(target); });
      };
    }
    case RemoteFileKind::profile: {
      const auto* found = findByID(lab.profiles(), key, [](const DeviceProfile& p) { return p.id; });
      if (!found) return refuse(remote_host::profileGoneText);
      return [profile = *found, folder] {
        return encodeAndWrite(folder, exported(RemoteFileKind::profile, profile.name),
                              profile.id.text() + ".pollwickprofile", [&] { return profile.encoded(); });
      };
    }
    case RemoteFileKind::discoverySession: {
      const auto* found = findByID(lab.discoverySessions(), key, [](const DiscoverySession& s) { return s.id; });
      if (!found) return refuse(remote_host::sessionGoneText);
      return [session = *found, folder] {
        return encodeAndWrite(folder, exported(RemoteFileKind::discoverySession, session.name),
                              session.id.text() + ".pollwickdiscovery", [&] { return session.encoded(); });
      };
    }
    case RemoteFileKind::directSession: {
      const auto* found = findByID(lab.directSessions(), key, [](const DirectAnalysisSession& s) { return s.id; });
      if (!found) return refuse(remote_host::sessionGoneText);
      std::optional<std::string_view> reason;
      if (found->isBiometricDevice) {
        reason = remote_host::biometricReason;
      } else if (const auto device = lab.directTargetDevice(*found); device && lab.isBiometric(*device)) {
        reason = remote_host::biometricReason;
      } else if (!shared) {
        reason = remote_host::notSharedReason;
      }
      return [session = *found, reason, folder] {
        const DirectAnalysisSession sent = reason ? remote_host::withholdSessionPayloads(session, *reason) : session;
        return encodeAndWrite(folder, exported(RemoteFileKind::directSession, sent.name),
                              sent.id.text() + ".pollwickdirect", [&] { return sent.encoded(); });
      };
    }
    case RemoteFileKind::captureStatus: {
      const auto registryID = remote_host::registryIDFromKey(key);
      const auto device = registryID ? application->deviceWithRegistryID(*registryID) : std::nullopt;
      if (!device) return refuse(remote_host::deviceGoneText);
      // Served only as the catalogue lists it now: hubs have none.
      if (!remote_host::offersCaptureStatus(*device)) return refuse(remote_host::unknownFileText);
      const DeviceCaptureDiagnosis diagnosis = CaptureDiagnostics::diagnose(*device, lab.captureStatus(*device));
      return [text = remote_host::captureStatusMarkdown(*device, diagnosis, environment_.now()),
              name = remote_host::captureStatusTitle(*device), itemName = remote_host::captureStatusFileName(*device),
              folder] {
        return encodeAndWrite(folder, exported(RemoteFileKind::captureStatus, name), itemName, [&] { return text; });
      };
    }
    case RemoteFileKind::testResult: {
      const auto* found = findByID(lab.runs(), key, [](const StoredTestRun& r) { return r.result.id; });
      if (!found || !found->sequence) return refuse(remote_host::resultGoneText);
      const bool withhold = remote_host::withholdsStoredResponses(lab, *found, shared);
      return [file = TestResultFile::make(found->generator, *found->sequence, found->result), withhold, folder] {
        const TestResultFile sent = withhold ? remote_host::withholdDeviceResponses(file) : file;
        return encodeAndWrite(
            folder,
            exported(RemoteFileKind::testResult, sent.result.sequenceName,
                     withhold ? std::string(remote_host::responsesWithheldNote) : std::string()),
            "result-" + sent.result.id.text() + ".json", [&] { return sent.encoded(); });
      };
    }
    case RemoteFileKind::project: {
      if (!shared) return refuse(remote_host::projectsNeedPayloadsText);
      ResearchProjects& research = application->research();
      return [key, folder = libraryFolderOf(research), environment = research.projectEnvironment(),
              main = environment_.main, app = app_, model = weak_from_this(), client = requester.name] {
        std::vector<ProjectListing> library = ResearchProjects::listLibrary(folder, environment);
        const auto found = std::find_if(library.begin(), library.end(),
                                        [&](const ProjectListing& l) { return l.url.filename().string() == key; });
        const std::optional<std::filesystem::path> url =
            found == library.end() ? std::nullopt : std::optional<std::filesystem::path>(found->url);
        // A package the listing couldn't read (a link among them: the
        // listing never follows one) is listed with its problem and never
        // sent.
        const std::optional<std::string> problem = found == library.end() ? std::nullopt : found->problem;
        (void)main->post([app, library = std::move(library)]() mutable {
          if (const auto application = app.lock()) application->research().library.set(std::move(library));
        });
        if (!url) return failed(remote_host::projectNotInLibraryText);
        if (problem) return failed(*problem);
        if (!isRealFolder(*url)) return failed(remote_host::projectNotInLibraryText);
        Answer answer = projectFiles(*url, environment);
        if (const auto* file = std::get_if<ExportedFile>(&answer)) {
          (void)main->post([model, line = remote_host::projectDownloadLine(client, file->name)] {
            if (const auto m = model.lock()) m->console(ConsoleEntry::Level::info, line);
          });
        }
        return answer;
      };
    }
    default:
      return refuse(remote_host::unknownFileText);
  }
}

}  // namespace pollwick
