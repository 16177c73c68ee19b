// Keys written by earlier builds, which lower-cased every path before keying it: footage.json's
// exclusions (keyed by the source's path key), the index's item ids (and the cached files named
// by them), the page's favourites, collections and uses, and the inbox's hidden ids. Where the
// file system keeps letter case they are carried over to the keys of this build once, at start,
// so nothing the user set up or the cache made is lost; a key already of this build is left as
// it is, so a second start changes nothing.
#pragma once

#include "footage/records.h"

#include <filesystem>
#include <string>
#include <unordered_map>

namespace tw::footage {

struct Rekeyed {
  bool conf = false;   // footage.json changed (exclusions, the page's data)
  bool index = false;  // item ids changed
  std::unordered_map<std::string, std::string> ids;  // earlier id -> this build's
};

// Carries the keys of `conf` and `index` over; the cached files of a re-keyed item in
// `cache_dir`'s kind folders are renamed to the new id with it.
Rekeyed carry_over_folded_keys(Conf& conf, IndexFile& index, const std::filesystem::path& cache_dir);

// Whether `hidden` holds the file's id, of this build or of an earlier one.
template <class Set>
bool hidden_file(const Set& hidden, const std::string& id, const std::string& folded_id) {
  return hidden.contains(id) || (folded_id != id && hidden.contains(folded_id));
}

}  // namespace tw::footage
