// What the modules manager needs of its neighbours, in one place: the vendor's addresses, the
// engines that hold module files open (engine/stop.h), and the music generation service's
// folders and process, which the music feature lends through slots it fills at start-up.
#pragma once

#include "core/slot.h"
#include "engine/stop.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::engine::links {

namespace fs = std::filesystem;

// The vendor's base address (a setting, no trailing "/"); empty when it is neither https nor
// http to a loopback host, so that nothing is fetched from it.
std::string vendor_base();
// The modules feed of this system: <modules base>linux-x64.txt?t=<unix seconds>.
std::string modules_feed_url(std::int64_t unix_seconds);

// Stops the helper engine and every other engine process that may hold module files open (the
// preview service, subtitle jobs and editors, the link downloader's mux run); blocks until they
// have ended.
inline void stop_engines_before_change() { stop_engines_for_modules(); }

// Holds the engine clients back (they wait before sending) while module files are replaced.
using ModulesChanging = engine::ModulesChanging;

// Filled by the music feature when it starts (music::fill_engine_slots); until then the root is
// <data root>/musicgen, there is no override and no service to stop.
struct MusicSlots {
  core::Slot<fs::path(const fs::path& data_root)> root_dir;
  core::Slot<bool()> override_active;
  core::Slot<void()> stop_service;
};
MusicSlots& music_slots();

// The music generation root: TW_GEN_ROOT, else the developer override's model folder, else
// <data root>/musicgen.
fs::path musicgen_root_dir(const fs::path& data_root);
// Whether the developer override of the music generator is active: its generation files then
// count as installed and no runtime folder is deleted.
bool generator_override_active();
// Ends the music generation service process, when one runs, and waits until it has ended.
void stop_musicgen_service();

}  // namespace tw::engine::links
