/*
 * Keeps one replaceable callback per question the music code asks of other features: a setter
 * fills the slot, the matching function calls it. The two yes-or-no questions fall back to true,
 * so an unbound feature does not block generation by itself.
 */
#include "music/neighbours.h"

#include "core/slot.h"

#include <utility>

namespace tw::music {

namespace {

core::Slot<bool(const std::filesystem::path&)> g_files;
core::Slot<bool()> g_manifest;
core::Slot<std::optional<json::value>()> g_gpu;

}  // namespace

void set_generation_files_check(std::function<bool(const std::filesystem::path&)> fn) { g_files.set(std::move(fn)); }

bool generation_files_installed(const std::filesystem::path& data_root) { return g_files.call_or(true, data_root); }

void set_generation_manifest_check(std::function<bool()> fn) { g_manifest.set(std::move(fn)); }

bool generation_manifest_parses() { return g_manifest.call_or(true); }

void set_gpu_probe(std::function<std::optional<json::value>()> fn) { g_gpu.set(std::move(fn)); }

std::optional<json::value> gpu_probe_cached() { return g_gpu(); }

}  // namespace tw::music
