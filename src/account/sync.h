// The account's copies on the vendor's server: the user's presets (my_presets.json), the sound
// statistics (sfx_stats.json) and the sound library's layout (sfx_data_v2.json). Each sync is one
// form posted with the e-mail and the token; no file lock is held while it is on the wire, and
// what the answer changes is applied to the file as it is when the answer comes, so changes made
// meanwhile are kept.
#pragma once

#include "effects/effects.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::account {

// The word of an answer that the server has done what it was asked.
inline constexpr std::string_view kSyncDone = "success";

// The presets sync's answer: "status" required, "presets" the account's copy.
struct PresetsSyncResponse {
  std::string status;
  std::optional<std::vector<effects::MyPreset>> presets;
};
BOOST_DESCRIBE_STRUCT(PresetsSyncResponse, (), (status, presets))
constexpr auto json_rules(const PresetsSyncResponse*) {
  return json::Rules<PresetsSyncResponse>{}.required(&PresetsSyncResponse::status);
}

// The layout sync's answer: "status" required, "data" the account's copy of the file's text.
struct MetadataSyncResponse {
  std::string status;
  std::optional<std::string> data;
  std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(MetadataSyncResponse, (), (status, data, message))
constexpr auto json_rules(const MetadataSyncResponse*) {
  return json::Rules<MetadataSyncResponse>{}.required(&MetadataSyncResponse::status);
}

// Without a presets file (or with one that cannot be used, which is moved aside), asks for the
// account's copy ("sync") and makes it the file, followed by any preset made meanwhile that the
// copy lacks; with one, sends the list for the server to keep ("replace"). "Synced" when done.
std::expected<std::string, std::string> sync_presets_cloud(const std::string& email);

// Sends the statistics and carries out the answer: new weights and decay ("Synced"), or the
// entries of sounds or of effects removed ("Local sounds wiped", "Local effects wiped").
std::expected<std::string, std::string> sync_sfx_cloud(const std::string& email);

// Sends the layout file's text; a copy of the server's that is longer than 10 bytes, differs from
// it and reads as the layout record replaces the file when the file has not changed since it was
// sent ("Updated"); otherwise "Synced".
std::expected<std::string, std::string> sync_metadata_cloud(const std::string& email);

}  // namespace tw::account
