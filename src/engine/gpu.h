// The graphics card, as the card maker's management tool `nvidia-smi` (found on PATH) reports
// it: the first card's name and total video memory, asked once a run, and its free video memory,
// asked on every call. Every failure (no tool, no card, a failing tool, output that does not
// parse) is an absent answer; nothing is logged. The tool gets a time limit (10 s, or
// $TW_NVIDIA_SMI_TIMEOUT_MS), after which the probe answers as if no card were there.
#pragma once

#include "core/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tw::engine {

struct GpuCard {
  std::string name;           // without the maker's "NVIDIA " and "GeForce " prefixes
  std::optional<double> vram;  // total video memory in GiB, one decimal; none when not finite
  // {"gpu": name, "vram": number or null}
  json::object to_json() const;
};

// MiB as GiB rounded to tenths, halves away from zero (3911 -> 3.8).
double gib_tenths(double mib);

// The first line of the description query's output ("NVIDIA GeForce RTX 3060, 12288"), split at
// its last comma; none when there is no line, no comma or no number after it.
std::optional<GpuCard> parse_gpu_info(std::string_view out);
// The first line of the free-memory query's output ("8123") in GiB; none when it is no number
// or the result is not finite.
std::optional<double> parse_gpu_free(std::string_view out);

// How long the tool may run.
std::chrono::milliseconds nvidia_smi_time_limit();

// Runs the tool (blocking) and parses its answer.
std::optional<GpuCard> probe_gpu_info();
std::optional<double> probe_gpu_free();

// probe_gpu_info once a run: the first finished probe's answer, an absent one too, is kept
// until the program ends. Concurrent first calls may each probe; the first answer stored wins.
std::optional<GpuCard> gpu_probe_cached();

}  // namespace tw::engine
