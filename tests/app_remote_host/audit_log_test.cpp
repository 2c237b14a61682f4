// The host's audit log: its limit, the console lines of refusals, the
// delayed save, the file's form, unreadable files and refusals counted
// again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pollwick/app_remote_host/audit_file.hpp"
#include "external_tools.hpp"
#include "remote_host_world.hpp"
#include "scoped_environment.hpp"

namespace pollwick::audit_log_test {

using remote_host_world::entryAt;
using remote_host_world::Level;
using remote_host_world::World;
using namespace std::chrono_literals;

std::filesystem::path auditFile() { return Lab::storageFolder("RemoteLab") / "audit.json"; }

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Hands the host `entries` as the server's events, a few hundred at a time
// (the server keeps 500 unread).
void report(World& w, const std::vector<AuditEntry>& entries) {
  for (std::size_t at = 0; at < entries.size(); at += 400) {
    const std::vector<AuditEntry> part(entries.begin() + static_cast<std::ptrdiff_t>(at),
                                       entries.begin() + static_cast<std::ptrdiff_t>(std::min(at + 400, entries.size())));
    w.onServer([part](RemoteLabServer& s) {
      for (const AuditEntry& e : part) s.publish(e);
    });
  }
}

// The log is saved to the file read at start, even when the data folder's
// name changes meanwhile or its folder is taken away.
TEST(RemoteLabAudit, IsSavedToTheFileItWasReadFrom) {
  World w;
  w.startRunning();
  const std::filesystem::path file = w.host->auditFile();
  testing::TemporaryFolder elsewhere;
  testing::ScopedEnvironmentVariable data("XDG_DATA_HOME", elsewhere.path().string());
  std::filesystem::remove_all(file.parent_path());
  report(w, {entryAt(1)});
  w.advance(1s);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(remote_host::decodeAuditLog(readText(file)), w.host->audit());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// Entries that wait for the delayed save are written when the host stops,
// as the program stops it when it quits: a timer due later never runs.
TEST(RemoteLabAudit, WhatWaitsForTheDelayedSaveIsWrittenWhenTheHostStops) {
  World w;
  w.startRunning();
  report(w, {entryAt(1), entryAt(2)});
  w.advance(100ms);
  const std::vector<AuditEntry> shown = w.host->audit();
  ASSERT_EQ(shown.size(), 3u);  // "Start Remote Lab" and the two
  w.host->stop();
  ASSERT_TRUE(std::filesystem::exists(auditFile()));
  EXPECT_EQ(remote_host::decodeAuditLog(readText(auditFile())), shown);
}

TEST(RemoteLabAudit, KeepsTheNewestTwoThousandAndRefusalsReachTheConsole) {
  World w;
  w.startRunning();
  std::vector<AuditEntry> entries;
  for (int i = 0; i < 2001; ++i) entries.push_back(entryAt(i));
  entries.back().result = AuditResult::refused;
  entries.back().detail.clear();
  report(w, entries);
  const auto& log = w.host->audit();
  ASSERT_EQ(log.size(), 2000u);
  EXPECT_EQ(log.front().id, entries[1].id);
  EXPECT_EQ(log.back().id, entries.back().id);
  // Only the refusal has a line; the colon stays before an empty detail.
  EXPECT_EQ(w.lines(Level::warning).back(), "Remote Lab: Pad \u2014 Read descriptors: ");
  EXPECT_EQ(w.lines(Level::warning).size(), 2u);  // and "Remote Lab turned on. …"
}

TEST(RemoteLabAudit, ABurstIsWrittenOnceASecondAfterItsLastEntry) {
  World w;
  w.startRunning();
  report(w, {entryAt(1)});
  w.advance(300ms);
  report(w, {entryAt(2)});
  w.advance(300ms);
  report(w, {entryAt(3)});
  w.advance(999ms);
  EXPECT_FALSE(std::filesystem::exists(auditFile()));
  w.advance(1ms);
  ASSERT_TRUE(std::filesystem::exists(auditFile()));
  const auto saved = remote_host::decodeAuditLog(readText(auditFile()));
  EXPECT_EQ(saved, w.host->audit());
  EXPECT_EQ(saved.size(), 4u);  // "Start Remote Lab" and the three
}

TEST(RemoteLabAudit, AFileOfMoreIsLoadedWholeAndTrimmedByTheNextEntry) {
  std::vector<AuditEntry> stored;
  for (int i = 0; i < 2500; ++i) stored.push_back(entryAt(i));
  remote_host_world::emptyAuditFolder();
  writeText(auditFile(), remote_host::encodeAuditLog(stored, stored.size()));
  World w({.keepAuditFile = true});
  EXPECT_EQ(w.host->audit(), stored);
  w.startRunning();
  w.advance(1s);
  const auto saved = remote_host::decodeAuditLog(readText(auditFile()));
  ASSERT_EQ(saved.size(), 2000u);
  EXPECT_EQ(saved.front().id, stored[501].id);
  EXPECT_EQ(saved.back().request, "Start Remote Lab");
}

TEST(RemoteLabAudit, TheFileKeepsWholeSecondsInUTCAndRefusesFractions) {
  AuditEntry entry = entryAt(12.75);
  entry.id = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
  const std::string text = remote_host::encodeAuditLog({entry}, 2000);
  EXPECT_EQ(text,
            R"([{"address":"192.168.1.30","client":"Pad","date":"2001-01-01T00:00:12Z","detail":"Device 7.",)"
            R"("fingerprint":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","granted":2,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
            R"("request":"Read descriptors","required":0,"result":"allowed"}])");
  const auto back = remote_host::decodeAuditLog(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].date, Date{12});
  EXPECT_EQ(remote_host::encodeAuditLog({}, 2000), "[]");
  // Only the newest are written.
  const std::vector<AuditEntry> three{entryAt(1), entryAt(2), entryAt(3)};
  EXPECT_EQ(remote_host::decodeAuditLog(remote_host::encodeAuditLog(three, 2)),
            (std::vector<AuditEntry>{three[1], three[2]}));
}

TEST(RemoteLabAudit, AnUnreadableFileGivesAnEmptyLogAndIsMovedAsideBeforeTheFirstSave) {
  const std::string good = remote_host::encodeAuditLog({entryAt(5)}, 2000);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string files[] = {
      "not JSON",
      replaced(R"("result":"allowed")", R"("result":"granted")"),
      replaced(R"("granted":2)", R"("granted":5)"),
      replaced("00:00:05Z", "00:00:05.5Z"),
      replaced(R"("client":"Pad",)", ""),
      "{}",
  };
  for (const std::string& bad : files) {
    remote_host_world::emptyAuditFolder();
    writeText(auditFile(), bad);
    World w({.keepAuditFile = true});
    EXPECT_TRUE(w.host->audit().empty()) << bad;
    EXPECT_TRUE(w.host->auditFileUnreadable()) << bad;
    w.startRunning();
    // Untouched until the save.
    EXPECT_EQ(readText(auditFile()), bad);
    w.advance(1s);
    const auto aside = Lab::storageFolder("RemoteLab") / "audit.unreadable-20261216-222640.json";
    EXPECT_EQ(readText(aside), bad);
    EXPECT_EQ(remote_host::decodeAuditLog(readText(auditFile())).size(), 1u) << bad;
    EXPECT_EQ(w.lines(Level::warning).back(),
              "The Remote Lab audit log couldn't be read, so it was kept as audit.unreadable-20261216-222640.json "
              "and a new one was started.");
  }
}

TEST(RemoteLabAudit, ARefusalCountedAgainReplacesItsEntryInTheListAndTheFile) {
  World w;
  w.startRunning();
  AuditEntry refusal;
  refusal.id = UUID::random();
  refusal.client = std::string(AuditEntry::unknownClient);
  refusal.address = "192.168.1.99";
  refusal.request = "Connect";
  refusal.result = AuditResult::refused;
  refusal.detail = "Too many connections.";
  w.onServer([refusal](RemoteLabServer& s) {
    for (int i = 0; i < 3; ++i) {
      AuditEntry again = refusal;
      again.id = UUID::random();
      again.date = s.now();
      s.recordAudit(again);
    }
  });
  w.advance(1s);  // the statistics tick hands out the grown count
  const auto& log = w.host->audit();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.back().detail, "Too many connections. Refused 3 times within a minute.");
  EXPECT_EQ(w.lines(Level::warning).back(), "Remote Lab: Unknown \u2014 Connect: Too many connections.");
  w.advance(1s);
  EXPECT_EQ(remote_host::decodeAuditLog(readText(auditFile())), log);
}

TEST(RemoteLabAudit, ClearingWritesAnEmptyArrayAtOnce) {
  World w;
  w.startRunning();
  report(w, {entryAt(1)});
  w.host->clearAudit();
  EXPECT_TRUE(w.host->audit().empty());
  EXPECT_EQ(readText(auditFile()), "[]");
  report(w, {entryAt(2)});
  w.advance(1s);
  EXPECT_EQ(remote_host::decodeAuditLog(readText(auditFile())).size(), 1u);
}

}  // namespace pollwick::audit_log_test
