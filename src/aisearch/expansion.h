// The query expansion of a sound search: the vendor's web server turns the user's words into
// phrases for the audio-text model, phrases to avoid, a length preference and a sound kind.
// Good expansions are remembered for the life of the process, keyed by the search key.
//
//   auto qx = aisearch::expansion_for(text, fast);   // none: search without one
#pragma once

#include "core/json.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::aisearch {

// The search text trimmed of Unicode white space, fully lower-cased, every "ё" read as "е";
// inner white space as typed.
std::string search_key(std::string_view text);

// Unicode scalar values in a UTF-8 text.
std::size_t char_count(std::string_view utf8);

// Longest key that may be sent to the server, in characters.
inline constexpr std::size_t kMaxKeyChars = 120;

// The text cut at every "|", each piece trimmed, empty pieces dropped.
json::array split_pipe_list(std::string_view text);

// The expansion in a server reply body: a first line of exactly "OK", then KEY, tab, VALUE
// lines (EN, NEG, LEN, KIND; later lines of a key win). The object holds en, neg, len, kind in
// this order. None when the first line is not "OK" or `en` stays empty.
std::optional<json::object> parse_expansion(std::string_view body);

// Expansions by search key; one lock, held for one look-up or one insertion.
class ExpansionCache {
 public:
  std::optional<json::object> find(const std::string& key) const;
  void put(const std::string& key, const json::object& qx);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, json::object> map_;
};

ExpansionCache& expansion_cache();

// Asks the server for the expansion of `key`: POST <base>/api_corvel_sfxq.php with {q, d, v},
// 3 s for the whole exchange, no user agent. None on any failure.
using Fetch = std::function<std::optional<std::string>(const std::string& key, const std::string& machine)>;
std::optional<std::string> fetch_expansion_text(const std::string& key, const std::string& machine);

// The expansion a sound search sends: the remembered one for its key, else (unless `fast`, and
// given a machine id) the server's, remembered when it is good. None otherwise.
struct ExpansionSources {
  ExpansionCache* cache = nullptr;                            // default: expansion_cache()
  std::function<std::optional<std::string>()> machine_id;     // default: platform::machine_id
  Fetch fetch;                                                // default: fetch_expansion_text
};
std::optional<json::object> expansion_for(std::string_view text, bool fast, const ExpansionSources& src = {});

}  // namespace tw::aisearch
