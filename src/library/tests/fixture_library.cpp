/*
 * Builds small asset libraries on disk for tests. The constructor lays down the accounts file and
 * the schema; metadata makers then produce records whose checksums match given bytes, and the add
 * methods write media and sidecar and remember the record. The catalog is written only when asked
 * for, so a test can leave it out or make it disagree with the files. The rest serves the
 * assertions and the test run: expected issues get the real root filled in, issues print readably,
 * and TMPDIR points to a private directory while tests run.
 */
#include "library/tests/fixture_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "json/json.h"
#include "library/root.h"
#include "platform/sha256.h"

namespace library::testing {

namespace fs = std::filesystem;

// No object here forbids additional properties, so unknown fields pass, and collection may be
// absent. A checksum value must be exactly 64 lower-case hex digits, so a record whose checksum
// was never filled in is rejected.
const std::string_view asset_schema_text = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "required": ["schemaVersion", "id", "label", "description", "type", "path", "accountScopes", "tags",
               "recommendedUses", "avoidUses", "aliases", "technical", "provenance", "origin", "checksum"],
  "properties": {
    "schemaVersion": {"type": "integer", "minimum": 1},
    "id": {"type": "string"},
    "label": {"type": "string"},
    "description": {"type": "string"},
    "type": {"type": "string"},
    "path": {"type": "string", "pattern": "^/"},
    "accountScopes": {"type": "array", "items": {"type": "string"}},
    "tags": {"type": "array", "items": {"type": "string"}},
    "recommendedUses": {"type": "array", "items": {"type": "string"}},
    "avoidUses": {"type": "array", "items": {"type": "string"}},
    "aliases": {"type": "array", "items": {"type": "string"}},
    "technical": {"type": "object"},
    "provenance": {
      "type": "object",
      "required": ["sourceType", "source", "licenseStatus"],
      "properties": {"sourceType": {"type": "string"}, "source": {"type": "string"},
                     "licenseStatus": {"type": "string"}}
    },
    "origin": {
      "type": "object",
      "required": ["account", "episodeIds"],
      "properties": {"account": {"type": "string"}, "episodeIds": {"type": "array", "items": {"type": "string"}}}
    },
    "checksum": {
      "type": "object",
      "required": ["algorithm", "value"],
      "properties": {"algorithm": {"const": "sha256"}, "value": {"type": "string", "pattern": "^[0-9a-f]{64}$"}}
    },
    "collection": {
      "type": "object",
      "required": ["pattern", "frameCount", "duplicateContentAllowed"],
      "properties": {"pattern": {"type": "string"}, "frameCount": {"type": "integer", "minimum": 1},
                     "duplicateContentAllowed": {"type": "boolean"}}
    }
  }
}
)";

namespace {

// Fills in everything single files and collections share, but leaves checksum.value empty for the
// caller to set. The path starts with a slash, so putting "public" in front gives a location
// relative to the root. A type without a directory throws.
domain::AssetMetadata base_metadata(std::string_view id, std::string_view type, std::string_view name) {
  const auto directory = type_directory(type);
  if (!directory) throw std::invalid_argument("no type directory for " + std::string(type));
  domain::AssetMetadata m;
  m.schema_version = 1;
  m.id = std::string(id);
  m.label = "見本 " + std::string(id);
  m.description = "テスト用の素材です。";
  m.type = std::string(type);
  m.path = "/" + std::string(*directory) + "/" + std::string(name);
  m.account_scopes = {"all"};
  m.tags = {"テスト"};
  m.recommended_uses = {"背景"};
  m.avoid_uses = {};
  m.aliases = {"sample-" + std::string(id)};
  m.technical = json::Value::object();
  m.technical["bytes"] = 11u;
  m.technical["format"] = "png";
  m.provenance.source_type = "original";
  m.provenance.source = "撮影チーム";
  m.provenance.license_status = "verified";
  m.origin.account = "acme";
  m.checksum.algorithm = "sha256";
  return m;
}

// Slugs are pasted in without escaping, so they must not contain quotes or backslashes. Every
// entry after the first is preceded by a comma; an empty list closes its bracket on the same line
// and is still valid JSON.
std::string accounts_text(const std::vector<std::string>& slugs) {
  std::string text = "{\n  \"accounts\": [";
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    text += i == 0 ? "\n" : ",\n";
    text += R"(    {"slug": ")" + slugs[i] + R"(", "displayName": ")" + slugs[i] +
            R"(", "status": "active", "icon": "A", "enabledAssetTypes": ["image"]})";
  }
  text += slugs.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

}  // namespace

// The root is made canonical so that symbolic links in the temporary path are already resolved
// when tests compare paths. It reads temp_, which therefore has to be initialised before root_.
FixtureLibrary::FixtureLibrary(std::vector<std::string> accounts) : root_(fs::canonical(temp_.path())) {
  fs::create_directories(root_ / "public");
  write("accounts/catalog.json", accounts_text(accounts));
  write("public/asset.schema.json", asset_schema_text);
}

// The checksum covers `media`, so the same bytes must be passed to add for the file to match;
// passing others makes a deliberate mismatch.
domain::AssetMetadata FixtureLibrary::single(std::string_view id, std::string_view type, std::string_view file,
                                             std::string_view media) {
  domain::AssetMetadata m = base_metadata(id, type, file);
  m.checksum.value = platform::sha256_hex(media);
  return m;
}

// Hashes each frame, joins the hex digests in name order and hashes that text. Frames given as b,
// a yield the hash of hex(a) + hex(b), 128 characters, so the order of the list does not matter.
// Names compare as text, which puts "10.png" before "2.png". They affect only the order and are
// not hashed themselves.
std::string FixtureLibrary::collection_digest(const std::vector<Frame>& frames) {
  std::vector<const Frame*> ordered;
  for (const Frame& frame : frames) ordered.push_back(&frame);
  std::ranges::sort(ordered, [](const Frame* a, const Frame* b) { return a->name < b->name; });
  std::string joined;
  for (const Frame* frame : ordered) joined += platform::sha256_hex(frame->bytes);
  return platform::sha256_hex(joined);
}

// Digest and frame count both come from `frames`, so add_collection needs the same list to agree
// with the record. An empty list gives a count of 0, below the schema's minimum of 1.
domain::AssetMetadata FixtureLibrary::collection(std::string_view id, std::string_view type, std::string_view directory,
                                                 const std::vector<Frame>& frames) {
  domain::AssetMetadata m = base_metadata(id, type, directory);
  m.checksum.value = collection_digest(frames);
  m.collection = domain::AssetCollection{"{index}.png", frames.size(), false};
  return m;
}

// A file's sidecar sits beside it and a collection's sits inside its directory: "/a/x.png" gives
// "public/a/x.png.asset.json", while a collection at "/a/run" gives
// "public/a/run/collection.asset.json".
std::string FixtureLibrary::sidecar_of(const domain::AssetMetadata& metadata) {
  const std::string relative = "public" + metadata.path;
  return metadata.collection ? relative + "/collection.asset.json" : relative + ".asset.json";
}

void FixtureLibrary::add(const domain::AssetMetadata& metadata, std::string_view media) {
  write("public" + metadata.path, media);
  write(sidecar_of(metadata), sidecar_text(metadata));
  // Kept for write_catalog(), which lists records in the order they were added; adding one twice
  // lists it twice.
  added_.push_back(metadata);
}

void FixtureLibrary::add_collection(const domain::AssetMetadata& metadata, const std::vector<Frame>& frames) {
  make_directory("public" + metadata.path);
  for (const Frame& frame : frames) write("public" + metadata.path + "/" + frame.name, frame.bytes);
  write(sidecar_of(metadata), sidecar_text(metadata));
  added_.push_back(metadata);
}

std::string FixtureLibrary::catalog_text(const std::vector<domain::AssetMetadata>& records) {
  json::Writer out(json::Form::pretty, 2);
  out.begin_array();
  for (const auto& record : records) json::write_into(record, out);
  out.end_array();
  std::string text = out.take();
  text.push_back('\n');
  return text;
}

std::string FixtureLibrary::sidecar_text(const domain::AssetMetadata& metadata) {
  return json::write_record_file_text(metadata);
}

// Writes the records remembered so far, so it has to be called again after a later add for that
// record to be listed.
void FixtureLibrary::write_catalog() { write_catalog(added_); }

// Takes plain JSON values rather than records, so a test can change the result of catalog_values,
// or write entries that are no valid record at all.
void FixtureLibrary::write_catalog_values(const json::Array& values) {
  write("public/catalog.json", json::to_pretty_file_text(json::Value(values)));
}

json::Array FixtureLibrary::catalog_values(const std::vector<domain::AssetMetadata>& records) {
  json::Array values;
  for (const auto& record : records) values.push_back(json::to_value(record));
  return values;
}

void FixtureLibrary::write_catalog(const std::vector<domain::AssetMetadata>& records) {
  write("public/catalog.json", catalog_text(records));
}

fs::path FixtureLibrary::write(std::string_view relative, std::string_view bytes) const {
  const fs::path file = path(relative);
  fs::create_directories(file.parent_path());
  // Binary mode keeps the bytes exactly as given, which the checksums depend on, and truncation
  // replaces an earlier file whole. If opening fails, the stream stays failed, the write does
  // nothing and the check below throws.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.native());
  return file;
}

void FixtureLibrary::link(std::string_view relative, const fs::path& target) const {
  const fs::path at = path(relative);
  fs::create_directories(at.parent_path());
  // Creating a symbolic link fails if the name is taken, so an existing file or link goes first.
  // Removing a link leaves its target alone, and the new target need not exist.
  fs::remove(at);
  fs::create_symlink(target, at);
}

// Removes a file or a whole tree; a path that does not exist is no error.
void FixtureLibrary::remove(std::string_view relative) const { fs::remove_all(path(relative)); }

void FixtureLibrary::make_directory(std::string_view relative) const { fs::create_directories(path(relative)); }

std::vector<domain::ValidationIssue> issues_at(const fs::path& root, const std::vector<Expected>& expected) {
  const auto at_root = [&](std::string text) {
    constexpr std::string_view mark = "{root}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), root.native());
      // Steps past the inserted root, so the search never looks inside it and ends even if the
      // root contained the mark. With root "/t", "{root}/a {root}/b" becomes "/t/a {root}/b", the
      // search resumes at 2 and finds the next mark at 5.
      at += root.native().size();
    }
    return text;
  };
  std::vector<domain::ValidationIssue> out = expected;
  for (domain::ValidationIssue& issue : out) {
    issue.message = at_root(issue.message);
    if (issue.path) issue.path = at_root(*issue.path);
  }
  return out;
}

}  // namespace library::testing

namespace domain {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidationIssue; it makes failed comparisons show the issue as text.
void PrintTo(const ValidationIssue& issue, std::ostream* out) {
  std::string text;
  write_validation_issue(issue, text);
  *out << text;
}
}  // namespace domain

namespace library::testing {
namespace {

// The lock files of the libraries under test go to a directory of this test run rather than the
// machine's temporary directory, where they would stay for good.
class LockDirectory final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* previous = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (previous != nullptr) previous_ = previous;
    directory_.emplace();
    ::setenv("TMPDIR", directory_->path().c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again rather than left empty.
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // Destroyed only after TMPDIR has stopped pointing at it.
    directory_.reset();
  }

 private:
  // Empty when TMPDIR was not set, which is kept apart from its being set to an empty string.
  std::optional<std::string> previous_;
  std::optional<TempDir> directory_;
};

// Registers during static initialisation, so linking this code into a test program is enough and
// its main needs no change. GoogleTest takes ownership of the environment, so it must not be
// deleted here; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const lock_directory = ::testing::AddGlobalTestEnvironment(new LockDirectory);

}  // namespace
}  // namespace library::testing
