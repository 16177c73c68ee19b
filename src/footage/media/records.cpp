/*
 * Copies the preview service's JSON replies into item fields. The callers apply a reply before
 * they count its files, since item_cache_bytes reads the paths from the item.
 */
#include "footage/media/records.h"

#include "core/json_record.h"

#include <string>

namespace tw::footage {

namespace {

// A missing key and a value that does not convert both give none, so callers cannot tell them
// apart.
template <class T>
std::optional<T> sheet_of(const json::object& reply, std::string_view key) {
  const json::value* v = reply.if_contains(key);
  if (!v) return std::nullopt;
  auto r = json::from_value<T>(*v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

void apply_media_info(FootItem& it, const json::object& r) {
  // Only ever raised: a reply without the flag leaves an item already marked still as it is, while
  // the fields below are overwritten.
  if (json::flag_of(r, "still")) it.still = true;
  it.w = json::low_u32_of(r, "w");
  it.h = json::low_u32_of(r, "h");
  it.fps = json::number_of(r, "fps");
  it.dur = json::number_of(r, "dur");
  it.codec = json::text_of(r, "codec");
  it.pix_fmt = json::text_of(r, "pix_fmt");
  it.alpha = json::flag_of(r, "alpha");
  it.black_bg = json::flag_of(r, "black_bg");
  it.audio = json::flag_of(r, "audio");
  it.poster = json::text_of(r, "poster");
  it.sprite = json::text_of(r, "sprite");
  it.frames = json::low_u32_of(r, "frames");
  it.fw = json::low_u32_of(r, "fw");
  it.fh = json::low_u32_of(r, "fh");
  it.preview = json::text_of(r, "preview");
  it.play_original = json::flag_of(r, "play_original");
  it.ready = true;
  it.err.clear();
}

// A reply with no usable sheet clears the one the item had.
void parse_scrub(FootItem& it, const json::object& r) { it.scrub = sheet_of<Scrub>(r, "scrub"); }

void apply_view_reply(FootItem& it, const json::object& r) { it.view = json::text_of(r, "view"); }

std::optional<Loop> loop_of_reply(const json::object& r) {
  auto l = sheet_of<Loop>(r, "loop");
  // A loop without a sheet path names no file, so it counts as no loop.
  if (l && l->sheet.empty()) return std::nullopt;
  return l;
}

}  // namespace tw::footage
