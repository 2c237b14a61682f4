// The host's audit log: its limit, the console lines of refusals, the
// delayed save, the file's form, unreadable files and refusals counted
// again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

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
  // One client past its share drops its own oldest: the server's own
  // "Start Remote Lab" stays.
  EXPECT_EQ(log.front().request, "Start Remote Lab");
  EXPECT_EQ(log[1].id, entries[2].id);
  EXPECT_EQ(log.back().id, entries.back().id);
  // Only the refusal has a line; the colon stays before an empty detail.
  EXPECT_EQ(w.lines(Level::warning).back(), "Remote Lab: Pad \u2014 Read descriptors: ");
  EXPECT_EQ(w.lines(Level::warning).size(), 2u);  // and "Remote Lab turned on. …"
}

// A refused connection as the server writes it: no session, no name.
AuditEntry refusedConnection(double seconds, int address) {
  AuditEntry entry = entryAt(seconds, "Connect", AuditResult::refused);
  entry.client = std::string(AuditEntry::unknownClient);
  entry.fingerprint.reset();
  entry.required.reset();
  entry.granted.reset();
  entry.address = fmt::format("127.{}.{}.{}", 1 + address / 65'536, address / 256 % 256, address % 256);
  entry.detail = "Too many connections.";
  return entry;
}

// Failed pairings, a code used up and a permission change, then thousands
// of refused connections from as many addresses: the list and the file keep
// every one of the first as the server does, and the console gets one line
// for the refusals at once and one with their count when the minute is over.
TEST(RemoteLabAudit, RefusalsNeverPushOutWhatTheServerKeepsNorFloodTheConsole) {
  World w;
  w.startRunning();
  std::vector<AuditEntry> kept;
  for (int i = 0; i < 5; ++i) {
    kept.push_back(entryAt(1, "Pair", AuditResult::failed));
    kept.back().client = std::string(AuditEntry::unknownClient);
  }
  kept.push_back(entryAt(2, "Pairing code", AuditResult::info));
  kept.push_back(entryAt(3, "Change permission", AuditResult::info));
  report(w, kept);
  w.advance(10ms);
  const std::size_t linesBefore = w.lines(Level::warning).size();
  std::vector<AuditEntry> flood;
  for (int i = 0; i < 3000; ++i) flood.push_back(refusedConnection(4 + i * 0.01, i));
  report(w, flood);
  w.advance(10ms);
  const auto& log = w.host->audit();
  ASSERT_EQ(log.size(), 2000u);
  for (const AuditEntry& e : kept) {
    EXPECT_NE(std::find(log.begin(), log.end(), e), log.end()) << e.request;
  }
  EXPECT_EQ(log.back(), flood.back());
  const auto lines = w.lines(Level::warning);
  ASSERT_EQ(lines.size(), linesBefore + 1);
  EXPECT_EQ(lines.back(), "Remote Lab: Unknown \u2014 Connect: Too many connections.");
  w.advance(60s);
  EXPECT_EQ(w.lines(Level::warning).back(),
            "Remote Lab: Unknown \u2014 Connect: Too many connections. Refused 3000 times within a minute.");
  EXPECT_EQ(w.lines(Level::warning).size(), linesBefore + 2);
  const auto saved = remote_host::decodeAuditLog(readText(auditFile()));
  for (const AuditEntry& e : kept) {
    AuditEntry written = e;
    EXPECT_NE(std::find(saved.begin(), saved.end(), written), saved.end()) << e.request;
  }
}

// Entries that keep coming half a second apart still reach the file every
// few seconds, not only once they stop.
TEST(RemoteLabAudit, ASteadyStreamIsSavedEveryFewSeconds) {
  World w;
  w.startRunning();
  std::size_t savedAt5 = 0;
  for (int i = 0; i < 24; ++i) {
    report(w, {entryAt(i)});
    w.advance(500ms);
    if (i == 9) {
      ASSERT_TRUE(std::filesystem::exists(auditFile())) << "nothing saved within five seconds";
      savedAt5 = remote_host::decodeAuditLog(readText(auditFile())).size();
    }
  }
  EXPECT_GE(savedAt5, 8u);
  EXPECT_GE(remote_host::decodeAuditLog(readText(auditFile())).size(), savedAt5 + 8);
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

// A paired client's 2,100 refused requests, each for another command, once
// a tablet's requests and the records kept for good fill the copy: as on
// the server, the client drops its own oldest once it holds its share, so
// the tablet keeps all but that many and the kept records stay.
TEST(RemoteLabAudit, OneClientsRequestsPushOutAtMostItsShareOfTheCopy) {
  World w;
  w.startRunning();
  std::vector<AuditEntry> before;
  for (int i = 0; i < 5; ++i) {
    before.push_back(entryAt(1, "Pair", AuditResult::failed));
    before.back().client = std::string(AuditEntry::unknownClient);
  }
  before.push_back(entryAt(2, "Pairing code", AuditResult::info));
  for (int i = 0; before.size() < RemoteLabModel::maxAuditEntries - 1; ++i) {
    before.push_back(entryAt(3 + i, fmt::format("Read descriptors from device {}", i)));
  }
  report(w, before);
  std::vector<AuditEntry> flood;
  for (int i = 0; i < 2100; ++i) {
    flood.push_back(entryAt(5000 + i, fmt::format("Command {:08X} to device 5", i), AuditResult::refused));
    flood.back().client = "Viewer";
    flood.back().fingerprint = std::string(32, 'b');
    flood.back().address = "192.168.1.31";
  }
  report(w, flood);
  w.advance(10ms);
  const auto& log = w.host->audit();
  ASSERT_EQ(log.size(), 2000u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NE(std::find(log.begin(), log.end(), before[i]), log.end()) << i;
  const auto of = [&](const char* client) {
    return std::count_if(log.begin(), log.end(), [&](const AuditEntry& e) { return e.client == client; });
  };
  EXPECT_EQ(of("Viewer"), std::ptrdiff_t(AuditLog::maxEntriesPerClient));
  EXPECT_GE(of("Pad"), std::ptrdiff_t(before.size() - 6 - AuditLog::maxEntriesPerClient));
  EXPECT_EQ(log.back(), flood.back());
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
