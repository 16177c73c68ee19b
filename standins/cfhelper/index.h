// The engine's index of analysed files, one per section (sounds, music), kept in the data root's
// cache/sfx folder as one file each and rewritten whole (through a temporary file and a rename).
#pragma once

#include "model.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cfh {

enum class Section { sounds, music };

enum class Status : std::uint8_t {
  ok = 0,
  too_long = 1,  // a sound longer than the model labels: counted as analysed, no row
  failed = 2,    // could not be decoded: counted as analysed until the file changes
};

struct Entry {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  Status status = Status::ok;
  float duration = 0, anchor = 0, level = 0;
  float flatness = 0, centroid_hz = 0, centroid_slope = 0, peak_pos = 0, crest = 0, swell = 0, onset_rate = 0, bpm = 0,
        beat_strength = 0;
  std::vector<float> features;

  // Derived when the entry is loaded or made; not stored.
  SparseVec name_vec;            // the file's name (music: with its tags) in the shared space
  std::vector<float> audio_vec;  // the sound in the shared space
  float audio_scale = 0;         // audio_vec = projection × features × audio_scale
  float name_audio = 0;          // their dot product, for the length of the mixed embedding
  std::string kind;              // sounds: the kind label, or empty
  float kp = 0;                  // how sure the kind is, 0..1
  bool kind_from_name = false;
  int energy = 0;                // music: 1..5
  std::vector<std::string> moods, genres, instruments;
  bool meaningful_name = false;  // the name holds a word outside the stop list
};

// A file found under a root.
struct Found {
  std::string path;
  std::string key;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Audio files under `root` (a folder, or one audio file): extensions wav, mp3, ogg, m4a, flac;
// names beginning with "." and the library's own trim and fragment folders are passed over, and so
// are symbolic links; at most 12 folder levels deep. Sorted by path within each folder.
std::vector<Found> walk_audio(const std::string& root);

// The comparison form of a path: lexically normal, no trailing separator.
std::string path_key(const std::string& path);

// Whether `key` lies inside the folder whose key is `root` (or is it).
bool under(const std::string& key, const std::string& root);

class Index {
 public:
  Index(Section s, const Model& m, std::filesystem::path file) : section_(s), model_(m), file_(std::move(file)) {}

  Section section() const { return section_; }
  const Model& model() const { return model_; }

  // Reads the file; an absent or unreadable file, or one made with other model files, gives an
  // empty index.
  void load();
  // Writes the whole index; false when it could not be written.
  bool save() const;

  // Fills the derived fields of one entry (needs no lock).
  void derive(Entry& e) const;
  // Kinds learnt from named sounds, given to the sounds whose names say nothing. Under the write lock.
  void relabel();

  // Guarded by mu: the caller takes a shared lock to read, a unique lock to change.
  mutable std::shared_mutex mu;
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> pos;  // path key -> place in entries
  std::uint64_t version = 0;                         // changes with every change of entries

  const Entry* find(const std::string& key) const {
    auto it = pos.find(key);
    return it == pos.end() ? nullptr : &entries[it->second];
  }
  void put(Entry e);
  bool erase(const std::string& key);

 private:
  Section section_;
  const Model& model_;
  std::filesystem::path file_;
  mutable std::mutex save_mu_;
};

}  // namespace cfh
