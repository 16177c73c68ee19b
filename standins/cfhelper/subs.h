// `cfhelper subs <stage> …`: the subtitle engine, one stage a run, working in a job folder.
//
//   words    <media> <dir>  |  <dir>/segments.tsv <dir> --dur D --w W --h H --fps F
//   phrases  <dir>
//   job      <dir> <look>      (an empty look: a live look)
//   restyle  <dir> <look>
//   titles   <dir> <recipe> <styles folder>
//   render   <dir> <styles folder>
//
// Standard output carries the lines the program reads: "PROGRESS <stage> <0..1>", "INFO <text>",
// "DONE [result]" or "ERR <code> [text]" last. Diagnostics go to standard error.
#pragma once

#include "tools.h"

#include <boost/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfh::subs {

namespace fs = std::filesystem;
namespace json = boost::json;

int subs_main(int argc, char** argv);

// The stages, each given its arguments after the stage's name.
int words_main(const std::vector<std::string>& args);
int phrases_main(const std::vector<std::string>& args);
int job_main(const std::vector<std::string>& args, bool restyle);
int titles_main(const std::vector<std::string>& args);
int render_main(const std::vector<std::string>& args);

// ---- the output lines ----
void progress(std::string_view stage, double fraction);
void info(std::string_view text);
int done(std::string_view result = {});
int err(std::string_view code, std::string_view text = {});

// ---- job files ----

// A recognised word: its text, start and end in seconds (timeline seconds for a timeline job),
// and the recogniser's confidence 0..1.
struct Word {
  std::string w;
  double t = 0, e = 0, p = 0;
};

// A phrase as word indices: the words before the key words, the key words, the words after
// (first and last, inclusive; none when empty). Hidden phrases make no title.
struct Range {
  int first = 0, last = -1;
  bool empty() const { return last < first; }
};
struct Phrase {
  Range l1, acc, l3;
  bool hide = false;
  int first() const { return !l1.empty() ? l1.first : acc.first; }
  int last() const { return !l3.empty() ? l3.last : acc.last; }
};

// The measures of the media or timeline.
struct Measures {
  double dur = 0, fps = 0;
  unsigned w = 0, h = 0;
};

std::optional<json::value> read_json(const fs::path& file);
// Any JSON number as a double; none for a missing value or one of another type.
std::optional<double> num(const json::value* v);

// job/job.json of a job folder, its measures given their defaults (25 fps, 1920x1080).
struct JobFile {
  json::value doc;
  std::vector<Word> words;
  std::vector<Phrase> phrases;
  Measures m;
  std::string look;
};
// The file, or the code of its failure: "no_job" (missing or no object), "no_speech" (no word or
// no phrase).
std::expected<JobFile, std::string> read_job(const fs::path& dir);
// Writes the text whole: a temporary file in the same folder renamed over the target.
bool write_file(const fs::path& file, std::string_view text);

std::vector<Word> words_of(const json::value& v);
json::array words_json(const std::vector<Word>& words);
std::vector<Phrase> phrases_of(const json::value& events);
json::array phrases_json(const std::vector<Phrase>& phrases);
Measures measures_of(const json::value& v);

// Number rounded to `places` decimals, for short texts in the job files.
double round_to(double v, int places);

// A phrase's text, its words joined with single spaces.
std::string phrase_text(const std::vector<Word>& words, const Phrase& p);
// When a phrase is on screen: from its first word to the next phrase's start, or at most a second
// after its last word.
std::pair<double, double> phrase_span(const std::vector<Word>& words, const std::vector<Phrase>& all,
                                      std::size_t i, double dur);

// SubRip text of the shown phrases.
std::string srt_text(const std::vector<Word>& words, const std::vector<Phrase>& phrases, double dur);


}  // namespace cfh::subs
