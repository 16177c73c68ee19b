// The link downloader's stored and sent records: one download of the list (LdItem), the queue
// file linkdl.json (Saved), the tools status (LdTools), and the probe's reply (LdProbe with its
// qualities and its sound-only choice).
#pragma once

#include "core/json_record.h"
#include "core/store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::linkdl {

// One download. Every key is always written, in this order; any may be missing when read.
struct LdItem {
  std::string id;         // unique in the list
  std::string key;        // the probed link's key
  std::string url;
  std::string site;
  std::string title;
  std::string channel;
  std::string thumb;
  double duration = 0;    // seconds
  std::uint32_t quality = 0;  // picture height; 0 when only the sound is wanted
  std::string label;
  bool audio_only = false;
  std::optional<double> from;  // cut start, seconds; none: from the beginning
  std::optional<double> to;    // cut end; none: to the end
  std::string state;      // queued, tools, download, mux (active); done, error, canceled (final)
  std::string stage;      // the Russian text of the current step
  double pct = 0;         // fraction 0..1
  double speed = 0;       // bytes a second
  double eta = 0;         // seconds left
  std::uint64_t got = 0;
  std::uint64_t total = 0;
  std::string path;       // the finished file
  std::uint64_t size = 0;
  std::string err;        // the error class of a failed item
  std::string err_text;
  std::uint64_t at = 0;       // made, unix seconds
  std::uint64_t done_at = 0;  // finished, unix seconds
  std::string why;
  std::string name;       // the user's file name
};
BOOST_DESCRIBE_STRUCT(LdItem, (),
                      (id, key, url, site, title, channel, thumb, duration, quality, label, audio_only,
                       from, to, state, stage, pct, speed, eta, got, total, path, size, err, err_text, at,
                       done_at, why, name))

// Only these three states are final; any other text, the empty one included, is active.
bool is_final_state(const std::string& state);

// linkdl.json: compact, in the application data folder. A file that cannot be read as this
// record is kept aside as linkdl.json.bad and the queue starts empty.
struct Saved {
  std::string dir;        // save folder; empty: the default
  std::uint64_t upd = 0;  // last check for a downloader update, unix seconds
  std::vector<LdItem> items;  // newest first
};
BOOST_DESCRIBE_STRUCT(Saved, (), (dir, upd, items))
constexpr store::DocRules<Saved> document_rules(const Saved*) { return {.log_prefix = "linkdl: "}; }

// The tools status, sent as "linkdl-tools" and as "tools" of the state reply.
struct LdTools {
  bool ready = false;       // the tools are usable
  bool installing = false;  // an installation runs
  double pct = 0;           // its progress, 0..1
  std::string ytdlp;        // the installed downloader's version
  std::string err;          // "no_tools" after a failed installation
};
BOOST_DESCRIBE_STRUCT(LdTools, (), (ready, installing, pct, ytdlp, err))

// One offered video quality.
struct LdQuality {
  std::uint32_t h = 0;     // the ladder height it was made for
  std::string label;       // 1080p, 4K, Видео …
  double fps = 0;
  std::uint64_t size = 0;  // bytes, the separate sound included when the video has none
  bool recode = false;     // must be converted to H.264 for the editor
  double recode_sec = 0;   // estimated seconds of that conversion
};
BOOST_DESCRIBE_STRUCT(LdQuality, (), (h, label, fps, size, recode, recode_sec))

// The sound-only choice.
struct LdAudio {
  double abr = 0;          // kbit/s
  std::uint64_t size = 0;
  std::string codec;       // AAC, Opus, MP3 …
};
BOOST_DESCRIBE_STRUCT(LdAudio, (), (abr, size, codec))

// The reply of a probe.
struct LdProbe {
  std::string key;
  std::string url;          // the validated link
  std::string site;
  std::string title;
  std::string channel;
  double duration = 0;
  std::string thumb;        // the cached thumbnail's path, or empty
  std::string webpage_url;
  std::vector<LdQuality> qualities;  // highest first
  std::optional<LdAudio> audio;      // null when there is no usable sound
  bool has_storyboard = false;
};
BOOST_DESCRIBE_STRUCT(LdProbe, (),
                      (key, url, site, title, channel, duration, thumb, webpage_url, qualities, audio,
                       has_storyboard))

}  // namespace tw::linkdl
