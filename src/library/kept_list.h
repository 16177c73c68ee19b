// The library list kept between calls: get_sfx_files answers from a list held for each section
// and brought up to date before every answer, never from a stale one. Its source folders are
// watched (every folder of their trees, each watch set before the folder is listed, so that no
// change falls between the two), and what changed since the last call is read at the start of
// the next one: a folder whose entries changed is listed again, a file that was written is
// looked at again. A folder that cannot be watched, or changes lost by the system, make the
// tree be walked whole again. The stored files the list reads (config.json, sfx_stats.json,
// sfx_trims.json, sfx_durs.json, the server manifest) are taken anew whenever they changed, by
// file identity and time as their documents keep them; the server files folder and the
// folders of trimmed copies are watched too.
//
// The reply is the text list_section gives (SectionList::to_json), byte for byte. Each item's
// text is held once, in the kept reply (an item keeps where its text stands there, and the
// figures its text is written from); an item's text is written again only when the item
// changed. After a change the reply is patched where it stands when nobody else holds it (the
// texts between the changes moved as whole pieces), else the pieces go into a new text.
//
//   auto text = tw::library::kept_list_json(Section::sfx, ai);   // shared, not copied
#pragma once

#include "library/sections.h"

#include <expected>
#include <memory>
#include <string>

namespace tw::library {

// The body of get_sfx_files. Fails only where list_section fails (the duration workers).
std::expected<std::shared_ptr<const std::string>, std::string> kept_list_json(Section s, bool ai_enabled);

}  // namespace tw::library
