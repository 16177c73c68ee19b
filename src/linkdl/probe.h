// The probe of a pasted link: checked, the tools made ready, the downloader's description
// obtained (from the five-hour cache or a run), and turned into the card the page shows: site,
// title, channel, duration, a local thumbnail, the qualities with sizes and conversion notes,
// the sound-only choice.
#pragma once

#include "core/json.h"
#include "linkdl/failures.h"
#include "linkdl/records.h"

#include <expected>
#include <string>
#include <string_view>

namespace tw::linkdl {

// Blocks while the tools are installed and the downloader runs: never on the event loop.
std::expected<LdProbe, LdFailure> probe_link(std::string_view text);

// The display name of the site: the extractor's (YouTube, TikTok, …), else the link's host for
// the generic extractor, else the extractor key as it is.
std::string site_name(const json::value& info, std::string_view link);

}  // namespace tw::linkdl
