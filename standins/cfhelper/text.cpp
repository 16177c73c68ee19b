/*
 * Turns text into sparse unit-length vectors whose dot product measures how alike two texts are.
 * next_cp decodes the bytes, words_of cuts them into lower-case words, and encode_words hashes the
 * pieces of each word into a map from index to weight, which it then scales and sorts. The sparse
 * dot product depends on that sorting. Vectors can be compared only when their encoders used the
 * same dimension and seed. Encoding changes nothing in the encoder, as the working map belongs to
 * each call.
 */
#include "text.h"

#include <algorithm>
#include <cmath>

namespace cfh {

namespace {

// Next code point of `s` at `i`; an invalid sequence gives U+FFFD and moves one byte on.
char32_t next_cp(std::string_view s, std::size_t& i, bool* bad = nullptr) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { ++i; return c; }
  // `n` is the number of continuation bytes that must follow, or -1 for a byte that cannot lead.
  // 0xF5 and above fall into the 0xE0 branch here, so the next line has to rule them out.
  int n = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  if (c >= 0xF5) n = -1;
  // The bound keeps the last continuation byte inside the text. The mask then leaves the lead
  // byte's payload: D1 91 gives 0x11, then 0x11 << 6 | 0x11 = 0x451.
  if (n > 0 && i + n < s.size()) {
    char32_t cp = c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if (ok && !((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))) {
      i += n + 1;
      return cp;
    }
  }
  if (bad) *bad = true;
  // Moving a single byte lets decoding pick up again at the next good lead byte. A text cut off
  // after E2 82 therefore gives two U+FFFD.
  ++i;
  return 0xFFFD;
}

// The reverse of next_cp: 0x435 becomes D0 B5. It does not check its input, so callers pass only
// valid code points.
void put_cp(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Fixed ranges, so the result does not depend on the locale. 0xD7 and 0xF7 are the multiplication
// and division signs amid the Latin letters.
bool is_letter(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x52F) || (c >= 0x530 && c <= 0x58F) ||
         (c >= 0x5D0 && c <= 0x5EA) || (c >= 0x620 && c <= 0x64A) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_upper(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
         (c >= 0x400 && c <= 0x42F) || (c >= 0x100 && c <= 0x17F && c % 2 == 0) ||
         (c >= 0x460 && c <= 0x4FF && c % 2 == 0);
}

// The tests run in ascending order and each relies on the ones before it. 0x401 takes the 0x50
// step to 0x451, while 0x410 takes the 0x20 step to 0x430.
char32_t lower(char32_t c) {
  if (!is_upper(c)) return c;
  if (c < 0x80) return c + 32;
  if (c <= 0xDE) return c + 0x20;
  if (c <= 0x17F) return c + 1;
  if (c <= 0x3A9) return c + 0x20;
  if (c < 0x410) return c + 0x50;
  if (c <= 0x42F) return c + 0x20;
  return c + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  bool bad = false;
  for (std::size_t i = 0; i < s.size() && !bad;) next_cp(s, i, &bad);
  return !bad;
}

// Each byte that fails to decode becomes the three bytes of U+FFFD, so the result can be longer
// than the input.
std::string valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) put_cp(out, next_cp(s, i));
  return out;
}

// "DogBark2" gives "dog" and "bark", but "HTTPServer" stays one word because only a lower-to-upper
// change splits. Letters without case count as lower here.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool prev_lower = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_cp(text, i);
    if (!is_letter(c)) {
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
      prev_lower = false;
      continue;
    }
    bool up = is_upper(c);
    if (up && prev_lower && !cur.empty()) out.push_back(std::move(cur)), cur.clear();
    prev_lower = !up;
    char32_t l = lower(c);
    // Done after lower-casing so that the capital is folded as well: 0x401, 0x451, 0x435.
    if (l == 0x451) l = 0x435;  // ё -> е
    put_cp(cur, l);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Only the last extension goes: "a.tar.gz" gives "a.tar". A name whose only dot comes first, such
// as ".wav", is kept whole, and a path ending in a separator gives an empty name.
std::string base_name(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// `h` is the starting state, so a hash can be continued: hashing "b" from the hash of "a" equals
// hashing "ab".
std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Feature hashing: the remainder picks the component and the top bit the sign, so features that
// share a component may cancel as well as add up. The shifts and the multiplication spread the
// hash bits before both are taken. dim must be above zero, and changing the seed or this mixing
// makes earlier vectors incomparable.
void TextEncoder::add_feature(std::unordered_map<std::uint32_t, float>& acc, std::string_view f,
                              float weight) const {
  std::uint64_t h = fnv1a(f, 0xcbf29ce484222325ull ^ p_.seed);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  auto idx = static_cast<std::uint32_t>(h % static_cast<std::uint64_t>(p_.dim));
  acc[idx] += (h >> 63) ? -weight : weight;
}

void TextEncoder::add_word(std::unordered_map<std::uint32_t, float>& acc, const std::string& w,
                           float weight) const {
  // Character n-grams of the word with its boundaries marked, counted in code points.
  std::vector<std::size_t> starts;
  // The marks tell a word's start and end from its middle. "cat" becomes "<cat>", whose 3-grams
  // are "<ca", "cat" and "at>".
  std::string padded = "<" + w + ">";
  for (std::size_t i = 0; i < padded.size();) {
    starts.push_back(i);
    next_cp(padded, i);
  }
  // The closing entry lets starts[k + n] be read for the last n-gram, where k + n equals cps.
  starts.push_back(padded.size());
  std::size_t cps = starts.size() - 1;
  for (int n : p_.ngrams) {
    if (static_cast<std::size_t>(n) > cps) {
      continue;
    }
    for (std::size_t k = 0; k + n <= cps; ++k)
      add_feature(acc, std::string_view(padded).substr(starts[k], starts[k + n] - starts[k]), weight);
  }
  // The first length is taken as the shortest, so the list must be in ascending order.
  if (cps < static_cast<std::size_t>(p_.ngrams.empty() ? 0 : p_.ngrams.front()))
    add_feature(acc, padded, weight);  // a word shorter than every n-gram still counts
  // Words hold letters only, so the colon keeps this feature distinct from the n-grams.
  add_feature(acc, "w:" + w, weight * p_.word_weight);
}

namespace {

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// An exact lexicon entry wins over the stems. The pointer leads into p_ and lives no longer than
// the encoder.
const std::vector<std::string>* TextEncoder::english_of(const std::string& w) const {
  if (auto it = p_.lexicon.find(w); it != p_.lexicon.end()) return &it->second;
  const std::vector<std::string>* best = nullptr;
  std::size_t best_len = 0;
  const std::size_t cps = code_points(w);
  for (const auto& [stem, english] : p_.stems) {
    if (stem.size() <= best_len || !w.starts_with(stem)) continue;
    const std::size_t n = code_points(stem);
    // The stem is a prefix of the word, so the subtraction cannot go below zero. A stem of five
    // letters takes words of up to eight, one of three up to five.
    if (cps - n <= (n <= 3 ? 2u : 3u)) best = &english, best_len = stem.size();
  }
  return best;
}

SparseVec TextEncoder::encode_words(const std::vector<std::string>& words) const {
  std::unordered_map<std::uint32_t, float> acc;
  for (const auto& w : words) {
    // Repeated words add up. Lexicon words pass through words_of for the same folding and are not
    // looked up again, so entries that name each other cannot loop.
    add_word(acc, w, 1.0f);
    if (const auto* english = english_of(w))
      for (const auto& extra : *english)
        for (const auto& x : words_of(extra)) add_word(acc, x, p_.lexicon_weight);
  }
  SparseVec out;
  double norm = 0;
  for (auto& [i, v] : acc)
    if (v != 0) norm += double(v) * v;
  // No words, or features that all cancelled out, give the empty vector instead of a division by
  // zero.
  if (norm <= 0) return out;
  float inv = static_cast<float>(1.0 / std::sqrt(norm));
  out.v.reserve(acc.size());
  for (auto& [i, v] : acc)
    if (v != 0) out.v.emplace_back(i, v * inv);
  // The map has no set order, and each index occurs once, so this sorts by index.
  std::sort(out.v.begin(), out.v.end());
  return out;
}

// Walks both sorted lists together and multiplies only where the indices meet. For unit vectors
// the result is their cosine.
float dot(const SparseVec& a, const SparseVec& b) {
  double s = 0;
  std::size_t i = 0, j = 0;
  while (i < a.v.size() && j < b.v.size()) {
    if (a.v[i].first < b.v[j].first) ++i;
    else if (a.v[i].first > b.v[j].first) ++j;
    else s += double(a.v[i++].second) * b.v[j++].second;
  }
  return static_cast<float>(s);
}

float dot(const SparseVec& a, const std::vector<float>& dense) {
  // Four running sums, so that the additions do not wait on one another.
  double s[4] = {0, 0, 0, 0};
  const std::size_t n = a.v.size(), size = dense.size();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4)
    for (int j = 0; j < 4; ++j) {
      const auto& [i, v] = a.v[k + j];
      // Components beyond the end of the dense vector count as zero.
      if (i < size) s[j] += double(v) * dense[i];
    }
  for (; k < n; ++k) {
    const auto& [i, v] = a.v[k];
    if (i < size) s[0] += double(v) * dense[i];
  }
  return static_cast<float>((s[0] + s[1]) + (s[2] + s[3]));
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  // Eight running sums in a fixed order: the compiler can keep them in vector registers, and the
  // result is the same on every run.
  std::size_t n = std::min(a.size(), b.size()), i = 0;
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
  float s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
  // Takes the up to seven elements left after the blocks of eight; the surplus of a longer vector
  // is ignored.
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// An all-zero vector stays as it is; [3, 4] becomes [0.6, 0.8].
void normalize(std::vector<float>& v) {
  double n = 0;
  for (float x : v) n += double(x) * x;
  if (n <= 0) return;
  float inv = static_cast<float>(1.0 / std::sqrt(n));
  for (float& x : v) x *= inv;
}

// `dim` must exceed every index in `s`, as the write is not checked.
std::vector<float> to_dense(const SparseVec& s, int dim) {
  std::vector<float> d(dim, 0.0f);
  for (auto& [i, v] : s.v) d[i] = v;
  return d;
}

}  // namespace cfh
