// The footage library's stored records: the settings of footage.json (Conf, with the inbox's
// InboxConf as its last key) and the items of footage_index.json (FootItem, IndexFile). The page
// receives items in the same form as the index holds them.
#pragma once

#include "core/json_record.h"
#include "core/store.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::footage {

// The inbox's own settings, kept under "inbox" of footage.json. A value of the wrong type in any
// field makes the whole footage.json unreadable.
struct InboxConf {
  bool clip_off = false;                                        // clipboard pictures not saved
  std::vector<std::string> dirs;                                // extra inbox folders
  std::map<std::string, std::string> orders;                    // editor project -> its folder ("" declined)
  std::vector<std::pair<std::string, std::uint64_t>> picked;    // dropped files, [path, unix seconds]
  std::vector<std::string> off;                                 // switched-off source kinds
  std::vector<std::pair<std::string, std::uint64_t>> hidden;    // hidden items, [id, unix seconds]
};
BOOST_DESCRIBE_STRUCT(InboxConf, (), (clip_off, dirs, orders, picked, off, hidden))
constexpr json::Rules<InboxConf> json_rules(const InboxConf*) { return json::Rules<InboxConf>{}.array_form(); }

inline constexpr std::uint64_t kDefaultCacheLimit = 5'368'709'120;  // 5 GiB

// footage.json: the sources, their exclusions, the cache and stock settings, the page's data.
struct Conf {
  std::vector<std::string> sources;                          // tidy form, in the order added
  json::value data;                                          // the page's own, never looked into
  std::uint64_t cache_limit = 0;                             // bytes; 0 stands for 5 GiB
  bool all = false;                                          // prepare the whole library
  std::string stock_route;                                   // "tarnwick", "auto", "direct"
  std::map<std::string, std::vector<std::string>> exclude;   // source path key -> excluded paths
  InboxConf inbox;
};
BOOST_DESCRIBE_STRUCT(Conf, (), (sources, data, cache_limit, all, stock_route, exclude, inbox))
constexpr json::Rules<Conf> json_rules(const Conf*) { return json::Rules<Conf>{}.array_form(); }
constexpr store::DocRules<Conf> document_rules(const Conf*) {
  return {.indent = 2, .log_prefix = "footage: "};
}

struct Scrub {
  std::string sheet;
  std::uint32_t n = 0, cols = 0, fw = 0, fh = 0;
  double dur = 0;
};
BOOST_DESCRIBE_STRUCT(Scrub, (), (sheet, n, cols, fw, fh, dur))
// Also read as an array of its fields in order (the missing last ones at their defaults).
constexpr json::Rules<Scrub> json_rules(const Scrub*) { return json::Rules<Scrub>{}.array_form(); }

struct Loop {
  std::string sheet;
  std::uint32_t n = 0, cols = 0, fw = 0, fh = 0;
  double fps = 0;
};
BOOST_DESCRIBE_STRUCT(Loop, (), (sheet, n, cols, fw, fh, fps))
constexpr json::Rules<Loop> json_rules(const Loop*) { return json::Rules<Loop>{}.array_form(); }

// One video or picture of the library (a source's file or an inbox file).
struct FootItem {
  std::string id;        // 16 hex digits of the path (its case kept here), size and last-write second
  std::string path;
  std::string name;      // file name without its last extension
  std::string source;    // the source as listed in footage.json, or "inbox"
  std::string dir;       // folder below the source, "" directly in it
  std::string ext;       // lower case, no dot
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // unix seconds, 0 before 1970
  bool still = false;
  std::uint32_t w = 0, h = 0;
  double fps = 0, dur = 0;
  std::string codec, pix_fmt;
  bool alpha = false, black_bg = false, audio = false;
  std::string poster, sprite;
  std::uint32_t frames = 0, fw = 0, fh = 0;
  std::string preview;
  bool play_original = false;
  std::optional<Scrub> scrub;
  std::string view;
  bool ready = false;
  std::string err;
  std::optional<Loop> loop;
  std::string inbox;     // the inbox kind of an inbox item
  std::uint64_t at = 0;  // arrival, unix seconds
};
BOOST_DESCRIBE_STRUCT(FootItem, (),
                      (id, path, name, source, dir, ext, size, mtime, still, w, h, fps, dur, codec,
                       pix_fmt, alpha, black_bg, audio, poster, sprite, frames, fw, fh, preview,
                       play_original, scrub, view, ready, err, loop, inbox, at))

// footage_index.json, written compact.
struct IndexFile {
  std::vector<FootItem> items;
  std::map<std::string, std::uint64_t> used;  // item id -> unix seconds of its last use
};
BOOST_DESCRIBE_STRUCT(IndexFile, (), (items, used))
constexpr store::DocRules<IndexFile> document_rules(const IndexFile*) {
  return {.max_bytes = std::size_t{1} << 30, .log_prefix = "footage: "};
}

}  // namespace tw::footage
