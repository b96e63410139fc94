#pragma once
// A library root written file by file for tests: accounts, the schema, media, sidecars and the
// aggregate catalog, in the bytes the program itself writes (sidecars and catalog in the pretty
// layout with a final line feed), so a test can break exactly one thing and name the findings it
// expects. Shared by the tests of validation, loading, search, the preflight and the registration
// transaction.
//
//   FixtureLibrary lib;                                   // accounts acme and beta, the schema
//   auto logo = FixtureLibrary::single("logo", "image", "logo.png");
//   lib.add(logo, "png bytes");                           // media and sidecar
//   lib.write_catalog();                                  // the catalog of everything added
//   lib.write("public/images/extra.png", "x");            // then break something

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "json/json.h"
#include "library/tests/media_files.h"

namespace library::testing {

// A draft-07 schema of our own making for asset metadata: every member required and typed, the
// checksum value as 64 lower-case hexadecimal digits.
extern const std::string_view asset_schema_text;

struct Frame {
  std::string name;
  std::string bytes;
};

class FixtureLibrary {
 public:
  // A canonical root in a fresh temporary directory with `public`, accounts/catalog.json listing
  // `accounts` (each active) and public/asset.schema.json.
  explicit FixtureLibrary(std::vector<std::string> accounts = {"acme", "beta"});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }
  // The text of a path below the root, as findings and records show it.
  std::string text(std::string_view relative) const { return path(relative).native(); }

  // Valid metadata of one single-file asset at "/<type directory>/<file>", scoped to "all", whose
  // checksum is that of `media`.
  static domain::AssetMetadata single(std::string_view id, std::string_view type, std::string_view file,
                                      std::string_view media = "media bytes");
  // Valid metadata of a collection at "/<type directory>/<directory>" whose checksum and frame
  // count are those of `frames` (in name order).
  static domain::AssetMetadata collection(std::string_view id, std::string_view type, std::string_view directory,
                                          const std::vector<Frame>& frames);
  // The checksum of a collection: the SHA-256 of its frames' hexadecimal digests, in order.
  static std::string collection_digest(const std::vector<Frame>& frames);

  // Writes the media file and the sidecar of `metadata` and remembers it for the catalog.
  void add(const domain::AssetMetadata& metadata, std::string_view media = "media bytes");
  // Writes the frames and the collection's sidecar and remembers it for the catalog.
  void add_collection(const domain::AssetMetadata& metadata, const std::vector<Frame>& frames);
  const std::vector<domain::AssetMetadata>& added() const { return added_; }

  // public/catalog.json holding everything added, in the order added (or the records given).
  void write_catalog();
  void write_catalog(const std::vector<domain::AssetMetadata>& records);
  // The bytes of a catalog of `records`; of one sidecar.
  static std::string catalog_text(const std::vector<domain::AssetMetadata>& records);
  // public/catalog.json holding any JSON values, in the same layout.
  void write_catalog_values(const json::Array& values);
  // The catalog elements of `records` as generic values, to be broken before writing.
  static json::Array catalog_values(const std::vector<domain::AssetMetadata>& records);
  static std::string sidecar_text(const domain::AssetMetadata& metadata);

  // Low-level changes, relative to the root.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
  void link(std::string_view relative, const std::filesystem::path& target) const;
  void remove(std::string_view relative) const;
  void make_directory(std::string_view relative) const;

  // Where a sidecar of an asset lies below the root ("public/images/logo.png.asset.json").
  static std::string sidecar_of(const domain::AssetMetadata& metadata);

 private:
  TempDir temp_;
  std::filesystem::path root_;
  std::vector<domain::AssetMetadata> added_;
};

// A finding as the tests write it: "{root}" in its message or path stands for the fixture's root.
using Expected = domain::ValidationIssue;
std::vector<domain::ValidationIssue> issues_at(const std::filesystem::path& root,
                                               const std::vector<Expected>& expected);

}  // namespace library::testing

namespace domain {
void PrintTo(const ValidationIssue& issue, std::ostream* out);
}  // namespace domain
