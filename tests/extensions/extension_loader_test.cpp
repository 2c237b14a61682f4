#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "package_builder.hpp"
#include "pollwick/core/base64.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/extensions/extension_loader.hpp"
#include "pollwick/extensions/package_files.hpp"
#include "test_paths.hpp"

namespace pollwick::extensions_test {

using testing::TemporaryFolder;

std::string payloadText(const ExtensionManifest& m, const fs::path& folder) {
  const Bytes b = ExtensionLoader::signedPayload(m, folder);
  return {b.begin(), b.end()};
}

ExtensionLoadError refusalOf(const fs::path& folder, const std::set<std::string>& trusted = {}) {
  try {
    (void)ExtensionLoader::load(folder, trusted);
  } catch (const ExtensionLoadFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "the package loaded";
  return {};
}

bool haveOpenSSL() {
  if (testing::findProgram("openssl")) return true;
  if (testing::runningInCI()) ADD_FAILURE() << "openssl is needed in CI";
  return false;
}

std::string run(const std::string& command) {
  const auto [out, status] = testing::runCommand(command);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// The raw 32-byte public key of an openssl PEM private key (the last 32
// bytes of its DER SubjectPublicKeyInfo).
std::string rawPublicKeyBase64(const fs::path& pem, const fs::path& scratch) {
  const fs::path der = scratch / "public.der";
  run("openssl pkey -in " + testing::shellQuoted(pem.string()) + " -pubout -outform DER -out " +
      testing::shellQuoted(der.string()));
  const std::string bytes = contents(der);
  return Base64::encode(ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - 32, 32));
}

class ExtensionLoaderTest : public ::testing::Test {
 protected:
  TemporaryFolder root_;
  fs::path package_ = root_.path() / "org.example.blink.pollwickext";
};

TEST_F(ExtensionLoaderTest, PayloadIsTheCompactSortedManifestThenOneLinePerListedPathInByteOrder) {
  ExtensionManifest m = manifestFor("org.example.blink");
  m.minimumMacOS = "14/0";
  m.releases = {{"1.0", "someday", "first"}};
  writePackage(package_, m);
  const std::string manifestJSON =
      R"({"api":{"max":1,"min":1},"contents":{"controlPanels":[],"decoders":[],"exportTemplates":[],"profiles":[]},)"
      R"("format":"pollwick.extension","formatVersion":1,"identifier":"org.example.blink","kinds":["deviceProfile"],)"
      R"("minimumMacOS":"14\/0","name":"Test org.example.blink","permissions":["devices.read"],)"
      R"("publisher":{"name":"Test Maker","url":"https:\/\/example.org\/a"},)"
      R"("releases":[{"date":"someday","notes":"first","version":"1.0"}],"summary":"A package for tests.","version":"1.0"})";
  // Nothing listed: the manifest and one line feed.
  EXPECT_EQ(payloadText(m, package_), manifestJSON + "\n");
  const LoadedExtension empty = ExtensionLoader::load(package_, {});
  EXPECT_TRUE(empty.profiles.empty());
  EXPECT_TRUE(empty.decoders.empty());
  const std::string withLineFeed = manifestJSON + "\n";
  EXPECT_EQ(empty.contentDigest,
            Integrity::sha256Hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(withLineFeed.data()), withLineFeed.size())));
  EXPECT_EQ(empty.signature, SignatureState::unsignedPackage());
  EXPECT_EQ(empty.location, package_);

  // Paths from all four lists, sorted across them, a repeat kept, each with
  // the SHA-256 that sha256sum gives.
  m.contents.exportTemplates = {"z/report.md", "a.panel"};
  m.contents.controlPanels = {"a.panel", "B.panel"};
  m.contents.decoders = {"dec/list.json"};
  writePackage(package_, m,
               {{"z/report.md", "# {title}\n"}, {"a.panel", "{}"}, {"B.panel", "[]"}, {"dec/list.json", decodersText(2)},
                {"unlisted.txt", "never read"}});
  std::string expected = m.encoded({.pretty = false, .escapeSlashes = true}) + "\n";
  for (const std::string path : {"B.panel", "a.panel", "a.panel", "dec/list.json", "z/report.md"}) {
    const std::string data = contents(package_ / path);
    expected += path + " " + Integrity::sha256Hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())) + "\n";
  }
  const std::string payload = payloadText(m, package_);
  EXPECT_EQ(payload, expected);
  const LoadedExtension loaded = ExtensionLoader::load(package_, {});
  EXPECT_EQ(loaded.decoders.size(), 2u);
  if (!testing::findProgram("sha256sum")) POLLWICK_SKIP_FOR_WANT("sha256sum is not installed");
  put(root_.path() / "payload.bin", payload);
  const std::string sum = run("sha256sum " + testing::shellQuoted((root_.path() / "payload.bin").string()));
  EXPECT_EQ(sum.substr(0, 64), loaded.contentDigest);
  const std::string fileSum = run("cd " + testing::shellQuoted(package_.string()) + " && sha256sum z/report.md");
  EXPECT_NE(payload.find(fileSum.substr(0, 64)), std::string::npos);
}

TEST_F(ExtensionLoaderTest, DigestIgnoresTheManifestsLayoutAndUnlistedFilesButNotListedBytes) {
  ExtensionManifest m = manifestFor("org.example.blink");
  m.contents.controlPanels = {"panel.json"};
  writePackage(package_, m, {{"panel.json", "{\"leds\":2}"}});
  const std::string digest = ExtensionLoader::load(package_, {}).contentDigest;

  nlohmann::json reformatted = nlohmann::json::parse(contents(package_ / "extension.json"));
  reformatted["somethingNew"] = {1, 2};
  put(package_ / "extension.json", "\n\n  " + reformatted.dump(7) + "  \n");
  put(package_ / "notes.txt", "unlisted");
  EXPECT_EQ(ExtensionLoader::load(package_, {}).contentDigest, digest);

  put(package_ / "panel.json", "{\"leds\":3}");
  EXPECT_NE(ExtensionLoader::load(package_, {}).contentDigest, digest);
}

struct RefusalCase {
  std::string name;
  std::function<void(ExtensionManifest&, const fs::path&)> make;  // edits the manifest and writes files
  std::string message;                                             // the whole message, or its start with "*"
};

TEST_F(ExtensionLoaderTest, RefusalsInTheirOrderWithTheirTextsLeaveThePackageUntouched) {
  const std::string outside = (root_.path() / "outside.json").string();
  put(outside, "{}");
  const std::vector<RefusalCase> cases = {
      {"no manifest", [](ExtensionManifest&, const fs::path& f) { fs::remove(f / "extension.json"); },
       "extension.json is missing."},
      {"manifest is a folder",
       [](ExtensionManifest&, const fs::path& f) {
         fs::remove(f / "extension.json");
         fs::create_directory(f / "extension.json");
       },
       "extension.json is missing."},
      {"manifest is a FIFO",
       [](ExtensionManifest&, const fs::path& f) {
         fs::remove(f / "extension.json");
         ASSERT_EQ(::mkfifo((f / "extension.json").c_str(), 0600), 0);
       },
       "extension.json is missing."},
      {"manifest is not JSON", [](ExtensionManifest&, const fs::path& f) { put(f / "extension.json", "{nope"); },
       "*extension.json can't be read: "},
      {"contents without exportTemplates",
       [](ExtensionManifest&, const fs::path& f) {
         nlohmann::json j = nlohmann::json::parse(contents(f / "extension.json"));
         j["contents"].erase("exportTemplates");
         put(f / "extension.json", j.dump());
       },
       "*extension.json can't be read: "},
      {"unknown kind",
       [](ExtensionManifest&, const fs::path& f) {
         nlohmann::json j = nlohmann::json::parse(contents(f / "extension.json"));
         j["kinds"] = {"deviceProfile", "telepathy"};
         put(f / "extension.json", j.dump());
       },
       "*extension.json can't be read: "},
      {"another format", [](ExtensionManifest& m, const fs::path&) { m.format = "pollwick.profile"; },
       "extension.json can't be read: not a Pollwick extension"},
      {"api 0...0", [](ExtensionManifest& m, const fs::path&) { m.api = {0, 0}; },
       "Needs extension API 0\u20260; this Pollwick provides 1."},
      {"api 2...2", [](ExtensionManifest& m, const fs::path&) { m.api = {2, 2}; },
       "Needs extension API 2\u20262; this Pollwick provides 1."},
      {"api 2...5, before the kinds",
       [](ExtensionManifest& m, const fs::path&) {
         m.api = {2, 5};
         m.kinds.push_back(ExtensionKind::captureBackend);
       },
       "Needs extension API 2\u20265; this Pollwick provides 1."},
      {"kinds that run code",
       [](ExtensionManifest& m, const fs::path&) {
         m.kinds = {ExtensionKind::deviceProfile, ExtensionKind::captureBackend, ExtensionKind::captureBackend};
         m.permissions.push_back(ExtensionPermission::network);
       },
       "Capture Backend, Capture Backend extensions run code and need the extension host, which this version "
       "doesn't include."},
      {"network permission",
       [](ExtensionManifest& m, const fs::path&) {
         m.permissions.push_back(ExtensionPermission::network);
         m.contents.profiles = {"missing.json"};
       },
       "Permission \"network\" isn't available to extensions in this version."},
      {"missing listed file", [](ExtensionManifest& m, const fs::path&) { m.contents.profiles = {"missing.json"}; },
       "missing.json is listed in the manifest but missing."},
      {"dot-dot first", [](ExtensionManifest& m, const fs::path&) { m.contents.decoders = {"../outside.json"}; },
       "../outside.json points outside the extension."},
      {"absolute path", [&](ExtensionManifest& m, const fs::path&) { m.contents.decoders = {outside}; },
       outside + " points outside the extension."},
      {"climbs out of a sub-folder",
       [](ExtensionManifest& m, const fs::path& f) {
         fs::create_directories(f / "sub");
         m.contents.controlPanels = {"sub/../../outside.json"};
       },
       "sub/../../outside.json points outside the extension."},
      {"the folder itself", [](ExtensionManifest& m, const fs::path&) { m.contents.controlPanels = {"sub/.."}; },
       "sub/.. points outside the extension."},
      {"absolute link out",
       [&](ExtensionManifest& m, const fs::path& f) {
         fs::create_symlink(outside, f / "link.json");
         m.contents.exportTemplates = {"link.json"};
       },
       "link.json points outside the extension."},
      {"relative link out through a folder link",
       [](ExtensionManifest& m, const fs::path& f) {
         fs::create_directories(f / "sub");
         fs::create_directory_symlink("../..", f / "sub" / "up");
         m.contents.exportTemplates = {"sub/up/outside.json"};
       },
       "sub/up/outside.json points outside the extension."},
      {"a FIFO",
       [](ExtensionManifest& m, const fs::path& f) {
         ASSERT_EQ(::mkfifo((f / "pipe.json").c_str(), 0600), 0);
         m.contents.controlPanels = {"pipe.json"};
       },
       "pipe.json is listed in the manifest but missing."},
      {"a folder",
       [](ExtensionManifest& m, const fs::path& f) {
         fs::create_directories(f / "panels");
         m.contents.controlPanels = {"panels"};
       },
       "panels is listed in the manifest but missing."},
      {"over 16 MiB",
       [](ExtensionManifest& m, const fs::path& f) {
         put(f / "big.bin", "");
         fs::resize_file(f / "big.bin", (16u << 20) + 1);
         m.contents.exportTemplates = {"big.bin"};
       },
       "big.bin: larger than 16 MiB"},
      {"the refusal follows path order, not listing order",
       [](ExtensionManifest& m, const fs::path&) { m.contents.profiles = {"b-missing.json", "../outside.json"}; },
       "../outside.json points outside the extension."},
      {"broken signature before a broken profile",
       [](ExtensionManifest& m, const fs::path& f) {
         put(f / "p.json", "not a profile");
         put(f / "signature.json", "{\"algorithm\":\"ed25519\"}");
         m.contents.profiles = {"p.json"};
       },
       "Signature check failed: signature.json is malformed"},
      {"unreadable profile",
       [](ExtensionManifest& m, const fs::path& f) {
         put(f / "p.json", "{\"format\":\"pollwick.profile\"}");
         m.contents.profiles = {"p.json"};
       },
       "*p.json: "},
      {"another document as profile",
       [](ExtensionManifest& m, const fs::path& f) {
         put(f / "p.json", "{\"format\":\"other\"}");
         m.contents.profiles = {"p.json"};
       },
       "*p.json: "},
      {"decoders that are no array",
       [](ExtensionManifest& m, const fs::path& f) {
         put(f / "d.json", "{}");
         m.contents.decoders = {"d.json"};
       },
       "*d.json: "},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(package_);
    ExtensionManifest m = manifestFor("org.example.blink");
    writePackage(package_, m);
    c.make(m, package_);
    if (fs::is_regular_file(package_ / "extension.json") && c.name != "manifest is not JSON" &&
        c.name != "contents without exportTemplates" && c.name != "unknown kind") {
      put(package_ / "extension.json", m.encoded());
    }
    const auto before = snapshot(package_);
    const std::string message = refusalOf(package_).description();
    if (c.message.front() == '*') {
      EXPECT_EQ(message.substr(0, c.message.size() - 1), c.message.substr(1)) << message;
      EXPECT_GT(message.size(), c.message.size() - 1);
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(snapshot(package_), before);
  }
}

TEST_F(ExtensionLoaderTest, PathsThatStayInsideAreAccepted) {
  ExtensionManifest m = manifestFor("org.example.blink");
  m.api = {1, 0};  // a reversed range that still holds 1
  m.contents.profiles = {"profiles/../blink.json"};
  m.contents.controlPanels = {"gone/../panel.json", "./panel.json", "links/panel.json", "panel.json"};
  writePackage(package_, m, {{"blink.json", profileText()}, {"panel.json", "{}"}, {"profiles/readme", ""}});
  fs::create_directories(package_ / "links" / "deep");
  fs::create_symlink("deep/../../panel.json", package_ / "links" / "panel.json");
  const LoadedExtension loaded = ExtensionLoader::load(package_, {});
  ASSERT_EQ(loaded.profiles.size(), 1u);
  const std::string payload = payloadText(m, package_);
  // Each listed path appears as listed, with the same file's digest.
  const std::string sum = Integrity::sha256Hex(ByteSpan(reinterpret_cast<const std::uint8_t*>("{}"), 2));
  for (const std::string path : {"./panel.json", "gone/../panel.json", "links/panel.json", "panel.json"}) {
    EXPECT_NE(payload.find(path + " " + sum + "\n"), std::string::npos) << path;
  }
  m.api = {0, 3};
  put(package_ / "extension.json", m.encoded());
  EXPECT_NO_THROW((void)ExtensionLoader::load(package_, {}));
}

// A file listed over and over (by one path, other spellings or links) is
// hashed into a line for each listing but read once: 2,000 listings of a
// 16 MiB file would otherwise read 32 GiB.
TEST_F(ExtensionLoaderTest, AFileListedManyTimesIsReadOnce) {
  ExtensionManifest m = manifestFor("org.example.blink");
  put(package_ / "big.bin", std::string(16u << 20, 'x'));
  fs::create_symlink("big.bin", package_ / "alias.bin");
  for (int i = 0; i < 1000; ++i) {
    m.contents.exportTemplates.push_back("big.bin");
    m.contents.controlPanels.push_back(i % 2 == 0 ? "./big.bin" : "alias.bin");
  }
  writePackage(package_, m);
  const std::string payload = payloadText(m, package_);
  const std::string digest = run("sha256sum " + testing::shellQuoted((package_ / "big.bin").string())).substr(0, 64);
  std::size_t lines = 0;
  for (std::size_t at = payload.find(" " + digest + "\n"); at != std::string::npos;
       at = payload.find(" " + digest + "\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2000u);
}

// The walk that stands in for openat2 must agree with it.
TEST_F(ExtensionLoaderTest, OpeningBeneathAgreesWithAndWithoutOpenat2) {
  const fs::path base = root_.path() / "pkg";
  put(base / "data" / "real.txt", "real");
  put(root_.path() / "secret.txt", "secret");
  fs::create_symlink("data/real.txt", base / "inward");
  fs::create_symlink("inward", base / "chain");
  fs::create_directory_symlink("data", base / "datalink");
  fs::create_symlink("../secret.txt", base / "outward");
  fs::create_symlink((root_.path() / "secret.txt").string(), base / "absolute");
  fs::create_symlink("loop", base / "loop");
  fs::create_symlink("data/../../pkg/data/real.txt", base / "outAndBack");
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {"data/real.txt", 0}, {"inward", 0},  {"chain", 0},     {"datalink/real.txt", 0}, {"data/../inward", 0},
      {"outward", EXDEV},   {"absolute", EXDEV}, {"loop", ELOOP}, {"outAndBack", EXDEV},  {"data/none", ENOENT},
      {"../secret.txt", EXDEV},
  };
  package_files::Descriptor folder;
  ASSERT_EQ(package_files::openFolder(base, folder), 0);
  for (const auto resolution : {package_files::Resolution::automatic, package_files::Resolution::walkAlways}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (resolution == package_files::Resolution::automatic ? " (automatic)" : " (walk)"));
      package_files::Descriptor fd;
      EXPECT_EQ(package_files::openBeneath(folder.get(), c.path, fd, resolution), c.error);
      if (c.error != 0) continue;
      std::string read;
      EXPECT_EQ(package_files::readAll(fd.get(), 100, [&](ByteSpan p) { read.append(p.begin(), p.end()); }),
                package_files::ReadOutcome::read);
      EXPECT_EQ(read, "real");
    }
  }
}

TEST_F(ExtensionLoaderTest, VerifiedCommandsArriveDocumentedOrCandidate) {
  ExtensionManifest m = manifestFor("org.example.blink");
  m.contents.profiles = {"with-source.json", "blank-source.json"};
  m.contents.decoders = {"two.json", "one.json"};
  writePackage(package_, m,
               {{"with-source.json", profileText("datasheet p. 4")},
                {"blank-source.json", profileText(" \n\t")},
                {"two.json", decodersText(2)},
                {"one.json", decodersText(1)}});
  const LoadedExtension loaded = ExtensionLoader::load(package_, {});
  ASSERT_EQ(loaded.profiles.size(), 2u);
  EXPECT_EQ(loaded.profiles[0].commands.at(0).verification, VerificationStatus::documented);
  EXPECT_EQ(loaded.profiles[1].commands.at(0).verification, VerificationStatus::candidate);
  for (const DeviceProfile& p : loaded.profiles) {
    const std::string& line = p.commands.at(0).history.back();
    EXPECT_NE(line.find("Imported from extension org.example.blink"), std::string::npos) << line;
  }
  ASSERT_EQ(loaded.decoders.size(), 3u);
  EXPECT_EQ(loaded.decoders[0].name, "decoder 0");
  EXPECT_EQ(loaded.decoders[1].name, "decoder 1");
  EXPECT_EQ(loaded.decoders[2].name, "decoder 0");
}

TEST_F(ExtensionLoaderTest, SignaturesFromTheOpensslToolAndOursAgree) {
  if (!haveOpenSSL()) POLLWICK_SKIP_FOR_WANT("openssl is not installed");
  ExtensionManifest m = manifestFor("org.example.blink");
  m.contents.profiles = {"blink.json"};
  writePackage(package_, m, {{"blink.json", profileText()}});
  const fs::path key = root_.path() / "key.pem";
  run("openssl genpkey -algorithm ed25519 -out " + testing::shellQuoted(key.string()));
  const std::string publicKey = rawPublicKeyBase64(key, root_.path());

  // Signed by the tool over our payload: loads, untrusted then trusted.
  const fs::path payload = root_.path() / "payload.bin";
  const fs::path signature = root_.path() / "signature.bin";
  put(payload, payloadText(m, package_));
  run("openssl pkeyutl -sign -rawin -inkey " + testing::shellQuoted(key.string()) + " -in " +
      testing::shellQuoted(payload.string()) + " -out " + testing::shellQuoted(signature.string()));
  const std::string sig = contents(signature);
  ExtensionSignature file;
  file.publicKey = publicKey;
  file.signature = Base64::encode(ByteSpan(reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()));
  put(package_ / "signature.json", file.encoded());
  LoadedExtension loaded = ExtensionLoader::load(package_, {});
  EXPECT_EQ(loaded.signature.kind, SignatureState::Case::untrustedKey);
  EXPECT_EQ(loaded.signature.text, ExtensionLoader::fingerprint(publicKey));
  EXPECT_TRUE(std::regex_match(loaded.signature.text, std::regex("([0-9A-F]{2}:){7}[0-9A-F]{2}")));
  EXPECT_EQ(loaded.signature.title(), "Signed (untrusted key)");
  EXPECT_EQ(loaded.signerKey, publicKey);
  loaded = ExtensionLoader::load(package_, {"other", publicKey});
  EXPECT_EQ(loaded.signature, SignatureState::trusted(publicKey));

  // Signed by us with the tool's key: the tool verifies it.
  fs::remove(package_ / "signature.json");
  ExtensionLoader::sign(package_, Ed25519::PrivateKey::fromPEM(contents(key)));
  const ExtensionSignature ours = ExtensionSignature::decode(contents(package_ / "signature.json"));
  EXPECT_EQ(contents(package_ / "signature.json").find('\n'), std::string::npos);
  EXPECT_EQ(ours.algorithm, "ed25519");
  EXPECT_EQ(ours.publicKey, publicKey);
  const Bytes ourSignature = Base64::decode(ours.signature);
  put(signature, std::string(ourSignature.begin(), ourSignature.end()));
  const fs::path publicPEM = root_.path() / "public.pem";
  run("openssl pkey -in " + testing::shellQuoted(key.string()) + " -pubout -out " +
      testing::shellQuoted(publicPEM.string()));
  const std::string verdict = run("openssl pkeyutl -verify -pubin -rawin -inkey " +
                                  testing::shellQuoted(publicPEM.string()) + " -in " +
                                  testing::shellQuoted(payload.string()) + " -sigfile " +
                                  testing::shellQuoted(signature.string()));
  EXPECT_NE(verdict.find("Signature Verified Successfully"), std::string::npos) << verdict;
  EXPECT_EQ(ExtensionLoader::load(package_, {publicKey}).signature, SignatureState::trusted(publicKey));
}

TEST_F(ExtensionLoaderTest, BrokenOrStaleSignaturesRefuseThePackage) {
  ExtensionManifest m = manifestFor("org.example.blink");
  m.contents.controlPanels = {"panel.json"};
  writePackage(package_, m, {{"panel.json", "{}"}});
  const Ed25519::PrivateKey key = Ed25519::PrivateKey::generate();
  ExtensionLoader::sign(package_, key);
  const ExtensionSignature good = ExtensionSignature::decode(contents(package_ / "signature.json"));
  const std::string keyBytes = [&] {
    const Bytes b = Base64::decode(good.publicKey);
    return std::string(b.begin(), b.end());
  }();
  const auto base64 = [](const std::string& s) {
    return Base64::encode(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  const std::string malformed = "Signature check failed: signature.json is malformed";
  const std::string changed = "Signature check failed: contents changed after signing";
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  const auto with = [&](std::string algorithm, std::string publicKey, std::string signature) {
    return ExtensionSignature{std::move(algorithm), std::move(publicKey), std::move(signature)}.encoded();
  };
  const std::vector<Case> cases = {
      {"capital E", with("Ed25519", good.publicKey, good.signature), malformed},
      {"31-byte key", with("ed25519", base64(keyBytes.substr(1)), good.signature), malformed},
      {"33-byte key", with("ed25519", base64(keyBytes + "x"), good.signature), malformed},
      {"key not Base64", with("ed25519", good.publicKey.substr(1), good.signature), malformed},
      {"key with white space", with("ed25519", " " + good.publicKey, good.signature), malformed},
      {"signature not Base64", with("ed25519", good.publicKey, good.signature + "!"), malformed},
      {"no signature key", "{\"algorithm\":\"ed25519\",\"publicKey\":\"" + good.publicKey + "\"}", malformed},
      {"not JSON", "ed25519", malformed},
      {"an array", "[]", malformed},
      {"63-byte signature", with("ed25519", good.publicKey, base64(std::string(63, 'a'))), changed},
      {"another key", with("ed25519", base64(std::string(32, '\x01')), good.signature), changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(package_ / "signature.json", c.file);
    EXPECT_EQ(refusalOf(package_).description(), c.message);
  }

  // One changed byte of a listed file.
  put(package_ / "signature.json", good.encoded());
  EXPECT_EQ(ExtensionLoader::load(package_, {}).signature.kind, SignatureState::Case::untrustedKey);
  put(package_ / "panel.json", "{ }");
  EXPECT_EQ(refusalOf(package_).description(), changed);
  // A signature file that is a FIFO cannot be read: unsigned, not blocked.
  fs::remove(package_ / "signature.json");
  ASSERT_EQ(::mkfifo((package_ / "signature.json").c_str(), 0600), 0);
  EXPECT_EQ(ExtensionLoader::load(package_, {}).signature, SignatureState::unsignedPackage());
}

TEST(ExtensionLoaderTexts, FingerprintsAndTitles) {
  EXPECT_EQ(ExtensionLoader::fingerprint("not base64!"), "?");
  // SHA-256 of the empty text begins e3b0c44298fc1c14.
  EXPECT_EQ(ExtensionLoader::fingerprint(""), "E3:B0:C4:42:98:FC:1C:14");
  EXPECT_EQ(SignatureState::trusted("k").title(), "Signed (trusted)");
  EXPECT_EQ(SignatureState::invalid("r").title(), "Invalid signature");
  EXPECT_EQ(SignatureState::unsignedPackage().title(), "Unsigned");
  EXPECT_EQ(ExtensionLoadError::badContent("p", "d").description(), "p: d");
}

}  // namespace pollwick::extensions_test
