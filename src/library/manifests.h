// Keeping the server library's manifests up to date: each section's copy in its cloud root is
// asked for again at most every 601 s, with the entity tag of the copy on disk, so an unchanged
// manifest costs the server a 304. The copy's modification time is the freshness clock.
//
//   if (auto root = cloud_dir(s)) { refresh_cloud_manifest(s, *root); rows = parse_cloud_manifest(s, *root)->rows; }
#pragma once

#include "library/sections.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::library {

namespace fs = std::filesystem;

// The entity tag file beside the manifest: "music.etag" or "manifest.etag".
std::string_view etag_name(Section s);
// The vendor's address of the section's manifest.
std::string manifest_request_url(Section s);

// A copy younger than this is used without asking the server.
inline constexpr long long kManifestFreshSeconds = 601;

// Asks for the manifest when the copy is missing or not fresh: a 200 whose body begins "OK"
// replaces the copy (then its entity tag, when the answer has a usable one), a 304 renews the
// copy's time, anything else leaves both files as they are. Never fails, never logs.
void refresh_cloud_manifest(Section s, const fs::path& root);

// The manifest's text when the file is there and is UTF-8; none otherwise.
std::optional<std::string> read_manifest_text(Section s, const fs::path& root);

}  // namespace tw::library
