// The download job: one queued item carried from its probed link to a finished file in the save
// folder. The tools are made ready, the link's description taken from the probe cache (or probed
// again), the formats chosen for the item's quality, the file downloaded by the downloader into
// the job's hidden folder ".linkdl-<id>" in the save folder and, when it must be joined,
// converted for the editor, cut or reduced to sound, handed to the mux engine; the result is
// moved to a free name in the save folder. A clip of a plain stream is cut by the mux engine
// straight from the site. A failure whose detail holds "403" is tried once more after a fresh
// probe.
#pragma once

#include "core/json.h"
#include "linkdl/failures.h"
#include "linkdl/formats.h"
#include "linkdl/records.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::linkdl {

namespace fs = std::filesystem;

// Runs the item's job on the calling thread (the worker's): the finished file, or the failure.
std::expected<fs::path, LdFailure> run_download_job(const std::string& id);

// ---- the choices a job makes, apart from its files ----

// The height of a ladder (highest first) for a wanted quality: 0 the highest; the quality itself
// when offered, else the first not above it, else the lowest. None for an empty ladder.
std::optional<std::uint32_t> pick_height(const std::vector<std::uint32_t>& ladder, std::uint32_t quality);

// The inputs of an item: the video (absent for sound only) and the separate sound (absent when
// the video carries it).
struct JobInputs {
  std::optional<LdFormat> video, audio;
  std::vector<const LdFormat*> list() const;  // video first
};
std::expected<JobInputs, LdFailure> choose_job_inputs(const std::vector<LdFormat>& formats, std::uint32_t quality,
                                                      bool audio_only);

struct JobClip {
  double start = 0, end = 0;
  bool clip = false;  // a piece was asked for
  bool cut = false;   // and it is not (almost) the whole video
};
std::expected<JobClip, LdFailure> job_clip(std::optional<double> from, std::optional<double> to, double duration);

struct JobPlan {
  bool recode = false;  // the video must become H.264
  bool direct = false;  // the one downloaded MP4 is the result, no mux engine needed
};
JobPlan job_plan(const JobInputs& in, bool audio_only, bool cut);

// The base of the finished file's name: the user's name when not blank, else the title; a cut
// adds " <start>–<end>".
std::string job_base_name(const std::string& name, const std::string& title, const JobClip& c);

// Whether every input can be read by the mux engine straight from the site.
bool can_cut_from_stream(const JobInputs& in);

}  // namespace tw::linkdl
