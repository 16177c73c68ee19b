// The user's layout of a library section (collections, tags, their items, hidden and corrected
// kinds, covers of folders on disk, names given to items): sfx_data_v2.json for the sound
// section, music_data.json for music, both indented with two spaces. The sound section reads
// the older sfx_tags.json while sfx_data_v2.json has never existed (a damaged one kept aside
// counts), and starts with one collection and two tags when neither does. Both files are documents of the store: the account's cloud
// sync writes sfx_data_v2.json through the same document, under the same lock.
#pragma once

#include "commands/records.h"
#include "core/store.h"
#include "library/sections.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cmd {
constexpr store::DocRules<SfxMetadata> document_rules(const SfxMetadata*) {
  return {.indent = 2, .log_prefix = "library: "};
}
}  // namespace tw::cmd

namespace tw::library {

namespace fs = std::filesystem;
using cmd::CategorySettings;
using cmd::SfxMetadata;

// sfx_tags.json: the older layout, read only.
struct OldMetadata {
  std::vector<CategorySettings> categories;
  std::map<std::string, std::vector<std::string>> associations;
};
BOOST_DESCRIBE_STRUCT(OldMetadata, (), (categories, associations))
constexpr auto json_rules(const OldMetadata*) {
  return json::Rules<OldMetadata>{}.required(&OldMetadata::categories, &OldMetadata::associations);
}

// The sound section's start: the collection "Избранное", the tags "Удары" and "Свуши".
SfxMetadata seeded_metadata();

// The section's file in the application data folder; none without that folder. The first time
// a run asks, keys of earlier builds in it are carried over (rekey.h).
std::optional<fs::path> metadata_path(Section s);

// The section's record: its file; for the sound section without one, the older layout
// converted, else the seed; for music without one, the empty record. A file that cannot be read
// is kept aside and read as the empty record, for the sound section until the next save writes
// the file again. Nothing else is written.
// Fails only without an application data folder or when an unusable file cannot be kept aside.
std::expected<SfxMetadata, std::string> load_metadata(Section s);

// Replaces the section's file with the record.
std::expected<void, std::string> save_metadata(const SfxMetadata& m, Section s);

// The sound section's file as the cloud sync sends it: its bytes; none when there is none; an
// error text when it cannot be read.
std::expected<std::optional<std::string>, std::string> read_sfx_metadata_text();

// The account's copy of the sound section's file from the server, written as it came in place
// of the file, under the document's lock, when the text reads as the layout record and the file
// still holds `was` (what read_sfx_metadata_text gave before the copy was asked for). False when
// either is not so, and nothing is written.
std::expected<bool, std::string> replace_sfx_metadata_text(const std::optional<std::string>& was,
                                                            std::string_view text);

}  // namespace tw::library
