// The bodies of the queue's commands: a probed link queued with the user's choices, and the
// cancel, retry, removal and clearing of items, and the change of the save folder. Each runs
// after the downloader's lazy start. Failures are the reply texts: the JSON error of the link
// commands, or "bad_args", "no_item", "bad_path".
#pragma once

#include "commands/records.h"
#include "core/json.h"
#include "linkdl/records.h"

#include <expected>
#include <string>
#include <vector>

namespace tw::linkdl {

// linkdl_start: the new queued item made from the probe's description of the key.
std::expected<LdItem, std::string> start_linkdl_download(const std::string& key, const cmd::StartOpts& opts);

// 1 to 32 hexadecimal characters: the form of every id the queue makes.
bool is_item_id(std::string_view id);

std::expected<void, std::string> cancel_linkdl_item(const std::string& id);
std::expected<LdItem, std::string> retry_linkdl_item(const std::string& id);
void remove_linkdl_items(const std::vector<std::string>& ids, bool delete_files);
void clear_linkdl_history();
// An absolute host path ("/"-rooted), made with its parents: the new snapshot.
std::expected<json::value, std::string> set_linkdl_dir(const std::string& path);

}  // namespace tw::linkdl
