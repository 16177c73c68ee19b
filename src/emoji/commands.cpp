/*
 * Binds the emoji command names to handlers that read the arguments, call the emoji functions and
 * shape the reply. Catalogue and pack answers are JSON text already and skip re-encoding; the
 * others are built as JSON values. An error word passes through unchanged.
 */
#include "emoji/commands.h"

#include "commands/registry.h"
#include "core/paths.h"
#include "emoji/emoji.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// An answer kept as JSON text is replied as it is.
Result text_reply(std::expected<std::string, emoji::Word> r) {
  if (!r) return std::unexpected(r.error());
  return cmd::Reply::json_text(std::move(*r));
}

}  // namespace

void register_emoji_commands() {
  cmd::bind("emoji_catalog", [](const Args&) -> Result { return text_reply(emoji::emoji_catalog()); });

  cmd::bind("emoji_pack", [](const Args& a) -> Result {
    // A missing "fresh" counts as false, so a recent cached pack may answer.
    return text_reply(emoji::emoji_pack(a.str("name"), a.opt_bool("fresh").value_or(false)));
  });

  cmd::bind("emoji_file", [](const Args& a) -> Result {
    const std::string& kind = a.str("kind");
    // Checked before the call because fetch_emoji_file puts the kind into the file name and
    // returns a file already present without looking at its bytes.
    if (kind != "webp" && kind != "webm" && kind != "tgs") return std::unexpected(std::string("bad_name"));
    auto f = emoji::fetch_emoji_file(a.str("pack"), a.str("id"), kind);
    if (!f) return std::unexpected(f.error());
    return json::value(json::string(paths::string_from_lossy(*f)));
  });

  cmd::bind("emoji_tgs", [](const Args& a) -> Result {
    auto t = emoji::emoji_tgs(a.str("pack"), a.str("id"));
    if (!t) return std::unexpected(t.error());
    return json::value(json::string(*t));
  });

  cmd::bind("emoji_render", [](const Args& a) -> Result {
    // Raw values go in; render_settings normalises them, so size 301 becomes 300 for tgs.
    emoji::RenderAsk ask{.pack = a.str("pack"),
                         .id = a.str("id"),
                         .name = a.str("name"),
                         .size = a.u32("size"),
                         .sec = a.opt_u32("sec"),
                         .kind = a.opt_str("kind")};
    auto r = emoji::render_emoji(ask);
    if (!r) return std::unexpected(r.error());
    return json::value(std::move(*r));
  });

  cmd::bind("emoji_state", [](const Args&) -> Result { return json::value(emoji::emoji_state()); });
}

}  // namespace tw
