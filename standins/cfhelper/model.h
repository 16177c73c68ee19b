// The stand-in model: small files of our own in the models folder, at the names the program's
// model check looks for. clap.json holds the sound side's settings and labels, clap_tok/tokenizer.json
// the text side's; the other files only mark the model's parts. All of them enter the model's
// fingerprint, which the index carries, so an index made with other model files is not reused.
#pragma once

#include "audio.h"
#include "text.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace cfh {

namespace fs = std::filesystem;

// A label the model knows: a sound kind or a music tag, with the phrases that describe it.
struct Label {
  std::string name;
  std::vector<std::string> phrases;
  std::vector<SparseVec> terms;  // the name and each phrase, embedded one by one
};

// How well a word matches a label: the best agreement of the word with one of its terms, 0..1.
float label_match(const Label& l, const SparseVec& word);

struct Model {
  fs::path dir;
  std::uint64_t fingerprint = 0;
  AudioParams audio;
  double sound_max_seconds = 12;  // longer sounds get no row in the sounds index
  float name_weight = 0.75f;      // share of the file name in a file's embedding
  float audio_weight = 0.66f;     // share of the sound
  TextEncoder text;
  std::vector<Label> kinds;
  std::vector<Label> moods, genres, instruments;
  std::vector<std::string> stop_words;  // words that say nothing about a sound ("audio", "track" …)
  std::vector<float> projection;        // dim × feature_count, row-major: features into the shared space

  int dim() const { return text.dim(); }
  // The sound's features in the shared space, unit length; `scale` (when given) receives the
  // factor that made it so (0 for features that do not fit the projection).
  std::vector<float> project(const std::vector<float>& features, float* scale = nullptr) const;
  // A vector of the shared space taken back into feature space (the projection's transpose):
  // dot(project(f), v) == dot(f, back(v)) * scale, at a seventh of the cost per file.
  std::vector<float> back(const std::vector<float>& v) const;
};

// The first model file that is missing in `dir`, in the order the program checks them; empty when
// all are there.
std::string missing_model_file(const fs::path& dir);

std::expected<Model, std::string> load_model(const fs::path& dir);

}  // namespace cfh
