/*
 * Builds a throwaway repository root on disk for each test, with empty `public` and `accounts`
 * directories. `SetUp` must run first: a derived fixture that overrides it has to call it, since
 * the helpers write and read below `root_`. Files are addressed by paths relative to that root.
 */
#pragma once
// A small repository root for the account store tests: "public", "accounts/catalog.json" and
// per-account app configurations, in a fresh directory removed afterwards.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/tests/temp_dir.h"

namespace library::testing {

class AccountRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace("tolmira-accounts-");
    root_ = made_->path();
    std::filesystem::create_directories(root_ / "public");
    std::filesystem::create_directories(root_ / "accounts");
  }
  void TearDown() override { made_.reset(); }

  // Creates missing parent directories and replaces a file that is already there. The stream is a
  // temporary, so the bytes are flushed and closed before the method returns.
  void put(const std::string& relative, const std::string& bytes) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, the same as an empty one.
  std::string content(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // One account with an insights tab set up for knowledge documents.
  void add_knowledge_account(const std::string& slug) const {
    // Rewrites the whole catalog, so after two calls only the second slug is listed.
    put("accounts/catalog.json", R"({"accounts":[{"slug":")" + slug +
                                     R"(","displayName":"見本","status":"active","icon":"S","appConfig":"accounts/)" +
                                     slug + R"(/app.json","enabledAssetTypes":[]}]})");
    put("accounts/" + slug + "/app.json",
        R"({"schemaVersion":1,"tabs":{"script":{"enabled":false},"insights":{"enabled":true,"workflow":"post-learning-v1","knowledgeFile":"accounts/)" +
            slug + R"(/knowledge/knowledge.json","analysesFile":"accounts/)" + slug +
            R"(/knowledge/post-analyses.json"}}})");
  }

  std::optional<platform::testing::TemporaryDirectory> made_;
  std::filesystem::path root_;
};

}  // namespace library::testing
