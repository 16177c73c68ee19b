/*
 * Finds audio files on disk and keeps one section's analysed entries in memory and in one binary
 * file. Entries sit in a plain vector beside a map from path key to place, so put and erase have
 * to keep the two in step. Derived fields are not stored: load reads the measured values, runs
 * derive on each entry and calls relabel once at the end, when the kinds given by names are known.
 * put, erase and relabel take no lock and rely on the caller holding mu for writing, while load
 * and save lock it themselves and must not be called with it held.
 */
#include "index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace cfh {

namespace {

constexpr char kMagic[4] = {'C', 'F', 'H', 'X'};
// load refuses a file with another number, so a change to the layout that save writes needs a new
// number here; an old file then gives an empty index instead of being misread.
constexpr std::uint32_t kVersion = 1;

bool audio_extension(const std::string& name) {
  auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".wav", has no extension here.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == "wav" || ext == "mp3" || ext == "ogg" || ext == "m4a" || ext == "flac";
}

bool passed_over(const std::string& name) {
  return name.empty() || name.front() == '.' || name == "__MACOSX" || name == "Обрезанные звуки" ||
         name == "Музыка — фрагменты";
}

// `dir` opens the folder and `dir_text` builds the reported paths. A folder that can't be opened
// adds nothing and does not stop the rest of the walk. The root is depth 0, and folders are opened
// down to depth 12.
void walk_dir(const std::string& dir_text, const fs::path& dir, int depth, std::vector<Found>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  std::vector<std::pair<std::string, fs::file_status>> names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (passed_over(name) || !is_valid_utf8(name)) continue;
    // symlink_status describes the link itself, not its target, which is what lets the loop below
    // recognise links and skip them; following them could lead back into a parent folder.
    names.emplace_back(name, it->symlink_status(ec));
  }
  // The system lists a folder in no fixed order; sorting by the bytes of the names makes the
  // result repeatable.
  std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [name, st] : names) {
    if (fs::is_symlink(st)) continue;
    std::string text = dir_text + "/" + name;
    if (fs::is_directory(st)) {
      if (depth < 12) walk_dir(text, dir / name, depth + 1, out);
    } else if (fs::is_regular_file(st) && audio_extension(name)) {
      struct stat sb;
      if (::stat((dir / name).c_str(), &sb) != 0) continue;
      out.push_back({text, path_key(text), std::int64_t(sb.st_size),
                     std::int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec});
    }
  }
}

// Little-endian fields of the index file.
template <class T>
void put_raw(std::string& b, T v) {
  // The bytes are copied in the machine's own order, so the fields are little-endian only where
  // the machine is; Reader::get copies them back the same way.
  char tmp[sizeof(T)];
  std::memcpy(tmp, &v, sizeof(T));
  b.append(tmp, sizeof(T));
}

// A read that would pass the end gives a zero or empty value, sets `bad` and leaves `at` where it
// was. Nothing clears `bad`, so a caller can read several fields in a row and test it once.
struct Reader {
  const std::string& b;
  std::size_t at = 0;
  bool bad = false;
  template <class T>
  T get() {
    T v{};
    if (at + sizeof(T) > b.size()) {
      bad = true;
      return v;
    }
    std::memcpy(&v, b.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::string bytes(std::size_t n) {
    if (at + n > b.size()) {
      bad = true;
      return {};
    }
    std::string s = b.substr(at, n);
    at += n;
    return s;
  }
};

}  // namespace

std::string path_key(const std::string& path) {
  // Works on the text alone, without touching the disk: "/a/./b/../c/" becomes "/a/c/" and then
  // "/a/c". A lone "/" is kept.
  std::string k = fs::path(path).lexically_normal().string();
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

bool under(const std::string& key, const std::string& root) {
  if (key == root) return true;
  if (root == "/") return key.size() > 1 && key.front() == '/';
  // The separator after the root is checked too, so "/a/bc" is not under "/a/b". The root "/"
  // needs its own case above because it already ends in the separator.
  return key.size() > root.size() && key.compare(0, root.size(), root) == 0 && key[root.size()] == '/';
}

std::vector<Found> walk_audio(const std::string& root) {
  std::vector<Found> out;
  std::string text = root;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::error_code ec;
  auto st = fs::symlink_status(text, ec);
  if (ec) return out;
  // The root itself may be a link to a folder, unlike anything found below it. A link to a single
  // file gives an empty list.
  if (fs::is_directory(st) || (fs::is_symlink(st) && fs::is_directory(fs::status(text, ec)))) {
    // For "/" the text prefix is empty, so children are reported as "/name" and not "//name".
    walk_dir(text == "/" ? "" : text, text, 0, out);
  } else if (fs::is_regular_file(st) && audio_extension(fs::path(text).filename().string())) {
    struct stat sb;
    if (::stat(text.c_str(), &sb) == 0)
      out.push_back({text, path_key(text), std::int64_t(sb.st_size),
                     std::int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec});
  }
  return out;
}

void Index::put(Entry e) {
  ++version;
  std::string key = path_key(e.path);
  // A known key keeps its place, so the places held in `pos` stay right.
  if (auto it = pos.find(key); it != pos.end()) {
    entries[it->second] = std::move(e);
    return;
  }
  pos.emplace(std::move(key), entries.size());
  entries.push_back(std::move(e));
}

bool Index::erase(const std::string& key) {
  auto it = pos.find(key);
  if (it == pos.end()) return false;
  ++version;
  std::size_t i = it->second;
  pos.erase(it);
  // The last entry fills the gap, which avoids shifting the others: erasing A from A, B, C leaves
  // C, B, and C's place in `pos` becomes 0. Order is not kept, and pointers got from find may now
  // show another entry. The test avoids moving the last entry onto itself.
  if (i + 1 != entries.size()) {
    entries[i] = std::move(entries.back());
    pos[path_key(entries[i].path)] = i;
  }
  entries.pop_back();
  return true;
}

void Index::derive(Entry& e) const {
  const Model& m = model_;
  std::vector<std::string> words = words_of(base_name(e.path));
  e.meaningful_name = false;
  for (const auto& w : words) {
    std::size_t cps = 0;
    // Counts UTF-8 characters by skipping continuation bytes, so a three-letter Cyrillic word of
    // six bytes counts as 3.
    for (unsigned char c : w) cps += (c & 0xC0) != 0x80;
    if (cps >= 3 && std::find(m.stop_words.begin(), m.stop_words.end(), w) == m.stop_words.end())
      e.meaningful_name = true;
  }
  e.audio_scale = 0;
  // An entry that is not ok gets an empty vector, which relabel and the name_audio step below take
  // as having no sound to compare.
  e.audio_vec = e.status == Status::ok ? m.project(e.features, &e.audio_scale) : std::vector<float>{};
  e.kind.clear();
  e.kp = 0;
  e.kind_from_name = false;
  e.moods.clear();
  e.genres.clear();
  e.instruments.clear();

  // Labels named by the file's own words.
  auto named = [&](const std::vector<Label>& labels, float threshold, float* score) {
    std::vector<std::string> out;
    for (const auto& l : labels) {
      float best = 0;
      // Each word is scored alone and the best one counts, so further words in the name do not
      // lower a label's score.
      for (const auto& w : words) best = std::max(best, label_match(l, m.text.encode_words({w})));
      if (best >= threshold) {
        out.push_back(l.name);
        if (score) *score = std::max(*score, best);
      }
    }
    return out;
  };
  auto known = [&](const std::vector<Label>& labels, const std::string& name) {
    return std::any_of(labels.begin(), labels.end(), [&](const Label& l) { return l.name == name; });
  };

  if (section_ == Section::sounds) {
    e.name_vec = m.text.encode_words(words);
    if (e.meaningful_name) {
      float best = 0;
      for (const auto& l : m.kinds) {
        float s = 0;
        for (const auto& w : words) s = std::max(s, label_match(l, m.text.encode_words({w})));
        // Only a higher score replaces the kind, so on a tie the label that comes first in the
        // model wins.
        if (s > best) best = s, e.kind = l.name;
      }
      if (best >= 0.6f) {
        e.kp = std::round(best * 1000) / 1000;
        e.kind_from_name = true;
      } else {
        e.kind.clear();
      }
    }
    if (e.kind.empty() && e.status == Status::ok) {
      // What the sound itself suggests, when its name does not say.
      std::string k;
      // The first rule that fits wins: a sound of 0.2 s is a click even if it would also pass as a
      // hit.
      if (e.duration <= 0.3f) k = "click";
      else if (e.flatness < 0.05f && e.peak_pos < 0.25f && e.crest >= 6 && e.duration <= 4.0f && e.centroid_hz > 800)
        k = "ding";
      else if (e.centroid_slope > 0.8f && e.peak_pos > 0.6f && e.duration >= 1.0f) k = "riser";
      else if (e.flatness > 0.2f && e.swell >= 6 && e.peak_pos > 0.2f && e.peak_pos < 0.8f && e.duration <= 3.0f)
        k = "whoosh";
      else if (e.flatness > 0.1f && e.peak_pos < 0.15f && e.crest >= 10 && e.duration <= 2.0f) k = "hit";
      // A kind the model does not list is dropped. The fixed 0.4 ranks such a guess below a kind
      // from the name, which has at least 0.6.
      if (!k.empty() && known(m.kinds, k)) e.kind = k, e.kp = 0.4f;
    }
  } else {
    // Level -28 with 1.5 onsets gives 1 + 1 + 0.5 = 2.5, rounded to 3. Onsets add at most 2, and
    // the clamp keeps very quiet or loud files within 1..5.
    e.energy = std::clamp(int(std::lround(1 + (e.level + 35) / 7.0 + std::min(e.onset_rate, 6.0f) / 3.0)), 1, 5);
    e.moods = named(m.moods, 0.6f, nullptr);
    e.genres = named(m.genres, 0.6f, nullptr);
    e.instruments = named(m.instruments, 0.6f, nullptr);
    auto add = [](std::vector<std::string>& v, const std::string& x) {
      if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
    };
    if (e.status == Status::ok) {
      if (e.energy <= 2 && known(m.moods, "calm")) add(e.moods, "calm");
      if (e.energy >= 4 && known(m.moods, "energetic")) add(e.moods, "energetic");
      if (e.beat_strength >= 0.4f && e.bpm > 0 && known(m.instruments, "drums")) add(e.instruments, "drums");
    }
    // The tags have to be settled before this point, since their words join the file's own in the
    // name vector.
    std::vector<std::string> all = words;
    for (const auto* list : {&e.moods, &e.genres, &e.instruments})
      for (const auto& t : *list)
        for (auto& w : words_of(t)) all.push_back(std::move(w));
    e.name_vec = m.text.encode_words(all);
  }
  e.name_audio = e.audio_vec.empty() ? 0.0f : dot(e.name_vec, e.audio_vec);
}

void Index::relabel() {
  if (section_ != Section::sounds) return;
  // One prototype per kind: the mean sound of the files whose names give that kind.
  std::vector<std::pair<std::string, std::vector<float>>> protos;
  for (const auto& l : model_.kinds) {
    std::vector<float> sum(model_.dim(), 0.0f);
    int n = 0;
    for (const auto& e : entries)
      if (e.kind_from_name && e.kind == l.name && !e.audio_vec.empty()) {
        for (int i = 0; i < model_.dim(); ++i) sum[i] += e.audio_vec[i];
        ++n;
      }
    // A kind without named sounds has no mean to normalize or compare with.
    if (n == 0) continue;
    normalize(sum);
    protos.emplace_back(l.name, std::move(sum));
  }
  for (auto& e : entries) {
    if (e.kind_from_name || e.audio_vec.empty()) continue;
    float best = 0;
    const std::string* kind = nullptr;
    for (const auto& [name, v] : protos)
      if (float s = dot(v, e.audio_vec); s > best) best = s, kind = &name;
    if (kind && best >= 0.8f) {
      e.kind = *kind;
      // A match of 0.9 gives 0.54: above a guess from the sound's measures, and below a full match
      // by name.
      e.kp = std::round(0.6f * best * 1000) / 1000;
    }
  }
}

void Index::load() {
  std::unique_lock lk(mu);
  ++version;
  entries.clear();
  pos.clear();
  std::ifstream f(file_, std::ios::binary);
  if (!f) return;
  std::string b{std::istreambuf_iterator<char>(f), {}};
  Reader r{b};
  std::string magic = r.bytes(4);
  auto version = r.get<std::uint32_t>();
  auto fp = r.get<std::uint64_t>();
  auto section = r.get<std::uint32_t>();
  auto fc = r.get<std::uint32_t>();
  auto count = r.get<std::uint32_t>();
  if (r.bad || magic != std::string(kMagic, 4) || version != kVersion) {
    std::cerr << "cfhelper: " << file_.string() << " is not an index of this engine; starting afresh\n";
    return;
  }
  // Stored features only fit the model they were made with, so another fingerprint, section or
  // feature count discards the file.
  if (fp != model_.fingerprint || section != std::uint32_t(section_) ||
      fc != std::uint32_t(feature_count(model_.audio))) {
    std::cerr << "cfhelper: " << file_.string() << " was made with other model files; starting afresh\n";
    return;
  }
  // Entries are gathered apart first, so a file that turns out to be damaged leaves the index
  // empty and not half filled.
  std::vector<Entry> loaded;
  for (std::uint32_t i = 0; i < count && !r.bad; ++i) {
    Entry e;
    e.path = r.bytes(r.get<std::uint32_t>());
    e.size = r.get<std::int64_t>();
    e.mtime_ns = r.get<std::int64_t>();
    e.status = Status(r.get<std::uint8_t>());
    for (float* v : {&e.duration, &e.anchor, &e.level, &e.flatness, &e.centroid_hz, &e.centroid_slope, &e.peak_pos,
                     &e.crest, &e.swell, &e.onset_rate, &e.bpm, &e.beat_strength})
      *v = r.get<float>();
    auto nf = r.get<std::uint32_t>();
    // Features are either absent or complete. Another count marks the file as bad, which also ends
    // both loops.
    if (nf != 0 && nf != fc) r.bad = true;
    for (std::uint32_t k = 0; k < nf && !r.bad; ++k) e.features.push_back(r.get<float>());
    loaded.push_back(std::move(e));
  }
  if (r.bad) {
    std::cerr << "cfhelper: " << file_.string() << " is cut short; starting afresh\n";
    return;
  }
  for (auto& e : loaded) {
    derive(e);
    put(std::move(e));
  }
  relabel();
}

bool Index::save() const {
  std::string b;
  {
    // The lock covers only the copy into `b`, so writers of the index do not wait for the disk.
    std::shared_lock lk(mu);
    b.append(kMagic, 4);
    put_raw(b, kVersion);
    put_raw(b, model_.fingerprint);
    put_raw(b, std::uint32_t(section_));
    put_raw(b, std::uint32_t(feature_count(model_.audio)));
    put_raw(b, std::uint32_t(entries.size()));
    // In path order, so that the same index always gives the same file.
    std::vector<const Entry*> order;
    for (const auto& e : entries) order.push_back(&e);
    std::sort(order.begin(), order.end(), [](auto* a, auto* c) { return a->path < c->path; });
    for (const Entry* e : order) {
      put_raw(b, std::uint32_t(e->path.size()));
      b += e->path;
      put_raw(b, e->size);
      put_raw(b, e->mtime_ns);
      put_raw(b, std::uint8_t(e->status));
      for (float v : {e->duration, e->anchor, e->level, e->flatness, e->centroid_hz, e->centroid_slope, e->peak_pos,
                      e->crest, e->swell, e->onset_rate, e->bpm, e->beat_strength})
        put_raw(b, v);
      put_raw(b, std::uint32_t(e->features.size()));
      for (float v : e->features) put_raw(b, v);
    }
  }
  // Saves share one temporary name, so two at once would write over each other.
  std::lock_guard lk(save_mu_);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  fs::path tmp = file_;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string_view rest = b;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    // write may take only part of the bytes; the loop goes on with what is left.
    rest.remove_prefix(std::size_t(n));
  }
  // The data is flushed before the rename, so that a crash should not leave a partly written file
  // under the final name. close runs even when fsync failed, so the descriptor is not leaked.
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace cfh
