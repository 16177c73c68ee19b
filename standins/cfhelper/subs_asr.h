// Speech to words for the subtitle engine: the sound is cut into utterances at its pauses (an
// energy gate over 10 ms frames that follows the recording's own noise floor), and each
// utterance is recognised by pocketsphinx with Debian's US English model. English only.
#pragma once

#include "subs.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cfh::subs {

inline constexpr int kAsrRate = 16000;

// A stretch of speech, in samples of the 16 kHz sound.
struct Utterance {
  std::size_t begin = 0, end = 0;
};

// The utterances of a sound: speech between pauses of at least 0.3 s, at most 20 s each.
std::vector<Utterance> find_utterances(const std::vector<float>& samples);

class Recognizer {
 public:
  // The model folder: $TS_SPHINX_MODEL, else /usr/share/pocketsphinx/model/en-us.
  static std::expected<std::unique_ptr<Recognizer>, std::string> open();
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // The words of one utterance, times in seconds from the start of `samples`.
  std::vector<Word> recognise(const std::vector<float>& samples, const Utterance& u);

 private:
  struct Impl;
  explicit Recognizer(std::unique_ptr<Impl> i);
  std::unique_ptr<Impl> impl_;
};

// Every word of the sound, in time order, its utterances recognised on up to `threads` threads;
// `on_progress` gets the fraction done. Fails when no decoder could be opened.
std::expected<std::vector<Word>, std::string> recognise_all(const std::vector<float>& samples, unsigned threads,
                                                           const std::function<void(double)>& on_progress);

}  // namespace cfh::subs
