// The helper engine requests of AI search and their time-outs: text search, naming, index runs,
// loading and forgetting, similarity. Each builder gives the request object with its keys in
// the order the engine is sent them; `helper_request` adds the id.
#pragma once

#include "core/json.h"
#include "engine/helper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::aisearch {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kSearchTimeout = 60s;   // searches, similarity, forget
inline constexpr std::chrono::seconds kNamesTimeout = 120s;
inline constexpr std::chrono::seconds kLoadTimeout = 300s;
inline constexpr std::chrono::seconds kIndexTimeout = 14400s;
inline constexpr std::chrono::seconds kControlTimeout = 20s;  // pause, resume, cancel

inline constexpr std::uint32_t kSfxSearchLimit = 300, kMusicSearchLimit = 60;
inline constexpr std::uint32_t kSfxSimilarLimit = 100, kMusicSimilarLimit = 60;

json::array string_array(const std::vector<std::string>& list);

// {cmd "search", text, limit, qx (the expansion or null)}
json::object sfx_search_request(const std::string& text, std::optional<std::uint32_t> limit,
                                const std::optional<json::object>& qx);
// {cmd "music_search", text, limit}
json::object music_search_request(const std::string& text, std::optional<std::uint32_t> limit);
// The sound search's reply: `qx` (whether an expansion went with the request) and `qxd` (it, or
// null) set in place, or appended when absent.
json::object with_expansion(json::object reply, const std::optional<json::object>& qx);

// {cmd "names", paths}
json::object names_request(const std::vector<std::string>& paths);
// {cmd "index"/"music_index", roots, only (null when absent)}
json::object index_request(const std::vector<std::string>& roots, bool music,
                           const std::optional<std::vector<std::string>>& only);
// {cmd "load"/"music_load", roots}
json::object load_request(const std::vector<std::string>& roots, bool music);
// {cmd "forget", path, music}
json::object forget_request(const std::string& path, bool music);
// {cmd "similar"/"music_similar", path, limit (100 for sounds, 60 for music when absent)}
json::object similar_request(const std::string& path, bool music, std::optional<std::uint32_t> limit);

// The roots of an index run: the given ones (an empty list included), else the configured
// folders of the run's own section.
std::vector<std::string> index_roots(const std::optional<std::vector<std::string>>& roots, bool music);

// What sends a request and waits for its reply; engine::helper_request in the program.
using Send = std::function<engine::Reply(json::object, std::chrono::milliseconds)>;
const Send& helper_send();

}  // namespace tw::aisearch
