/*
 * Maps command names to short lambdas that read their arguments, call the music functions and turn
 * the outcome into a JSON value or an error text. Probing and generating share one path:
 * service_request needs the application handle, passes on a time limit and hands the answer to
 * reply_of. Cutting and fit checks use reply_of directly.
 */
#include "music/commands.h"

#include "commands/registry.h"
#include "core/app.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "music/generation.h"
#include "music/segment.h"
#include "music/service.h"
#include "music/smart_search.h"

#include <chrono>
#include <system_error>

namespace tw {

namespace {

using namespace std::chrono_literals;
using cmd::Args;
using cmd::Result;

Result reply_of(std::expected<json::object, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return json::value(std::move(*r));
}

// The handle is checked first because musicgen_request takes it by reference and keeps its address
// as the target of progress events. Without one the command fails with the bare text "musicgen".
Result service_request(json::object request, std::chrono::milliseconds timeout) {
  App* a = app();
  if (!a) return std::unexpected(std::string("musicgen"));
  return reply_of(music::musicgen_request(*a, std::move(request), timeout));
}

}  // namespace

void register_music_commands() {
  // The modules manager asks the music root and stops the service through these.
  music::fill_engine_slots();
  // The path is answered even when the folder cannot be created; ec only keeps create_directories
  // from throwing.
  cmd::bind("musicgen_dir", [](const Args&) -> Result {
    const auto dir = music::created_music_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return json::value(json::string(paths::string_from_lossy(dir)));
  });

  cmd::bind("musicgen_available", [](const Args&) -> Result {
    return json::value(music::generation_offered());
  });

  cmd::bind("musicgen_probe", [](const Args&) -> Result {
    return service_request({{"cmd", "probe"}}, 120s);
  });

  cmd::bind("musicgen_generate", [](const Args& a) -> Result {
    const auto dir = music::created_music_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An existing folder is no error here. The request carries this path as its "out", so a folder
    // that cannot be made ends the command before the service is asked.
    if (ec) return std::unexpected(paths::format_error_text(ec));
    music::GenerateAsk ask{.caption = a.str("caption"),
                           .duration = a.f64("duration"),
                           .quality = a.str("quality"),
                           .name = a.opt_str("name"),
                           .tag = a.opt_str("tag"),
                           .variants = a.opt_u32("variants"),
                           .bpm = a.opt_u32("bpm"),
                           .fade_out = a.opt_f64("fadeOut")};
    return service_request(music::generation_request(ask, dir), 3600s);
  });

  cmd::bind("musicgen_unload", [](const Args&) -> Result {
    music::stop_musicgen_service();
    log::line("musicgen: служба выключена (простой)");
    return json::value(nullptr);
  });

  cmd::bind("musicgen_delete", [](const Args& a) -> Result {
    auto d = music::delete_created_track(music::created_music_dir(), a.str("path"));
    if (!d) return std::unexpected(d.error());
    return json::value(nullptr);
  });

  cmd::bind("music_segment", [](const Args& a) -> Result {
    music::SegmentAsk ask{.path = a.str("path"),
                          .mode = a.str("mode"),
                          .sec = a.f64("sec"),
                          .bpm = a.opt_f64("bpm"),
                          .title = a.opt_str("title")};
    // Cuts go below the configured export path, whereas created music stays under the default
    // exports folder.
    return reply_of(music::cut_segment(ask, fs::path(get_export_path()) / "Музыка — фрагменты"));
  });

  cmd::bind("music_segment_fits", [](const Args& a) -> Result {
    // `cuts`: [[mode, sec], …], the entries of a track's menu.
    std::vector<music::CutOffer> offers;
    const json::value& cuts = a.json("cuts");
    const json::array* list = cuts.if_array();
    // A value that is not an array leaves list null and the loop does not run; a malformed entry
    // sets it to null and stops. Either way the whole command is refused, since answers are
    // matched to offers by position. [["loop", 30], ["best"]] fails at its second entry, while an
    // empty array passes and yields an empty fits.
    for (std::size_t i = 0; list && i < list->size(); ++i) {
      const json::array* c = (*list)[i].if_array();
      if (!c || c->size() != 2 || !(*c)[0].is_string() || !(*c)[1].is_number()) {
        list = nullptr;
        break;
      }
      offers.push_back({.mode = std::string((*c)[0].get_string()), .sec = (*c)[1].to_number<double>()});
    }
    if (!list)
      return std::unexpected(std::string("invalid args `cuts` for command `music_segment_fits`: [[mode, sec], …] expected"));
    return reply_of(music::segment_fits(fs::path(a.str("path")), a.opt_f64("bpm"), offers));
  });

  cmd::bind("music_smart_search", [](const Args& a) -> Result {
    music::SmartAsk ask{.mode = a.str("mode"), .q = a.opt_str("q"), .deep = a.opt_bool("deep"),
                        .file = a.opt_str("file")};
    auto hits = music::music_smart_search(ask);
    if (!hits) return std::unexpected(hits.error());
    return json::value(std::move(*hits));
  });
}

}  // namespace tw
