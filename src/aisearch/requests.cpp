#include "aisearch/requests.h"

#include "core/config.h"

namespace tw::aisearch {

json::array string_array(const std::vector<std::string>& list) {
  json::array a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(json::string(s));
  return a;
}

json::object sfx_search_request(const std::string& text, std::optional<std::uint32_t> limit,
                                const std::optional<json::object>& qx) {
  return {{"cmd", "search"},
          {"text", text},
          {"limit", limit.value_or(kSfxSearchLimit)},
          {"qx", qx ? json::value(*qx) : json::value(nullptr)}};
}

json::object music_search_request(const std::string& text, std::optional<std::uint32_t> limit) {
  return {{"cmd", "music_search"}, {"text", text}, {"limit", limit.value_or(kMusicSearchLimit)}};
}

json::object with_expansion(json::object reply, const std::optional<json::object>& qx) {
  reply["qx"] = qx.has_value();
  reply["qxd"] = qx ? json::value(*qx) : json::value(nullptr);
  return reply;
}

json::object names_request(const std::vector<std::string>& paths) {
  return {{"cmd", "names"}, {"paths", string_array(paths)}};
}

json::object index_request(const std::vector<std::string>& roots, bool music,
                           const std::optional<std::vector<std::string>>& only) {
  return {{"cmd", music ? "music_index" : "index"},
          {"roots", string_array(roots)},
          {"only", only ? json::value(string_array(*only)) : json::value(nullptr)}};
}

json::object load_request(const std::vector<std::string>& roots, bool music) {
  return {{"cmd", music ? "music_load" : "load"}, {"roots", string_array(roots)}};
}

json::object forget_request(const std::string& path, bool music) {
  return {{"cmd", "forget"}, {"path", path}, {"music", music}};
}

json::object similar_request(const std::string& path, bool music, std::optional<std::uint32_t> limit) {
  return {{"cmd", music ? "music_similar" : "similar"},
          {"path", path},
          {"limit", limit.value_or(music ? kMusicSimilarLimit : kSfxSimilarLimit)}};
}

std::vector<std::string> index_roots(const std::optional<std::vector<std::string>>& roots, bool music) {
  if (roots) return *roots;
  // A music run takes the music folders: the sound folders would index sounds as music.
  Config c = load_config();
  return music ? c.music_paths : c.sfx_paths;
}

const Send& helper_send() {
  static const Send s = [](json::object req, std::chrono::milliseconds t) {
    return engine::helper_request(std::move(req), t);
  };
  return s;
}

}  // namespace tw::aisearch
