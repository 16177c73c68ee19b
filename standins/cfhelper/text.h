// Text side of the stand-in model: words of a text and their character n-gram embedding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cfh {

// A unit-length vector given by its non-zero components, sorted by index.
struct SparseVec {
  std::vector<std::pair<std::uint32_t, float>> v;
  bool empty() const { return v.empty(); }
};

// Words of a text: runs of letters, lower-cased (Latin and Cyrillic, "ё" read as "е"); digits and
// every other character separate words, and so does a lower-to-upper case change ("DogBark").
std::vector<std::string> words_of(std::string_view text);

// The base name of a path without its extension ("/a/b/dog_bark.wav" -> "dog_bark"); both "/" and
// "\" separate folders.
std::string base_name(std::string_view path);

// Replaces every invalid UTF-8 sequence by U+FFFD, so that nothing written can break a reader.
std::string valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

class TextEncoder {
 public:
  struct Params {
    int dim = 512;
    std::vector<int> ngrams{3, 4, 5};
    float word_weight = 2.0f;     // the whole word as one more feature, with this weight
    float lexicon_weight = 0.8f;  // words the lexicon adds for a word
    std::uint64_t seed = 0;
    std::unordered_map<std::string, std::vector<std::string>> lexicon;
    // Russian stems of the model's own moods, genres, instruments and kinds with their English
    // words: a word the lexicon lacks that begins with a stem and has at most a Russian ending
    // more (three letters, two after a stem of three) takes the longest such stem's words.
    std::vector<std::pair<std::string, std::vector<std::string>>> stems;
  };

  TextEncoder() = default;
  explicit TextEncoder(Params p) : p_(std::move(p)) {}

  int dim() const { return p_.dim; }
  SparseVec encode(std::string_view text) const { return encode_words(words_of(text)); }
  SparseVec encode_words(const std::vector<std::string>& words) const;

 private:
  // The English words the lexicon or the stems give a word; null when none.
  const std::vector<std::string>* english_of(const std::string& w) const;
  void add_word(std::unordered_map<std::uint32_t, float>& acc, const std::string& w, float weight) const;
  void add_feature(std::unordered_map<std::uint32_t, float>& acc, std::string_view f, float weight) const;
  Params p_;
};

// Vector helpers.
float dot(const SparseVec& a, const SparseVec& b);
float dot(const SparseVec& a, const std::vector<float>& dense);
float dot(const std::vector<float>& a, const std::vector<float>& b);
void normalize(std::vector<float>& v);
std::vector<float> to_dense(const SparseVec& s, int dim);

std::uint64_t fnv1a(std::string_view s, std::uint64_t seed = 0xcbf29ce484222325ull);

}  // namespace cfh
