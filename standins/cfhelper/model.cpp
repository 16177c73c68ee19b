/*
 * Turns a models folder into a Model ready for use, and maps vectors between sound features and
 * the space shared with text. load_model checks that the files are there, fingerprints them, then
 * fills the Model in a fixed order: text encoder, audio settings, labels, projection. The order
 * matters, since labels are embedded with the finished encoder and the projection's size comes
 * from both the encoder's dimension and the audio settings. Once loaded, project and back read the
 * same matrix, one taking features into the shared space and the other taking a query back out.
 */
#include "model.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace cfh {

namespace json = boost::json;

namespace {

// A file that can't be opened reads as an empty string; for the two JSON files the parse in
// load_model then reports the error. Binary mode keeps the bytes as they are for the fingerprint.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The error_code overload makes a path that can't be examined count as absent instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The file of a pair that is there, the first one preferred; empty when neither is.
fs::path either(const fs::path& dir, const char* first, const char* second) {
  if (present(dir / first)) return dir / first;
  if (present(dir / second)) return dir / second;
  return {};
}

// Takes a null pointer as an empty list, so callers can pass the result of if_contains straight
// in. Elements that are not strings are dropped without an error.
std::vector<std::string> strings(const json::value* v) {
  std::vector<std::string> out;
  if (v && v->is_array())
    for (const auto& e : v->get_array())
      if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

// JSON may hold a whole number as a signed, an unsigned or a floating value, so 512 and 512.0 both
// work. A value of another type gives the default, as a missing key does.
double number(const json::object& o, const char* key, double dflt) {
  const json::value* v = o.if_contains(key);
  if (!v) return dflt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return double(v->get_int64());
  if (v->is_uint64()) return double(v->get_uint64());
  return dflt;
}

// Labels from an object name -> list of phrases, or from a list of names.
std::vector<Label> labels(const json::value* v, const TextEncoder& enc) {
  std::vector<Label> out;
  // The name is embedded as terms[0] and the phrases follow in order, so a label with two phrases
  // has three terms and still matches by its bare name.
  auto add = [&](std::string name, std::vector<std::string> phrases) {
    Label l{name, phrases, {}};
    l.terms.push_back(enc.encode(name));
    for (const auto& ph : phrases) l.terms.push_back(enc.encode(ph));
    out.push_back(std::move(l));
  };
  if (v && v->is_object())
    for (const auto& kv : v->get_object()) add(std::string(kv.key()), strings(&kv.value()));
  else
    for (auto& name : strings(v)) add(std::move(name), {});
  return out;
}

// splitmix64: the projection's numbers come from the model's seed alone.
std::uint64_t next_random(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

// Returns the plain name even where the int8 variant would do as well: with neither audio file
// there, the answer is clap_audio.onnx.
std::string missing_model_file(const fs::path& dir) {
  if (either(dir, "clap_audio_int8.onnx", "clap_audio.onnx").empty()) return "clap_audio.onnx";
  if (either(dir, "clap_text_int8.onnx", "clap_text.onnx").empty()) return "clap_text.onnx";
  for (const char* f : {"clap.json", "clap_mel.npy", "clap_labels.npz"})
    if (!present(dir / f)) return f;
  if (!present(dir / "clap_tok" / "tokenizer.json")) return "clap_tok/tokenizer.json";
  return {};
}

float label_match(const Label& l, const SparseVec& word) {
  // Starting at 0 keeps the result from going negative: a word that disagrees with all terms
  // scores 0, as does a label without terms.
  float best = 0;
  for (const auto& t : l.terms) best = std::max(best, dot(t, word));
  return best;
}

std::vector<float> Model::project(const std::vector<float>& f, float* scale) const {
  const int d = dim();
  const std::size_t fc = f.size();
  std::vector<float> out(d, 0.0f);
  if (scale) *scale = 0;
  // Features of another length than the matrix was built for give a zero vector with scale 0,
  // which callers read as "no sound".
  if (projection.size() != std::size_t(d) * fc) return out;
  double len2 = 0;
  for (int i = 0; i < d; ++i) {
    const float* row = projection.data() + std::size_t(i) * fc;
    double s = 0;
    for (std::size_t j = 0; j < fc; ++j) s += double(row[j]) * f[j];
    out[i] = float(s);
    len2 += s * s;
  }
  normalize(out);
  // The scale is the inverse of the length before normalizing. A raw result of (3, 4) has len2 25,
  // so out becomes (0.6, 0.8) and scale 0.2; an all-zero result keeps scale 0.
  if (scale && len2 > 0) *scale = float(1.0 / std::sqrt(len2));
  return out;
}

std::vector<float> Model::back(const std::vector<float>& v) const {
  const int d = dim();
  const std::size_t fc = d > 0 ? projection.size() / std::size_t(d) : 0;
  std::vector<double> acc(fc, 0.0);
  // Adds up whole rows weighted by v[i], which gives the transposed product while reading the
  // matrix in memory order. A v shorter than the dimension counts as zero in the rest.
  for (int i = 0; i < d && i < int(v.size()); ++i) {
    const float* row = projection.data() + std::size_t(i) * fc;
    for (std::size_t j = 0; j < fc; ++j) acc[j] += double(row[j]) * v[i];
  }
  return std::vector<float>(acc.begin(), acc.end());
}

std::expected<Model, std::string> load_model(const fs::path& dir) {
  if (auto missing = missing_model_file(dir); !missing.empty()) return std::unexpected("missing " + missing);
  Model m;
  m.dir = dir;

  // The file order and the NUL after each file are part of the fingerprint. Without the separator,
  // a byte moved from the end of one file to the start of the next would leave it unchanged.
  std::string fp_text;
  for (const fs::path& p : {either(dir, "clap_audio_int8.onnx", "clap_audio.onnx"),
                            either(dir, "clap_text_int8.onnx", "clap_text.onnx"), dir / "clap.json",
                            dir / "clap_mel.npy", dir / "clap_labels.npz", dir / "clap_tok" / "tokenizer.json"})
    fp_text += read_all(p) + '\0';
  m.fingerprint = fnv1a(fp_text);

  std::error_code ec;
  json::value cfg = json::parse(read_all(dir / "clap.json"), ec);
  if (ec || !cfg.is_object()) return std::unexpected("clap.json: " + (ec ? ec.message() : "not an object"));
  json::value tok = json::parse(read_all(dir / "clap_tok" / "tokenizer.json"), ec);
  if (ec || !tok.is_object())
    return std::unexpected("tokenizer.json: " + (ec ? ec.message() : "not an object"));
  const json::object& c = cfg.get_object();
  const json::object& t = tok.get_object();

  TextEncoder::Params tp;
  tp.dim = int(number(c, "dim", 512));
  if (tp.dim < 16 || tp.dim > 8192) return std::unexpected("clap.json: dim out of range");
  tp.seed = std::uint64_t(number(c, "seed", 1));
  // A given list replaces the default lengths instead of adding to them; entries that are not
  // integers from 1 to 8 are dropped.
  if (const json::value* ng = t.if_contains("ngrams"); ng && ng->is_array()) {
    tp.ngrams.clear();
    for (const auto& e : ng->get_array())
      if (e.is_int64() && e.get_int64() >= 1 && e.get_int64() <= 8) tp.ngrams.push_back(int(e.get_int64()));
  }
  tp.word_weight = float(number(t, "word_weight", 2.0));
  tp.lexicon_weight = float(number(t, "lexicon_weight", 0.8));
  if (const json::value* lx = t.if_contains("lexicon"); lx && lx->is_object())
    for (const auto& kv : lx->get_object()) {
      // A key counts only when it splits into exactly one word, so a key of two words is skipped.
      // For equal keys the later one wins here, while stems below keeps both, in file order.
      auto key = words_of(std::string(kv.key()));
      if (key.size() == 1) tp.lexicon[key.front()] = strings(&kv.value());
    }
  if (const json::value* st = t.if_contains("stems"); st && st->is_object())
    for (const auto& kv : st->get_object()) {
      auto key = words_of(std::string(kv.key()));
      if (key.size() == 1) tp.stems.emplace_back(key.front(), strings(&kv.value()));
    }
  // Must come before the labels and the projection: both go through m.text, the first to encode
  // and the second for dim().
  m.text = TextEncoder(std::move(tp));

  if (const json::value* a = c.if_contains("audio"); a && a->is_object()) {
    const json::object& ao = a->get_object();
    m.audio.sample_rate = int(number(ao, "sample_rate", 16000));
    m.audio.fft = int(number(ao, "fft", 1024));
    m.audio.hop = int(number(ao, "hop", 256));
    m.audio.bands = int(number(ao, "bands", 32));
    m.audio.fmin = number(ao, "fmin", 50);
    m.audio.fmax = number(ao, "fmax", 7600);
    m.audio.max_seconds = number(ao, "max_seconds", 30);
  }
  const AudioParams& ap = m.audio;
  // The bit test lets only powers of two through as fft: 1024 & 1023 is 0, while 1000 & 999 is
  // not. With fft 1024, bands may run from 4 to 256.
  if (ap.sample_rate < 8000 || ap.fft < 64 || (ap.fft & (ap.fft - 1)) || ap.hop < 1 || ap.hop > ap.fft ||
      ap.bands < 4 || ap.bands > ap.fft / 4 || ap.fmin <= 0 || ap.fmax <= ap.fmin || ap.max_seconds <= 0)
    return std::unexpected("clap.json: audio settings out of range");
  m.sound_max_seconds = number(c, "sound_max_seconds", 12);
  m.name_weight = float(number(c, "name_weight", 0.75));
  m.audio_weight = float(number(c, "audio_weight", 0.66));

  m.kinds = labels(c.if_contains("kinds"), m.text);
  if (const json::value* mu = c.if_contains("music"); mu && mu->is_object()) {
    m.moods = labels(mu->get_object().if_contains("moods"), m.text);
    m.genres = labels(mu->get_object().if_contains("genres"), m.text);
    m.instruments = labels(mu->get_object().if_contains("instruments"), m.text);
  }
  for (auto& w : strings(c.if_contains("stop_words")))
    for (auto& x : words_of(w)) m.stop_words.push_back(std::move(x));

  // A fixed Gaussian projection (Box-Muller over splitmix64) of the features into the shared space.
  const int fc = feature_count(m.audio);
  // One row of fc numbers for each shared dimension, the layout project and back index by i * fc.
  m.projection.resize(std::size_t(m.dim()) * fc);
  std::uint64_t s = std::uint64_t(number(c, "seed", 1)) * 0x2545f4914f6cdd1dull + 17;
  // Each pass makes two numbers from one pair of draws; for an odd size the second number of the
  // last pass is dropped.
  for (std::size_t i = 0; i < m.projection.size(); i += 2) {
    // The + 1 keeps u1 above zero, so the logarithm stays finite. The smallest u1 is about 2^-53,
    // which bounds r at about 8.6.
    double u1 = (double(next_random(s) >> 11) + 1.0) / 9007199254740993.0;
    double u2 = double(next_random(s) >> 11) / 9007199254740992.0;
    double r = std::sqrt(-2 * std::log(u1));
    m.projection[i] = float(r * std::cos(2 * M_PI * u2));
    if (i + 1 < m.projection.size()) m.projection[i + 1] = float(r * std::sin(2 * M_PI * u2));
  }
  return m;
}

}  // namespace cfh
