// What the music feature asks of features built beside it, which bind their answers at start:
// the modules manager knows whether the unpacked files of the generation modules are in place
// and whether its built-in generation manifest reads; the engine host probes the graphics card.
// Until a feature binds its answer, the question gets the answer written beside it.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace tw::music {

// Every entry of the modules list (for this data root) that is unpacked after download lies
// under "musicgen/" and is installed (an unpacked entry anywhere else: not installed). Unbound: true (only the engine's own files are checked).
void set_generation_files_check(std::function<bool(const std::filesystem::path& data_root)> fn);
bool generation_files_installed(const std::filesystem::path& data_root);

// The built-in generation modules manifest can be parsed. Unbound: true.
void set_generation_manifest_check(std::function<bool()> fn);
bool generation_manifest_parses();

// The cached graphics-card probe: {"gpu": name, "vram": GB} or none. Unbound: none.
void set_gpu_probe(std::function<std::optional<json::value>()> fn);
std::optional<json::value> gpu_probe_cached();

}  // namespace tw::music
