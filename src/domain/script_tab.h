/*
 * Models the script tab as a tree of plain structs and gives each struct a `json::Record`
 * specialisation that ties JSON keys to its members. A tab config holds script options; an option
 * holds its lines together with the telop cues, footage and storyboard panels that refer to those
 * lines by index. The specialisations drive reading and writing alike, so a member missing from
 * its tuple is neither read nor written. A member that is neither optional nor marked
 * `json::defaulted` must be present in the input, whatever initialiser its struct gives it.
 */
#pragma once
// The script tab of an account's app configuration and the script options prepared for it. Read
// from the account's "app.json" (through the app configuration), written only into command
// results. Undeclared keys are dropped; members marked "carried" are read by no part of the
// program and only pass from the file to the interface.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace domain {

// Both bounds are required keys once the range is present. They are read as 32-bit unsigned
// integers, so 4294967295 is the largest value that fits, and a negative or fractional number is
// an error instead of being rounded.
struct AccountDurationRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;  // not checked against `min`
  // Compares member by member. The defaulted comparisons nest, so comparing two tab configs
  // reaches down to each panel and cue, and the order of list elements counts.
  friend bool operator==(const AccountDurationRange&, const AccountDurationRange&) = default;
};

// A cue without `role` or `anchor` still reads, and an absent one is left out when the cue is
// written. `lineIndex` and `text` have to be there.
struct AccountScriptTelopCue {
  std::uint64_t line_index = 0;  // may point past the option's lines; nothing checks it
  std::string text;
  std::optional<std::string> role;
  std::optional<std::string> anchor;
  friend bool operator==(const AccountScriptTelopCue&, const AccountScriptTelopCue&) = default;
};

// One panel can cover several lines, hence a list of indexes where a cue has one. Apart from
// `b_roll_inset`, every member is required, so a panel with nothing to say still needs an empty
// `spokenText`.
struct AccountScriptStoryboardPanel {  // carried
  std::vector<std::uint64_t> line_indexes;
  std::string heading;
  std::string mode;
  std::string speaker;
  std::string spoken_text;
  std::string camera;
  std::string direction;
  std::optional<std::string> b_roll_inset;
  friend bool operator==(const AccountScriptStoryboardPanel&, const AccountScriptStoryboardPanel&) = default;
};

struct AccountScriptStoryboard {
  std::string path;
  std::string alt;
  // Read from its own key and not derived from `panels`. The key is required even when `panels` is
  // absent, so a count of 4 beside an empty list is a valid record; do not use it as a bound for
  // indexing `panels`.
  std::uint32_t panel_count = 0;                      // carried
  std::vector<AccountScriptStoryboardPanel> panels;  // carried; absent: empty
  friend bool operator==(const AccountScriptStoryboard&, const AccountScriptStoryboard&) = default;
};

// `asset_path` and `asset_alt` are separate optionals: the reader accepts either without the
// other, so test the one you are about to use.
struct AccountScriptSupportingFootage {
  std::string id;
  std::uint64_t line_index = 0;
  std::string label;
  std::string shot_instruction;
  std::string edit_purpose;
  std::string display_mode;
  std::string anchor;
  std::uint32_t preferred_duration_ms = 0;
  std::optional<std::string> asset_path;  // absent: the footage still has to be shot
  std::optional<std::string> asset_alt;
  friend bool operator==(const AccountScriptSupportingFootage&, const AccountScriptSupportingFootage&) = default;
};

// Serves two members of an option: the single optional `edit_preview` and the list `cut_previews`.
struct AccountScriptEditPreview {
  std::string path;
  std::string alt;
  friend bool operator==(const AccountScriptEditPreview&, const AccountScriptEditPreview&) = default;
};

// The target of the line indexes held by the cues, the footage and the storyboard's panels.
// Removing or reordering `lines` without updating those indexes makes them point at other text,
// and no error reports it.
struct AccountScriptOption {
  std::string id;
  std::string title;
  // `concept` is a keyword since C++20, so the member cannot share the name of its JSON key.
  std::string concept_text;  // "concept"
  std::uint32_t estimated_seconds = 0;
  std::vector<std::string> lines;
  std::vector<AccountScriptTelopCue> telops;
  std::vector<std::string> shot_guide;
  std::vector<AccountScriptSupportingFootage> supporting_footage;  // absent: empty
  // Not optional, unlike the edit preview: an option with no `storyboard` key fails to read.
  AccountScriptStoryboard storyboard;
  std::optional<AccountScriptEditPreview> edit_preview;
  std::vector<AccountScriptEditPreview> cut_previews;  // absent: empty
  std::optional<std::string> rationale;                // carried
  std::vector<std::string> knowledge_refs;             // carried; absent: empty
  friend bool operator==(const AccountScriptOption&, const AccountScriptOption&) = default;
};

// `enabled` is the one required key, so `{"enabled":true}` is a complete tab. Written back it
// becomes `{"enabled":true,"multipleTakes":false}`, because the other members are left out while
// absent or empty.
struct AccountScriptTabConfig {
  bool enabled = false;
  std::optional<std::string> workflow;
  std::optional<std::string> share_url;
  std::vector<std::string> accept;  // carried; absent: empty
  bool multiple_takes = false;      // carried; absent: false, always written
  std::optional<AccountDurationRange> duration_seconds;  // carried
  // The options are read as part of the tab, so one faulty option fails the whole configuration:
  // `"scripts": [{}]` ends in "missing field `id`", not in an empty list.
  std::vector<AccountScriptOption> scripts;              // absent: empty
  friend bool operator==(const AccountScriptTabConfig&, const AccountScriptTabConfig&) = default;
};

// Read with json::read_text (errors with their position) or json::read_value (without); written
// into the command results with json::write_into.

}  // namespace domain

// This specialisation and those below must be visible before the reader or writer of their type is
// instantiated, which is why they share a header with the structs.
template <>
struct json::Record<domain::AccountDurationRange> {
  using T = domain::AccountDurationRange;
  // Appears in the reader's messages, as in "expected struct" and the name, so renaming it changes
  // error text.
  static constexpr std::string_view name = "AccountDurationRange";
  static constexpr auto members = std::make_tuple(json::field("min", &T::min), json::field("max", &T::max));
};

template <>
struct json::Record<domain::AccountScriptTelopCue> {
  using T = domain::AccountScriptTelopCue;
  static constexpr std::string_view name = "AccountScriptTelopCue";
  // The tuple's order is the order in which keys are written. A record given as an array also
  // takes its elements in this order, so moving an entry changes both forms.
  static constexpr auto members = std::make_tuple(json::field("lineIndex", &T::line_index),
                                                  json::field("text", &T::text), json::field("role", &T::role),
                                                  json::field("anchor", &T::anchor));
};

template <>
struct json::Record<domain::AccountScriptStoryboardPanel> {
  using T = domain::AccountScriptStoryboardPanel;
  static constexpr std::string_view name = "AccountScriptStoryboardPanel";
  static constexpr auto members =
      std::make_tuple(json::field("lineIndexes", &T::line_indexes), json::field("heading", &T::heading),
                      json::field("mode", &T::mode), json::field("speaker", &T::speaker),
                      json::field("spokenText", &T::spoken_text), json::field("camera", &T::camera),
                      json::field("direction", &T::direction), json::field("bRollInset", &T::b_roll_inset));
};

template <>
struct json::Record<domain::AccountScriptStoryboard> {
  using T = domain::AccountScriptStoryboard;
  static constexpr std::string_view name = "AccountScriptStoryboard";
  // `json::defaulted` lets the key be absent when reading, and `json::when_not_empty` leaves it
  // out when writing an empty list. The pair means that an explicit `"panels": []` is not
  // preserved: it reads as empty and is then written as no key at all.
  static constexpr auto members = std::make_tuple(
      json::field("path", &T::path), json::field("alt", &T::alt), json::field("panelCount", &T::panel_count),
      json::field("panels", &T::panels, json::defaulted, json::when_not_empty));
};

template <>
struct json::Record<domain::AccountScriptSupportingFootage> {
  using T = domain::AccountScriptSupportingFootage;
  static constexpr std::string_view name = "AccountScriptSupportingFootage";
  static constexpr auto members =
      std::make_tuple(json::field("id", &T::id), json::field("lineIndex", &T::line_index),
                      json::field("label", &T::label), json::field("shotInstruction", &T::shot_instruction),
                      json::field("editPurpose", &T::edit_purpose), json::field("displayMode", &T::display_mode),
                      json::field("anchor", &T::anchor), json::field("preferredDurationMs", &T::preferred_duration_ms),
                      json::field("assetPath", &T::asset_path), json::field("assetAlt", &T::asset_alt));
};

template <>
struct json::Record<domain::AccountScriptEditPreview> {
  using T = domain::AccountScriptEditPreview;
  static constexpr std::string_view name = "AccountScriptEditPreview";
  static constexpr auto members = std::make_tuple(json::field("path", &T::path), json::field("alt", &T::alt));
};

template <>
struct json::Record<domain::AccountScriptOption> {
  using T = domain::AccountScriptOption;
  static constexpr std::string_view name = "AccountScriptOption";
  // Three lists carry the defaulted pair; `lines`, `telops` and `shotGuide` do not. Those must be
  // present even when empty, and are written as `[]`.
  static constexpr auto members = std::make_tuple(
      json::field("id", &T::id), json::field("title", &T::title), json::field("concept", &T::concept_text),
      json::field("estimatedSeconds", &T::estimated_seconds), json::field("lines", &T::lines),
      json::field("telops", &T::telops), json::field("shotGuide", &T::shot_guide),
      json::field("supportingFootage", &T::supporting_footage, json::defaulted, json::when_not_empty),
      json::field("storyboard", &T::storyboard), json::field("editPreview", &T::edit_preview),
      json::field("cutPreviews", &T::cut_previews, json::defaulted, json::when_not_empty),
      json::field("rationale", &T::rationale),
      json::field("knowledgeRefs", &T::knowledge_refs, json::defaulted, json::when_not_empty));
};

template <>
struct json::Record<domain::AccountScriptTabConfig> {
  using T = domain::AccountScriptTabConfig;
  static constexpr std::string_view name = "AccountScriptTabConfig";
  // `multipleTakes` is defaulted without `json::when_not_empty`, so a file that lacks the key
  // still yields an explicit `false` in the output.
  static constexpr auto members = std::make_tuple(
      json::field("enabled", &T::enabled), json::field("workflow", &T::workflow),
      json::field("shareUrl", &T::share_url), json::field("accept", &T::accept, json::defaulted, json::when_not_empty),
      json::field("multipleTakes", &T::multiple_takes, json::defaulted),
      json::field("durationSeconds", &T::duration_seconds),
      json::field("scripts", &T::scripts, json::defaulted, json::when_not_empty));
};

// Compiled once, in script_tab.cpp.
extern template struct json::RecordReader<domain::AccountDurationRange>;
// A new record needs a reader and a writer line here and the two matching definitions in the
// source file. Declaring without defining breaks the link; leaving out both makes the units that
// use the record compile their own copies.
extern template struct json::RecordWriter<domain::AccountDurationRange>;
extern template struct json::RecordReader<domain::AccountScriptTelopCue>;
extern template struct json::RecordWriter<domain::AccountScriptTelopCue>;
extern template struct json::RecordReader<domain::AccountScriptStoryboardPanel>;
extern template struct json::RecordWriter<domain::AccountScriptStoryboardPanel>;
extern template struct json::RecordReader<domain::AccountScriptStoryboard>;
extern template struct json::RecordWriter<domain::AccountScriptStoryboard>;
extern template struct json::RecordReader<domain::AccountScriptSupportingFootage>;
extern template struct json::RecordWriter<domain::AccountScriptSupportingFootage>;
extern template struct json::RecordReader<domain::AccountScriptEditPreview>;
extern template struct json::RecordWriter<domain::AccountScriptEditPreview>;
extern template struct json::RecordReader<domain::AccountScriptOption>;
extern template struct json::RecordWriter<domain::AccountScriptOption>;
extern template struct json::RecordReader<domain::AccountScriptTabConfig>;
extern template struct json::RecordWriter<domain::AccountScriptTabConfig>;
