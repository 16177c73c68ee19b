#include "footage/media/records.h"

#include "core/json_record.h"

#include <string>

namespace tw::footage {

namespace {

bool flag(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  return v && v->is_bool() && v->get_bool();
}

// A non-negative integer as 32 bits (its low ones when larger); 0 for anything else.
std::uint32_t u32(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  if (!v) return 0;
  if (v->is_uint64()) return static_cast<std::uint32_t>(v->get_uint64());
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint32_t>(v->get_int64());
  return 0;
}

double number(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  if (!v) return 0;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return 0;
}

std::string text(const json::object& o, std::string_view k) {
  const json::value* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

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
  if (flag(r, "still")) it.still = true;
  it.w = u32(r, "w");
  it.h = u32(r, "h");
  it.fps = number(r, "fps");
  it.dur = number(r, "dur");
  it.codec = text(r, "codec");
  it.pix_fmt = text(r, "pix_fmt");
  it.alpha = flag(r, "alpha");
  it.black_bg = flag(r, "black_bg");
  it.audio = flag(r, "audio");
  it.poster = text(r, "poster");
  it.sprite = text(r, "sprite");
  it.frames = u32(r, "frames");
  it.fw = u32(r, "fw");
  it.fh = u32(r, "fh");
  it.preview = text(r, "preview");
  it.play_original = flag(r, "play_original");
  it.ready = true;
  it.err.clear();
}

void parse_scrub(FootItem& it, const json::object& r) { it.scrub = sheet_of<Scrub>(r, "scrub"); }

void apply_view_reply(FootItem& it, const json::object& r) { it.view = text(r, "view"); }

std::optional<Loop> loop_of_reply(const json::object& r) {
  auto l = sheet_of<Loop>(r, "loop");
  if (l && l->sheet.empty()) return std::nullopt;
  return l;
}

}  // namespace tw::footage
