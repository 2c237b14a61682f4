#include "pollwick/remote_server/server_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/newest_queue.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::server_records_test {

std::string textOf(const Bytes& data) { return std::string(data.begin(), data.end()); }
Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

AuditEntry fullEntry() {
  AuditEntry entry;
  entry.id = *UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  entry.date = Date{100.5};
  entry.client = "iPad";
  entry.fingerprint = "ab12";
  entry.address = "192.168.1.4";
  entry.request = "Start capture";
  entry.required = PermissionLevel::captureControl;
  entry.granted = PermissionLevel::viewOnly;
  entry.result = AuditResult::refused;
  entry.detail = "Needs Capture Control.";
  return entry;
}

TEST(AuditEntry, JSONFormAndRoundTrip) {
  const AuditEntry entry = fullEntry();
  EXPECT_EQ(textOf(entry.jsonData()),
            R"({"address":"192.168.1.4","client":"iPad","date":100.5,"detail":"Needs Capture Control.",)"
            R"("fingerprint":"ab12","granted":0,"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8",)"
            R"("request":"Start capture","required":1,"result":"refused"})");
  EXPECT_EQ(AuditEntry::fromJSONData(entry.jsonData()), entry);

  AuditEntry bare = AuditEntry::server("Stop Remote Lab", "Remote Lab was turned off on the Mac.", Date{7});
  const std::string text = textOf(bare.jsonData());
  for (const char* key : {"fingerprint", "address", "required", "granted"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(AuditEntry::fromJSONData(bare.jsonData()), bare);
  EXPECT_EQ(std::hash<AuditEntry>{}(AuditEntry::fromJSONData(bare.jsonData())), std::hash<AuditEntry>{}(bare));
  // Explicit nulls read as absent.
  const AuditEntry withNulls = AuditEntry::fromJSONData(textBytes(
      R"({"client":"x","date":1,"detail":"","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","request":"r",)"
      R"("result":"info","fingerprint":null,"granted":null})"));
  EXPECT_FALSE(withNulls.fingerprint);
  EXPECT_FALSE(withNulls.granted);
}

TEST(AuditEntry, RefusesMalformed) {
  const std::string good =
      R"({"client":"x","date":1,"detail":"","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","request":"r","result":"info"})";
  EXPECT_NO_THROW(AuditEntry::fromJSONData(textBytes(good)));
  const std::vector<std::string> bad = {
      R"({"client":"x","date":1,"detail":"","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","request":"r","result":"INFO"})",
      R"({"client":"x","date":1,"detail":"","id":"not-a-uuid","request":"r","result":"info"})",
      R"({"date":1,"detail":"","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","request":"r","result":"info"})",
      R"({"client":"x","date":"1","detail":"","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","request":"r","result":"info"})",
      R"({"client":"x","date":1,"detail":"","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","request":"r","result":"info","required":5})",
      R"({"client":"x","date":1,"detail":"","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","request":"r","result":"info","granted":-1})",
      R"(["client"])",
      R"({"client":"x")",
  };
  for (const std::string& text : bad) {
    EXPECT_THROW(AuditEntry::fromJSONData(textBytes(text)), MessageFailure) << text;
  }
}

TEST(AuditResult, RawTexts) {
  const std::vector<std::pair<AuditResult, std::string_view>> cases = {
      {AuditResult::allowed, "allowed"}, {AuditResult::refused, "refused"},
      {AuditResult::failed, "failed"},   {AuditResult::info, "info"}};
  for (const auto& [result, raw] : cases) {
    EXPECT_EQ(rawValue(result), raw);
    EXPECT_EQ(auditResultFromRaw(raw), result);
  }
  EXPECT_FALSE(auditResultFromRaw("Info"));
}

TEST(AuditLog, KeepsTheNewest2000) {
  AuditLog log;
  for (int i = 0; i < 2001; ++i) {
    const AuditEntry& kept = *log.record(AuditEntry::server("r", std::to_string(i), Date{double(i)}));
    EXPECT_EQ(kept.detail, std::to_string(i));
  }
  ASSERT_EQ(log.entries().size(), 2000u);
  EXPECT_EQ(log.entries().front().detail, "1");
  EXPECT_EQ(log.entries().back().detail, "2000");
}

// A key's warning that it is in use from two addresses, as the session
// engine writes it: from `address`, naming `addresses`, at `minute`.
AuditEntry keyWarning(const std::string& fingerprint, const std::string& address, const std::string& addresses,
                      double minute) {
  AuditEntry e;
  e.id = UUID::random();
  e.date = Date{minute * 60};
  e.client = "Pad";
  e.fingerprint = fingerprint;
  e.address = address;
  e.request = std::string(AuditLog::keyInUseRequest);
  e.result = AuditResult::info;
  e.detail = "The key of Pad is in use from two addresses (" + addresses + ").";
  return e;
}

// A code shown, five failed pairing attempts and the code burned: what no
// flood may push out.
std::vector<AuditEntry> pairingRecords() {
  std::vector<AuditEntry> out{AuditEntry::server("Show pairing code", "Valid for 120 s, one use.", Date{0})};
  for (int i = 0; i < 5; ++i) {
    AuditEntry failed = AuditEntry::server("Pair", "TLS handshake failed.", Date{1});
    failed.client = std::string(AuditEntry::unknownClient);
    failed.result = AuditResult::failed;
    out.push_back(failed);
  }
  out.push_back(AuditEntry::server("Pairing code", "Too many failed attempts.", Date{2}));
  return out;
}

std::ptrdiff_t countOf(const AuditLog& log, std::string_view request) {
  return std::count_if(log.entries().begin(), log.entries().end(),
                       [&](const AuditEntry& e) { return e.request == request; });
}

std::ptrdiff_t pairingRecordsIn(const AuditLog& log) {
  return countOf(log, "Pair") + countOf(log, "Pairing code") + countOf(log, "Show pairing code");
}

// A key's warnings for 35 hours, one a minute, between requests: one entry
// per key, dated at the last and counting them, given again as updated;
// warnings of ever new keys fill a log of kept entries by dropping their own
// oldest, never a pairing record.
TEST(AuditLog, KeyWarningsFoldAndNeverPushOutPairingRecords) {
  AuditLog folded;
  for (const auto& e : pairingRecords()) folded.record(e);
  const AuditEntry* first = folded.record(keyWarning("ab12", "10.0.0.2", "10.0.0.2, 10.0.0.3", 1));
  ASSERT_NE(first, nullptr);
  const UUID id = first->id;
  for (int minute = 2; minute <= 2100; ++minute) {
    EXPECT_EQ(folded.record(keyWarning("ab12", "10.0.0.2", "10.0.0.2, 10.0.0.3", minute)), nullptr);
    folded.record(AuditEntry::server("Connect", "refused", Date{minute * 60.0}));
  }
  EXPECT_EQ(countOf(folded, AuditLog::keyInUseRequest), 1);
  EXPECT_EQ(pairingRecordsIn(folded), 7);
  const auto updated = folded.takeUpdated();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].id, id);
  EXPECT_EQ(updated[0].detail, "The key of Pad is in use from two addresses (10.0.0.2, 10.0.0.3). Noted 2100 times.");
  EXPECT_DOUBLE_EQ(updated[0].date.sinceReferenceDate, 2100 * 60.0);
  EXPECT_TRUE(folded.takeUpdated().empty());

  AuditLog keys;
  for (const auto& e : pairingRecords()) keys.record(e);
  for (int minute = 1; minute <= 2100; ++minute) {
    const std::string address = "10.0.0." + std::to_string(minute);
    keys.record(keyWarning("key " + std::to_string(minute), address, "10.0.0.1, " + address, minute));
  }
  EXPECT_EQ(keys.entries().size(), AuditLog::capacity);
  EXPECT_EQ(pairingRecordsIn(keys), 7);
  EXPECT_EQ(keys.entries().back().fingerprint, "key 2100");
}

// A copy of a tablet's key from a new address each minute for 35 hours:
// still one entry for the key, naming the three addresses it came from
// last and counting the others, and the requests between its warnings and
// the pairing records stay in the log.
TEST(AuditLog, AKeyRoamingAddressesKeepsOneEntry) {
  AuditLog log;
  for (const auto& e : pairingRecords()) log.record(e);
  const AuditEntry* first = log.record(keyWarning("ab12", "10.0.0.1", "10.0.0.1, 10.0.0.2", 1));
  ASSERT_NE(first, nullptr);
  const UUID id = first->id;
  EXPECT_EQ(first->detail, "The key of Pad is in use from two addresses (10.0.0.1, 10.0.0.2).");
  for (int minute = 2; minute <= 1992; ++minute) {
    const std::string address = "10.0." + std::to_string(minute / 256) + "." + std::to_string(minute % 256);
    EXPECT_EQ(log.record(keyWarning("ab12", address, "10.0.0.1, " + address, minute)), nullptr) << minute;
    log.record(AuditEntry::server("Connect", std::to_string(minute), Date{minute * 60.0}));
  }
  EXPECT_EQ(countOf(log, AuditLog::keyInUseRequest), 1);
  EXPECT_EQ(pairingRecordsIn(log), 7);
  EXPECT_EQ(countOf(log, "Connect"), 1991);
  const auto updated = log.takeUpdated();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].id, id);
  EXPECT_EQ(updated[0].detail,
            "The key of Pad is in use from two addresses (10.0.0.1, 10.0.0.2). Most recently from 10.0.7.200, "
            "10.0.7.199 and 10.0.7.198, and 1989 other addresses. Noted 1992 times.");
  EXPECT_DOUBLE_EQ(updated[0].date.sinceReferenceDate, 1992 * 60.0);

  // An address it came from before is not counted again, and moves to the
  // front; with fewer than four addresses none is left to count.
  log.record(keyWarning("ab12", "10.0.0.1", "10.0.0.1, 10.0.7.200", 1993));
  EXPECT_EQ(log.takeUpdated().at(0).detail,
            "The key of Pad is in use from two addresses (10.0.0.1, 10.0.0.2). Most recently from 10.0.0.1, "
            "10.0.7.200 and 10.0.7.199, and 1989 other addresses. Noted 1993 times.");
  AuditLog two;
  two.record(keyWarning("cd34", "10.0.0.5", "10.0.0.5, 10.0.0.6", 1));
  two.record(keyWarning("cd34", "10.0.0.6", "10.0.0.5, 10.0.0.6", 2));
  EXPECT_EQ(two.takeUpdated().at(0).detail,
            "The key of Pad is in use from two addresses (10.0.0.5, 10.0.0.6). Most recently from 10.0.0.6 and "
            "10.0.0.5. Noted 2 times.");
  // Another key has an entry of its own.
  EXPECT_NE(two.record(keyWarning("ef56", "10.0.0.5", "10.0.0.5, 10.0.0.6", 3)), nullptr);
}

// A refusal of a connection without a session, as the session engine
// records it.
AuditEntry refusal(const std::string& address, double at) {
  AuditEntry e;
  e.id = UUID::random();
  e.date = Date{at};
  e.client = std::string(AuditEntry::unknownClient);
  e.address = address;
  e.request = "Connect";
  e.result = AuditResult::refused;
  e.detail = "Too many connections.";
  return e;
}

// How many refusals an entry stands for: its count, or 1.
std::int64_t refusalsIn(const AuditEntry& entry) {
  const auto at = entry.detail.find(" Refused ");
  if (at == std::string::npos) return 1;
  return std::stoll(entry.detail.substr(at + 9));
}

// 3,000 refusals from addresses that come round in turn, after another
// attacker's refusals, a failed handshake of a copied key and a tablet's
// sessions: every record stays, the stream holds a bounded number of
// entries, and every refusal is counted in one of them. The stream from
// 1,100 addresses lasts past a minute, so that its first addresses come
// round again after their folds ended.
TEST(AuditLog, RefusalsFoldWhateverTheNumberOfAddresses) {
  struct Case {
    const char* name;
    int addresses;
    double perSecond;
    bool spread;  // each address in a /24 of its own
    bool many;    // past the ranges too
  };
  const Case cases[] = {
      {"1,100 addresses of one /16", 1100, 35, false, false},
      {"10,000 addresses of one /16", 10'000, 150, false, false},
      {"10,000 addresses of as many ranges", 10'000, 150, true, true},
  };
  for (const Case& c : cases) {
    AuditLog log;
    std::vector<UUID> records;
    for (int i = 0; i < 5; ++i) records.push_back(log.record(refusal(fmt::format("192.168.7.{}", 10 + i), 0))->id);
    AuditEntry handshake = AuditEntry::server("Handshake", "Key confirmation failed.", Date{0});
    handshake.client = "Pad";
    handshake.address = "192.168.7.40";
    handshake.result = AuditResult::failed;
    records.push_back(log.record(handshake)->id);
    // Sessions a minute apart, so that none folds into another.
    double sessionAt = -240;
    for (const char* request : {"Connect", "Disconnect", "Connect", "Disconnect"}) {
      AuditEntry session = AuditEntry::server(request, "Session started with View Only.", Date{sessionAt});
      sessionAt += 60;
      session.client = "Tablet";
      session.address = "192.168.7.2";
      records.push_back(log.record(session)->id);
    }
    const int refusals = 3000;
    std::size_t coarseUpdated = 0;
    for (int i = 0; i < refusals; ++i) {
      const int n = i % c.addresses;
      const std::string address = c.spread ? fmt::format("10.{}.{}.1", n / 256, n % 256)
                                           : fmt::format("127.1.{}.{}", n / 256, n % 256);
      (void)log.record(refusal(address, 1 + i / c.perSecond));
      if (i % 100 == 0) {
        for (const AuditEntry& e : log.takeUpdated()) coarseUpdated += e.address ? 0 : 1;
      }
    }
    for (const UUID& id : records) {
      EXPECT_TRUE(std::any_of(log.entries().begin(), log.entries().end(), [&](const AuditEntry& e) {
        return e.id == id;
      })) << c.name;
    }
    std::int64_t counted = 0;
    std::size_t streamEntries = 0;
    bool manyEntry = false;
    for (const AuditEntry& e : log.entries()) {
      if (e.request != "Connect" || e.client != AuditEntry::unknownClient) continue;
      if (e.address && e.address->starts_with("192.168.7.")) continue;
      ++streamEntries;
      counted += refusalsIn(e);
      manyEntry = manyEntry || e.detail.find("from many addresses") != std::string::npos;
    }
    EXPECT_EQ(counted, refusals) << c.name;
    EXPECT_LE(streamEntries, AuditLog::maxFolds + AuditLog::maxRangeFolds + 1) << c.name;
    EXPECT_EQ(manyEntry, c.many) << c.name;
    EXPECT_GT(coarseUpdated, 0u) << c.name << ": coarse entries are given again as they count";
  }
  // A coarse entry names its range or the addresses it came from last.
  AuditLog log;
  for (int i = 0; i < int(AuditLog::maxFolds); ++i) log.record(refusal(fmt::format("10.0.{}.{}", i / 256, i % 256), 1));
  ASSERT_NE(log.record(refusal("127.1.3.9", 2)), nullptr);
  EXPECT_EQ(log.record(refusal("127.1.3.7", 3)), nullptr);
  EXPECT_EQ(log.entries().back().detail,
            "Too many connections. Refused 2 times from addresses in 127.1.3.0/24, most recently 127.1.3.7 and "
            "127.1.3.9.");
  EXPECT_DOUBLE_EQ(log.entries().back().date.sinceReferenceDate, 3);
  EXPECT_FALSE(log.entries().back().address);
}

// An entry of a paired client's session, as the dispatcher and the session
// engine write it.
AuditEntry sessionEntry(const std::string& client, const std::string& address, std::string request,
                        AuditResult result, std::string detail, double at) {
  AuditEntry e = AuditEntry::server(std::move(request), std::move(detail), Date{at});
  e.client = client;
  e.fingerprint = "key of " + client;
  e.address = address;
  e.granted = PermissionLevel::viewOnly;
  e.result = result;
  return e;
}

bool holds(const AuditLog& log, const UUID& id) {
  return std::any_of(log.entries().begin(), log.entries().end(), [&](const AuditEntry& e) { return e.id == id; });
}

// A paired View Only client's 2,100 refused requests, the same one in a
// hundredth of a second, one a second for 35 minutes, or each for another
// command, after the records of others: the code's records, another
// attacker's refusals, a copied key's failed handshake, a tablet's session,
// refusals folded into range entries. Every one of them stays, and the
// client's refusals are all counted.
TEST(AuditLog, APairedClientsRepeatedRequestsPushOutNoRecord) {
  struct Case {
    const char* name;
    double every;    // seconds between requests
    bool varied;     // each for another command
    std::size_t at;  // entries the client's requests take at most
  };
  const Case cases[] = {
      {"the same request at once", 0.01 / 2100, false, 1},
      {"the same request once a second", 1, false, 36},
      {"another command each time", 0.01 / 2100, true, 2100},
  };
  for (const Case& c : cases) {
    AuditLog log;
    std::vector<UUID> records;
    for (const auto& e : pairingRecords()) records.push_back(log.record(e)->id);
    for (int i = 0; i < 5; ++i) records.push_back(log.record(refusal(fmt::format("192.168.7.{}", 10 + i), 0))->id);
    AuditEntry copied = sessionEntry("Tablet", "192.168.7.40", "Handshake", AuditResult::failed,
                                     "Key confirmation failed.", 0);
    copied.client = "Unknown client";
    records.push_back(log.record(copied)->id);
    records.push_back(log.record(sessionEntry("Tablet", "192.168.7.2", "Connect", AuditResult::allowed,
                                              "Session started with View Only.", 0))->id);
    records.push_back(log.record(sessionEntry("Tablet", "192.168.7.2", "Disconnect", AuditResult::info,
                                              "Closed.", 0))->id);
    // Single addresses used up, then a range entry.
    for (int i = 0; i < int(AuditLog::maxFolds); ++i) {
      log.record(refusal(fmt::format("10.0.{}.{}", i / 256, i % 256), 0));
    }
    records.push_back(log.record(refusal("127.1.3.9", 0))->id);
    for (int i = 0; i < 2100; ++i) {
      const std::string request =
          c.varied ? fmt::format("Command {:08X} to device 5", i) : std::string("Command 0A1B2C3D to device 5");
      log.record(sessionEntry("Viewer", "192.168.7.3", request, AuditResult::refused,
                              "Permission View Only is below Device Diagnostics.", 1 + i * c.every));
    }
    for (const UUID& id : records) EXPECT_TRUE(holds(log, id)) << c.name;
    std::int64_t counted = 0;
    std::size_t entries = 0;
    for (const AuditEntry& e : log.entries()) {
      if (e.client != "Viewer") continue;
      ++entries;
      counted += refusalsIn(e);
    }
    EXPECT_LE(entries, c.at) << c.name;
    if (!c.varied) {
      EXPECT_EQ(counted, 2100) << c.name;
    }
  }
  // Counted in place, each result with its word.
  AuditLog log;
  const UUID id = log.record(sessionEntry("Viewer", "192.168.7.3", "Subscribe (all devices)", AuditResult::allowed,
                                          "From the next event.", 1))->id;
  EXPECT_EQ(log.record(sessionEntry("Viewer", "192.168.7.3", "Subscribe (all devices)", AuditResult::allowed,
                                    "From the next event.", 2)), nullptr);
  const auto updated = log.takeUpdated();
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].id, id);
  EXPECT_EQ(updated[0].detail, "From the next event. Allowed 2 times within a minute.");
  // Another client, result or reason is an entry of its own.
  EXPECT_NE(log.record(sessionEntry("Tablet", "192.168.7.2", "Subscribe (all devices)", AuditResult::allowed,
                                    "From the next event.", 3)), nullptr);
  EXPECT_NE(log.record(sessionEntry("Viewer", "192.168.7.3", "Subscribe (all devices)", AuditResult::refused,
                                    "From the next event.", 3)), nullptr);
}

// In a log already full of others' entries, a client that varies its
// requests pushes out at most its share; then its own oldest go.
TEST(AuditLog, AClientInAFullLogPushesOutAtMostItsShare) {
  AuditLog log;
  for (const auto& e : pairingRecords()) log.record(e);
  for (int i = 0; log.entries().size() < AuditLog::capacity; ++i) {
    log.record(sessionEntry("Tablet", "192.168.7.2", fmt::format("Read descriptors from device {}", i),
                            AuditResult::allowed, "", i));
  }
  for (int i = 0; i < 500; ++i) {
    log.record(sessionEntry("Viewer", "192.168.7.3", fmt::format("Command {:08X} to device 5", i),
                            AuditResult::refused, "No such device.", 5000 + i));
  }
  EXPECT_EQ(pairingRecordsIn(log), 7);
  const auto of = [&](const char* client) {
    return std::count_if(log.entries().begin(), log.entries().end(),
                         [&](const AuditEntry& e) { return e.client == client; });
  };
  EXPECT_EQ(of("Viewer"), std::ptrdiff_t(AuditLog::maxEntriesPerClient));
  EXPECT_EQ(of("Tablet"), std::ptrdiff_t(AuditLog::capacity - 7 - AuditLog::maxEntriesPerClient));
  EXPECT_EQ(log.entries().back().request, "Command 000001F3 to device 5");
}

// A paired client's connections refused before their session, once the
// single addresses and the ranges are used up: counted in an entry that
// names its address, however many other addresses come after.
TEST(AuditLog, APairedClientsRefusalNamesItsAddressPastTheRanges) {
  AuditLog log;
  log.record(
      sessionEntry("Tablet", "127.0.0.1", "Connect", AuditResult::allowed, "Session started with View Only.", 0));
  for (int i = 0; i < int(AuditLog::maxFolds + AuditLog::maxRangeFolds) + 10; ++i) {
    log.record(refusal(fmt::format("10.{}.{}.1", i / 256, i % 256), 1));
  }
  ASSERT_NE(log.entries().back().detail.find("from many addresses"), std::string::npos);
  const auto tabletRefusal = [&] {
    return std::find_if(log.entries().begin(), log.entries().end(), [](const AuditEntry& e) {
      return e.result == AuditResult::refused && e.address == "127.0.0.1";
    });
  };
  log.record(refusal("127.0.0.1", 2));
  for (int i = 0; i < 9; ++i) log.record(refusal(fmt::format("127.0.0.{}", 2 + i % 3), 3));
  log.record(refusal("127.0.0.1", 4));
  ASSERT_NE(tabletRefusal(), log.entries().end());
  EXPECT_EQ(tabletRefusal()->detail, "Too many connections. Refused 2 times within a minute.");
  // Other addresses still fold coarse.
  EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                          [](const AuditEntry& e) { return e.address && e.address->starts_with("127.0.0."); }),
            2);
}

TEST(AuditLog, CutsLongTextsAtACharacterBoundary) {
  AuditLog log;
  AuditEntry entry = fullEntry();
  // 'e' + combining acute is one user-perceived character of three bytes;
  // 400 of them are 1200 bytes.
  std::string accented;
  for (int i = 0; i < 400; ++i) accented += "e\xCC\x81";
  entry.detail = accented;
  entry.client = std::string(4 * 1024 * 1024, 'c');
  entry.fingerprint = std::string(1024, 'f');  // exactly the limit: kept whole
  entry.address = std::string("\xFF\xFE", 2);  // invalid UTF-8 is repaired
  const AuditEntry& kept = *log.record(entry);
  EXPECT_LE(kept.detail.size(), AuditLog::maxTextBytes);
  EXPECT_EQ(kept.detail.substr(kept.detail.size() - 3), "\u2026");
  const std::string body = kept.detail.substr(0, kept.detail.size() - 3);
  EXPECT_EQ(body.size() % 3, 0u);
  EXPECT_EQ(body, accented.substr(0, body.size()));
  EXPECT_EQ(body.size(), 1020u / 3 * 3);
  EXPECT_EQ(kept.client, std::string(1021, 'c') + "\u2026");
  EXPECT_EQ(kept.fingerprint, std::string(1024, 'f'));
  EXPECT_TRUE(isValidUTF8(*kept.address));
  EXPECT_EQ(kept.request, entry.request);
  EXPECT_EQ(cutAuditText("short"), "short");
}

TEST(ServerConfiguration, HistoryCapacityIsAtLeastOne) {
  RemoteLabServerConfiguration config;
  EXPECT_EQ(config.effectiveHistoryCapacity(), 200'000u);
  for (std::int64_t low : {std::int64_t{0}, std::int64_t{-5}}) {
    config.historyCapacity = low;
    EXPECT_EQ(config.effectiveHistoryCapacity(), 1u);
  }
}

TEST(ServerState, EqualityAndDescription) {
  EXPECT_EQ(RemoteLabServerState::running(5000), RemoteLabServerState::running(5000));
  EXPECT_NE(RemoteLabServerState::running(5000), RemoteLabServerState::running(5001));
  EXPECT_NE(RemoteLabServerState::failed("a"), RemoteLabServerState::failed("b"));
  EXPECT_EQ(RemoteLabServerState::running(5000).description(), "running(port: 5000)");
  EXPECT_EQ(RemoteLabServerState::failed("x").description(), "failed(x)");
  EXPECT_EQ(std::hash<RemoteLabServerState>{}(RemoteLabServerState::starting()),
            std::hash<RemoteLabServerState>{}(RemoteLabServerState::starting()));
}

TEST(ConnectedClient, SortIsStableByConnectionDate) {
  std::vector<ConnectedClient> clients(3);
  clients[0].name = "late";
  clients[0].connectedAt = Date{5};
  clients[1].name = "first of two";
  clients[1].connectedAt = Date{1};
  clients[2].name = "second of two";
  clients[2].connectedAt = Date{1};
  sortByConnectionDate(clients);
  EXPECT_EQ(clients[0].name, "first of two");
  EXPECT_EQ(clients[1].name, "second of two");
  EXPECT_EQ(clients[2].name, "late");
}

TEST(NewestQueue, KeepsTheNewestUnreadValues) {
  NewestQueue<int> queue(serverEventBacklog);
  int woken = 0;
  queue.setWaker([&] { ++woken; });
  for (int i = 0; i < 510; ++i) EXPECT_TRUE(queue.push(i));
  EXPECT_EQ(woken, 510);
  EXPECT_EQ(queue.droppedCount(), 10u);
  EXPECT_EQ(queue.pop(), 10);
  const std::vector<int> rest = queue.takeAll();
  ASSERT_EQ(rest.size(), 499u);
  EXPECT_EQ(rest.front(), 11);
  EXPECT_EQ(rest.back(), 509);
  EXPECT_FALSE(queue.pop());
  queue.push(1);
  queue.finish();
  EXPECT_FALSE(queue.push(2));
  EXPECT_EQ(queue.takeAll(), std::vector<int>{1});
  EXPECT_TRUE(queue.finished());
}

}  // namespace pollwick::server_records_test
