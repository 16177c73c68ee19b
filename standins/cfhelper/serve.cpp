// `cfhelper serve`: the helper engine's request loop. Requests come one JSON object a line on
// standard input; each is answered by one reply line carrying its "id" and "ok". Short requests are
// answered on the reading thread in the order they come; index runs go to a thread of their own and
// answer when they end, so replies may come in any order. Diagnostics go to standard error.
#include "serve.h"

#include "index.h"
#include "model.h"
#include "protocol.h"
#include "text.h"

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

extern "C" {
#include <libavutil/log.h>
}

namespace cfh {

namespace {

constexpr const char* kVersion = "1.0.0";
using Clock = std::chrono::steady_clock;

// Rounded to `places` decimals, so that the reply shows the short number (0.0289, not 0.028900000000000002).
double round_to(double v, int places) {
  // Dividing a whole number by the power of ten gives the double nearest to the short decimal:
  // 0.02893 at 4 places becomes 289.3, then 289, then 0.0289.
  double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

// Options of a request: strings, lists of strings, counts and flags, each checked for its type.
struct Args {
  // Borrowed from the parsed request, which lives only until handle_line returns. Work that goes
  // on longer must copy what it needs, as start_run does.
  const json::object& o;

  // The view points into the request and is valid for as long as the request is.
  std::optional<std::string_view> str(const char* key) const {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
  }
  // Absent or null gives the default; a negative, fractional or non-number value gives nothing.
  std::optional<std::uint64_t> count(const char* key, std::uint64_t dflt) const {
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null()) return dflt;
    // Both integer kinds have to be tested, since a JSON number may be stored as either one.
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return std::uint64_t(v->get_int64());
    return std::nullopt;
  }
  std::optional<bool> flag(const char* key, bool dflt) const {
    const json::value* v = o.if_contains(key);
    // Absent or null gives the default; 0, 1 or "true" gives nothing, which forget answers with
    // "args".
    if (!v || v->is_null()) return dflt;
    if (v->is_bool()) return v->get_bool();
    return std::nullopt;
  }
  // A list of strings; absent, null or anything else gives nothing.
  std::optional<std::vector<std::string>> strings(const char* key) const {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : v->get_array()) {
      // One element of another type voids the whole list, so a bad request is refused and not half
      // obeyed. An empty array is a valid empty list.
      if (!e.is_string()) return std::nullopt;
      out.emplace_back(e.get_string());
    }
    return out;
  }
};

// A name as a person would write it: the words that say something, the first capitalised.
std::string pretty_name(const std::vector<std::string>& words, const std::vector<std::string>& stop) {
  // With "audio" as a stop word, the words door, audio, slam give "Door slam". When nothing but
  // stop words is there the result is empty, which the caller in names() drops.
  std::string s;
  for (const auto& w : words) {
    if (std::find(stop.begin(), stop.end(), w) != stop.end()) continue;
    if (!s.empty()) s += ' ';
    s += w;
  }
  if (s.empty()) return s;
  // Upper-casing works on the bytes of the first letter, for ASCII and two ranges of two-byte
  // Cyrillic; other first letters stay as they are. For example, D0 B0 becomes D0 90, while D1 80
  // has to change its lead byte too and becomes D0 A0.
  unsigned char c0 = s[0];
  if (c0 >= 'a' && c0 <= 'z') {
    s[0] = char(c0 - 32);
  } else if (s.size() >= 2 && c0 == 0xD0 && (unsigned char)s[1] >= 0xB0 && (unsigned char)s[1] <= 0xBF) {
    s[1] = char((unsigned char)s[1] - 0x20);  // а..п -> А..П
  } else if (s.size() >= 2 && c0 == 0xD1 && (unsigned char)s[1] >= 0x80 && (unsigned char)s[1] <= 0x8F) {
    s[0] = char(0xD0);  // р..я -> Р..Я
    s[1] = char((unsigned char)s[1] + 0x20);
  }
  return s;
}

// The usable entries of an index laid out for a text search: name vectors as one sparse matrix,
// features as one dense matrix, so that a search over tens of thousands of files streams through
// memory instead of chasing each entry's vectors. Made again when the index has changed.
struct SearchView {
  // Compared with the index's version in view_of to tell whether the view still fits.
  std::uint64_t version = 0;
  // Pointers into the index's own entries: follow them only under the index's lock and while the
  // version matches. Position k means the same entry in the arrays below.
  std::vector<const Entry*> ents;
  // off has one element more than ents. Name vectors of 3 and 2 terms give off = 0, 3, 5, so the
  // second one lies in idx/val[3 .. 5).
  std::vector<std::uint32_t> off{0}, idx;  // name vector of ents[i]: idx/val[off[i] .. off[i+1])
  std::vector<float> val;
  std::size_t fc = 0;
  std::vector<float> feats;    // ents.size() × fc; audio dot = dot(feats row, back(v)) × scale
  std::vector<float> scale;    // 0: no sound
  std::vector<float> au;       // the sound's share in the mixed embedding (0 without sound)
  std::vector<float> inv_len;  // 1 / length of the mixed embedding
};

float dot_n(const float* a, const float* b, std::size_t n) {
  // Eight separate sums let the compiler use vector instructions without changing the order of the
  // float additions. With n = 19, two blocks cover 16 elements and the last loop adds the other 3.
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
  float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Each usable entry adds one element, or one row of fc features, to each of the parallel arrays. A
// push left out on some path would shift the later entries against each other.
std::shared_ptr<const SearchView> make_view(const Index& ix, const Model& m) {
  auto v = std::make_shared<SearchView>();
  v->version = ix.version;
  v->fc = feature_count(m.audio);
  for (const auto& e : ix.entries) {
    if (e.status != Status::ok) continue;
    v->ents.push_back(&e);
    for (const auto& [i, w] : e.name_vec.v) {
      v->idx.push_back(i);
      v->val.push_back(w);
    }
    v->off.push_back(std::uint32_t(v->idx.size()));
    // An entry without matching features still gets a row, of zeros, because row k is found at k *
    // fc. Its scale of 0 tells the search to skip the sound.
    const bool fits = e.audio_scale > 0 && e.features.size() == v->fc;
    if (fits) v->feats.insert(v->feats.end(), e.features.begin(), e.features.end());
    else v->feats.insert(v->feats.end(), v->fc, 0.0f);
    v->scale.push_back(fits ? e.audio_scale : 0.0f);
    const float na = m.name_weight, au = e.audio_vec.empty() ? 0.0f : m.audio_weight;
    // The squared length of name and sound added with their weights, taking both as unit vectors
    // and name_audio as their dot product. With weights 0.75 and 0.66, a name_audio of 0 gives
    // 0.998 and an inverse length near 1; a name_audio of 1 gives 1.988 and about 0.71. Without
    // sound it is 0.5625, and the factor 1.33 cancels the name weight.
    const float len2 = na * na + au * au + 2 * na * au * e.name_audio;
    v->au.push_back(au);
    v->inv_len.push_back(len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f);
  }
  return v;
}

json::array string_array(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

}  // namespace

// Holds the state of one serve process. The thread in run() reads requests and calls the handlers,
// while index runs have threads of their own. They share the indexes under each index's lock, the
// run control under ctl_mu_, and the output, which locks itself. The model is set before the first
// request and not changed afterwards, so it is read without a lock.
class Engine {
 public:
  Engine() : out_(scenario_) {}
  int run();

 private:
  using Handler = void (Engine::*)(const json::value* id, const Args& a);
  // A row of the command table. Handlers are member pointers with one signature, so handle_line
  // can call them alike; each one sends its own reply.
  struct Command {
    std::string_view name;
    Handler fn;
  };
  static const Command kCommands[];

  void handle_line(std::string_view line);

  // Commands.
  void search(const json::value* id, const Args& a) { text_search(id, a, Section::sounds); }
  void music_search(const json::value* id, const Args& a) { text_search(id, a, Section::music); }
  void names(const json::value* id, const Args& a);
  void index(const json::value* id, const Args& a) { start_run(id, a, Section::sounds); }
  void music_index(const json::value* id, const Args& a) { start_run(id, a, Section::music); }
  void load(const json::value* id, const Args& a) { load_roots(id, a, Section::sounds); }
  void music_load(const json::value* id, const Args& a) { load_roots(id, a, Section::music); }
  void forget(const json::value* id, const Args& a);
  void similar(const json::value* id, const Args& a) { similar_to(id, a, Section::sounds); }
  void music_similar(const json::value* id, const Args& a) { similar_to(id, a, Section::music); }
  void pause(const json::value* id, const Args&) { set_paused(id, true); }
  void resume(const json::value* id, const Args&) { set_paused(id, false); }
  void cancel(const json::value* id, const Args& a);
  void info(const json::value* id, const Args& a);
  void embed(const json::value* id, const Args& a);

  void text_search(const json::value* id, const Args& a, Section s);
  // The search view of a section's index; the caller holds the index's lock.
  std::shared_ptr<const SearchView> view_of(Section s, const Index& ix);
  void load_roots(const json::value* id, const Args& a, Section s);
  void similar_to(const json::value* id, const Args& a, Section s);
  void set_paused(const json::value* id, bool paused);
  void start_run(const json::value* id, const Args& a, Section s);
  // Takes its arguments by value, since it runs on after the request they came from is gone.
  void index_run(json::value id, Section s, std::vector<std::string> roots,
                 std::optional<std::vector<std::string>> only, std::uint64_t gen);
  Entry analyse(const Found& f, Section s) const;

  Index& index_of(Section s);

  // Index-run control, under ctl_mu_.
  bool cancelled(std::uint64_t gen) {
    // Generations are handed out in rising order and a cancel raises the limit to the next one.
    // With runs 1 and 2 started, the limit becomes 3: both stop, while a later run 3 goes ahead.
    std::lock_guard lk(ctl_mu_);
    return gen < cancel_below_;
  }
  // Waits while paused; false when the run is cancelled.
  bool wait_turn(std::uint64_t gen) {
    std::unique_lock lk(ctl_mu_);
    // The condition also looks at the cancel limit; otherwise a paused run could not be cancelled
    // and the join at the end of run() would wait forever.
    ctl_cv_.wait(lk, [&] { return !paused_ || gen < cancel_below_; });
    return gen >= cancel_below_;
  }

  // Stays above out_, which keeps a reference to it: members are built in this order and destroyed
  // in reverse.
  ScenarioSource scenario_;
  Output out_;
  std::optional<Model> model_;
  std::string model_error_;
  fs::path data_root_, models_dir_, cache_dir_;
  int threads_ = 2;

  // once_, indexes_ and views_ are indexed by int(Section), one slot for sounds and one for music.
  std::once_flag once_[2];
  std::unique_ptr<Index> indexes_[2];
  std::mutex view_mu_;
  std::shared_ptr<const SearchView> views_[2];

  std::mutex run_mu_;  // one index run at a time; later ones wait their turn
  std::mutex ctl_mu_;
  std::condition_variable ctl_cv_;
  bool paused_ = false;
  // Generations start at 1, so a running_gen_ of 0 can mean that no run is active.
  std::uint64_t next_gen_ = 1, cancel_below_ = 0, running_gen_ = 0;
  int waiting_runs_ = 0;

  std::mutex threads_mu_;
  // Threads stay here, finished or not, until run() joins them at the end of input.
  std::vector<std::thread> runs_;
  // Touched only by the reading thread, so it needs no lock.
  int requests_ = 0;
};

// A new command needs a handler in the class and a row here. Handlers other than info may use
// *model_ freely, because handle_line turns the others away while there is no model.
const Engine::Command Engine::kCommands[] = {
    {"search", &Engine::search},
    {"music_search", &Engine::music_search},
    {"names", &Engine::names},
    {"index", &Engine::index},
    {"music_index", &Engine::music_index},
    {"load", &Engine::load},
    {"music_load", &Engine::music_load},
    {"forget", &Engine::forget},
    {"similar", &Engine::similar},
    {"music_similar", &Engine::music_similar},
    {"pause", &Engine::pause},
    {"resume", &Engine::resume},
    {"cancel", &Engine::cancel},
    {"info", &Engine::info},
    {"embed", &Engine::embed},
};

Index& Engine::index_of(Section s) {
  int i = int(s);
  // The file is read on the first use of the section, by whichever thread comes first; call_once
  // makes another thread wait until loading is done. The model must be set by then.
  std::call_once(once_[i], [&] {
    const char* file = s == Section::sounds ? "sounds.idx" : "music.idx";
    indexes_[i] = std::make_unique<Index>(s, *model_, cache_dir_ / file);
    indexes_[i]->load();
  });
  return *indexes_[i];
}

std::shared_ptr<const SearchView> Engine::view_of(Section s, const Index& ix) {
  // The lock guards the cached pointer. The caller's own shared_ptr keeps its view alive if a
  // newer one takes the slot, but the entries in it still need the index's lock.
  std::lock_guard lk(view_mu_);
  auto& v = views_[int(s)];
  if (!v || v->version != ix.version) v = make_view(ix, *model_);
  return v;
}

// Works in four steps: build one query vector, score the names, score name and sound together,
// then adjust and sort. The second pass needs the best name score and the summed sound of the
// first, so the two can't be merged.
void Engine::text_search(const json::value* id, const Args& a, Section s) {
  auto text = a.str("text");
  auto limit = a.count("limit", s == Section::sounds ? 300 : 60);
  if (!text || !limit) return out_.fail(id, "args");
  const Model& m = *model_;
  const int d = m.dim();

  // The query: the text, and for sounds the phrases of the server's expansion beside it.
  std::vector<float> q = to_dense(m.text.encode(*text), d);
  std::vector<SparseVec> neg;
  std::string len_pref, kind_pref;
  // The expansion applies to sounds alone; for music it is ignored. Fields of the wrong type count
  // as absent and don't fail the request.
  if (const json::value* qx = a.o.if_contains("qx"); s == Section::sounds && qx && qx->is_object()) {
    Args x{qx->get_object()};
    // Each phrase is added with the same weight as the text itself, and the sum is normalized once
    // afterwards. Normalizing inside the loop would give later phrases more weight than earlier
    // ones.
    for (const auto& phrase : x.strings("en").value_or(std::vector<std::string>{})) {
      SparseVec v = m.text.encode(phrase);
      for (auto& [i, w] : v.v) q[i] += w;
    }
    // Phrases that encode to nothing are left out, as one entry in neg is enough to turn off the
    // shorter path below.
    for (const auto& phrase : x.strings("neg").value_or(std::vector<std::string>{}))
      if (SparseVec v = m.text.encode(phrase); !v.empty()) neg.push_back(std::move(v));
    len_pref = std::string(x.str("len").value_or(""));
    kind_pref = std::string(x.str("kind").value_or(""));
  }
  normalize(q);

  Index& ix = index_of(s);
  // Held until the paths have been copied into the reply, because the view and the hits point into
  // the index. It is released before the reply, which may sleep or wait for the output.
  std::shared_lock lk(ix.mu);
  auto view = view_of(s, ix);
  const SearchView& v = *view;
  const std::size_t n = v.ents.size(), fc = v.fc;
  struct Hit {
    const Entry* e;
    float name;
    float score;
  };
  // Names first: files whose names answer the query lend their sound to the others, so that
  // what sounds like them scores too, below the files that are named so.
  std::vector<float> names(n);
  std::vector<float> proto(d, 0.0f);
  float top = 0;
  for (std::size_t k = 0; k < n; ++k) {
    double acc = 0;
    // The name vector is sparse, so only its terms are multiplied with the dense query; the bound
    // check keeps a term number beyond the dimension from reading past q.
    for (std::uint32_t j = v.off[k]; j < v.off[k + 1]; ++j)
      if (v.idx[j] < std::uint32_t(d)) acc += double(v.val[j]) * q[v.idx[j]];
    const float nd = float(acc);
    names[k] = nd;
    // Files that match well by name add their sound to proto, weighted by the match, so a 0.9
    // counts three times as much as a 0.3. Files without sound still raise top.
    if (nd >= 0.3f) {
      const Entry& e = *v.ents[k];
      for (int i = 0; i < d && !e.audio_vec.empty(); ++i) proto[i] += nd * e.audio_vec[i];
      top = std::max(top, nd);
    }
  }
  const bool have_proto = top > 0;
  if (have_proto) normalize(proto);
  // The sound side of each dot is taken in feature space: the query (and the named files' sound)
  // once through the projection's transpose, then short dots over one stream of features.
  const std::vector<float> qf = m.back(q), pf = have_proto ? m.back(proto) : std::vector<float>(fc, 0.0f);
  // Without adjustments a score can't rise any more, so non-positive ones are dropped at once.
  // Otherwise they have to stay for now: with the kind bonus, -0.02 becomes 0.03.
  const bool plain = neg.empty() && len_pref.empty() && kind_pref.empty();
  std::vector<Hit> hits;
  for (std::size_t k = 0; k < n; ++k) {
    const float* f = v.feats.data() + k * fc;
    // Equals the dot of the file's projected sound with the query, without projecting the file:
    // scale makes up for the length the stored features would have had.
    const float ad = v.scale[k] > 0 ? dot_n(f, qf.data(), fc) * v.scale[k] : 0.0f;
    // With the default weights, a name match of 0.8 and no sound gives 0.75 * 0.8 * 1.33 = 0.8.
    // With a sound match of 0.2 and a name_audio of 0 it is (0.6 + 0.132) * 1.001, about 0.73.
    float score = (m.name_weight * names[k] + v.au[k] * ad) * v.inv_len[k];
    // Likeness to the named files can raise a score but not lower it, and gives at most 0.45 of
    // the best name match. With top 0.8 and a likeness of 0.9 it is 0.324.
    if (have_proto && v.scale[k] > 0)
      score = std::max(score, 0.45f * top * std::max(0.0f, dot_n(f, pf.data(), fc) * v.scale[k]));
    if (plain && score <= 0.0f) continue;
    hits.push_back({v.ents[k], names[k], score});
  }
  for (auto& h : hits) {
    if (plain) break;
    const Entry& e = *h.e;
    float penalty = 0;
    // Only the closest unwanted phrase counts, at half its match: 0.4 and 0.3 together take off
    // 0.2, not 0.35.
    for (const auto& n : neg) penalty = std::max(penalty, dot(n, e.name_vec));
    h.score -= 0.5f * std::max(0.0f, penalty);
    // For "short", up to 2 seconds gains 0.03, over 5 loses 0.05, and anything between is
    // unchanged. "long" mirrors this, with 5 seconds and up gaining and under 2 losing.
    if (len_pref == "short") h.score += e.duration <= 2 ? 0.03f : e.duration > 5 ? -0.05f : 0.0f;
    if (len_pref == "long") h.score += e.duration >= 5 ? 0.03f : e.duration < 2 ? -0.05f : 0.0f;
    if (!kind_pref.empty() && e.kind == kind_pref) h.score += 0.05f;
  }
  // Only the best `limit` rows are put in order (paths are unique, so the order is total).
  std::erase_if(hits, [](const Hit& h) { return h.score <= 0.0f; });
  auto better = [](const Hit& x, const Hit& y) {
    if (x.score != y.score) return x.score > y.score;
    return x.e->path < y.e->path;
  };
  // Never more than there are hits, which partial_sort needs for its middle iterator. A limit of 0
  // gives an empty list.
  const std::size_t keep = std::min<std::size_t>(hits.size(), *limit);
  std::partial_sort(hits.begin(), hits.begin() + std::ptrdiff_t(keep), hits.end(), better);
  hits.resize(keep);
  json::array items;
  for (const auto& h : hits) {
    items.push_back(json::array{json::value(h.e->path), json::value(round_to(h.score, 4))});
  }
  lk.unlock();
  out_.reply(id, true, {{"items", std::move(items)}});
}

// Suggests up to three names for each path, taken from its nearest neighbours by sound and from
// its kind. Each path is compared with the whole index, under one shared lock for the request.
void Engine::names(const json::value* id, const Args& a) {
  auto paths = a.strings("paths");
  if (!paths) return out_.fail(id, "args");
  const Model& m = *model_;
  Index& ix = index_of(Section::sounds);
  std::shared_lock lk(ix.mu);
  json::object items;
  for (const auto& p : *paths) {
    const Entry* e = ix.find(path_key(p));
    // Unknown or unusable paths are left out of the reply and don't fail it, so the caller has to
    // expect missing keys.
    if (!e || e->status != Status::ok) continue;
    // Names of the files that sound most alike and are named well, then the sound's kind.
    struct Idea {
      std::string name;
      float score;
    };
    std::vector<Idea> ideas;
    // Names count as the same when words_of splits them into the same words. The first spelling
    // stays and the higher score wins: a name found at 0.9 and again at 0.7 is listed once, at
    // 0.9.
    auto add = [&](std::string name, float score) {
      if (name.empty()) return;
      std::string low;
      for (auto& w : words_of(name)) low += w + " ";
      for (auto& i : ideas) {
        std::string other;
        for (auto& w : words_of(i.name)) other += w + " ";
        if (other == low) {
          i.score = std::max(i.score, score);
          return;
        }
      }
      ideas.push_back({std::move(name), score});
    };
    std::vector<std::pair<float, const Entry*>> near;
    for (const auto& o : ix.entries)
      if (&o != e && o.status == Status::ok && o.meaningful_name)
        near.emplace_back(dot(e->audio_vec, o.audio_vec), &o);
    std::stable_sort(near.begin(), near.end(), [](auto& x, auto& y) { return x.first > y.first; });
    // Looks at the three nearest and stops at the first below 0.6, which is enough because near is
    // sorted downwards. Neighbours that turn out to have the same name use up places.
    for (std::size_t i = 0; i < near.size() && i < 3 && near[i].first >= 0.6f; ++i)
      add(pretty_name(words_of(base_name(near[i].second->path)), m.stop_words), near[i].first);
    // The kind competes with its own score kp and goes through the same merging. Its stop list is
    // empty, so the kind's word is not filtered out.
    if (!e->kind.empty()) add(pretty_name({e->kind}, {}), e->kp);
    // Up to four ideas can be here, three neighbours and the kind, and three are sent. The sort is
    // stable, so on equal scores a neighbour stays before the kind.
    std::stable_sort(ideas.begin(), ideas.end(), [](auto& x, auto& y) { return x.score > y.score; });
    json::array list;
    for (std::size_t i = 0; i < ideas.size() && i < 3; ++i)
      list.push_back(json::array{json::value(ideas[i].name), json::value(round_to(ideas[i].score, 3))});
    // Keyed by the path as the request wrote it, not by the index's key, so that the caller finds
    // its own string again.
    items[p] = std::move(list);
  }
  lk.unlock();
  out_.reply(id, true, {{"items", std::move(items)}});
}

// Reports what the index already knows about the files in the folders; it analyses nothing and
// changes nothing.
void Engine::load_roots(const json::value* id, const Args& a, Section s) {
  auto roots = a.strings("roots");
  if (!roots) return out_.fail(id, "args");
  Index& ix = index_of(s);
  json::array items, root_rows;
  std::unordered_set<std::string> listed;
  // The folders are walked before the index is locked, so that a running index is not held up.
  std::vector<std::vector<Found>> walks;
  for (const auto& root : *roots) walks.push_back(walk_audio(root));
  std::shared_lock lk(ix.mu);
  for (std::size_t r = 0; r < roots->size(); ++r) {
    const std::string& root = (*roots)[r];
    std::int64_t total = 0, done = 0;
    for (const Found& f : walks[r]) {
      ++total;
      const Entry* e = ix.find(f.key);
      // A different size or modification time makes the entry stale: the file counts in total but
      // not in done, and gets no row.
      if (!e || e->size != f.size || e->mtime_ns != f.mtime_ns) continue;
      ++done;
      // Failed and too long files count as done but get no row. Ten files with one changed and one
      // failed give total 10, done 9 and eight rows. A file under two overlapping roots counts for
      // both and is listed once.
      if (e->status != Status::ok || !listed.insert(f.key).second) continue;
      // Rows are positional: path and duration first, then columns that differ by section. A
      // change of order here changes what readers of the reply see.
      json::array row{json::value(e->path), json::value(round_to(e->duration, 3))};
      if (s == Section::sounds) {
        row.emplace_back(round_to(e->anchor, 3));
        row.emplace_back(round_to(e->level, 1));
        row.emplace_back(e->kind);
        row.emplace_back(round_to(e->kp, 3));
      } else {
        row.emplace_back(string_array(e->moods));
        row.emplace_back(string_array(e->genres));
        row.emplace_back(round_to(e->bpm, 1));
        row.emplace_back(e->energy);
        row.emplace_back(string_array(e->instruments));
      }
      items.push_back(std::move(row));
    }
    root_rows.push_back(json::array{json::value(root), json::value(total), json::value(done)});
  }
  lk.unlock();
  out_.reply(id, true, {{"items", std::move(items)}, {"roots", std::move(root_rows)}});
}

void Engine::forget(const json::value* id, const Args& a) {
  auto path = a.str("path");
  auto music = a.flag("music", false);
  if (!path || !music) return out_.fail(id, "args");
  Index& ix = index_of(*music ? Section::music : Section::sounds);
  bool removed;
  {
    // Erasing and relabelling share one exclusive lock, so no search sees the index between the
    // two.
    std::unique_lock lk(ix.mu);
    removed = ix.erase(path_key(std::string(*path)));
    if (removed) ix.relabel();
  }
  // Nothing is written when nothing was removed, and that still answers ok. If saving fails, the
  // entry is already gone from memory although the reply says "disk".
  if (removed && !ix.save()) return out_.fail(id, "disk");
  out_.reply(id, true, {{"removed", removed}});
}

void Engine::similar_to(const json::value* id, const Args& a, Section s) {
  auto path = a.str("path");
  auto limit = a.count("limit", s == Section::sounds ? 100 : 60);
  if (!path || !limit) return out_.fail(id, "args");
  Index& ix = index_of(s);
  std::shared_lock lk(ix.mu);
  json::array items;
  const Entry* ref = ix.find(path_key(std::string(*path)));
  // A path that is unknown or has no usable entry gives an empty list with ok true.
  if (ref && ref->status == Status::ok) {
    // Alike by sound first, by name a little.
    std::vector<std::pair<float, const Entry*>> hits;
    for (const auto& e : ix.entries) {
      if (&e == ref || e.status != Status::ok) continue;
      // With a sound match of 0.8 and a name match of 0.4 the score is 0.6 + 0.1 = 0.7. Entries at
      // or below 0 are left out.
      float sc = 0.75f * dot(ref->audio_vec, e.audio_vec) + 0.25f * dot(ref->name_vec, e.name_vec);
      if (sc > 0) hits.emplace_back(sc, &e);
    }
    std::stable_sort(hits.begin(), hits.end(), [](auto& x, auto& y) {
      // Equal scores fall back to the path, so the order doesn't depend on where entries lie in
      // the index.
      if (x.first != y.first) return x.first > y.first;
      return x.second->path < y.second->path;
    });
    for (const auto& [sc, e] : hits) {
      if (items.size() >= *limit) break;
      items.push_back(json::array{json::value(e->path), json::value(round_to(sc, 4))});
    }
  }
  lk.unlock();
  out_.reply(id, true, {{"items", std::move(items)}});
}

void Engine::set_paused(const json::value* id, bool paused) {
  bool running;
  {
    std::lock_guard lk(ctl_mu_);
    // Workers look at this between files, so a file already being analysed is finished first. The
    // flag outlasts the run: a run started while paused waits before its first file.
    paused_ = paused;
    running = running_gen_ != 0;
  }
  // Wakes the workers in wait_turn; without it a resume would go unnoticed.
  ctl_cv_.notify_all();
  out_.reply(id, true, {{"paused", paused}, {"running", running}});
}

void Engine::cancel(const json::value* id, const Args&) {
  bool any;
  {
    std::lock_guard lk(ctl_mu_);
    // Runs still waiting for their turn count too. The reply only confirms the request: each
    // cancelled run sends its own "cancelled" answer under its own id when it stops.
    any = running_gen_ != 0 || waiting_runs_ > 0;
    cancel_below_ = next_gen_;
  }
  ctl_cv_.notify_all();
  out_.reply(id, true, {{"cancelled", any}});
}

void Engine::info(const json::value* id, const Args&) {
  json::object o{{"engine", "cfhelper"},         {"version", kVersion},
                 {"pid", ::getpid()},            {"threads", threads_},
                 {"models", bool(model_)},       {"models_dir", models_dir_.string()},
                 {"cache_dir", cache_dir_.string()}};
  // Without a model the indexes can't be opened, so the dimension and the counts are left out. The
  // counts take in failed and too long entries as well.
  if (model_) {
    o["dim"] = model_->dim();
    for (Section s : {Section::sounds, Section::music}) {
      Index& ix = index_of(s);
      std::shared_lock lk(ix.mu);
      o[s == Section::sounds ? "sounds" : "music"] = ix.entries.size();
    }
  }
  std::lock_guard lk(ctl_mu_);
  o["paused"] = paused_;
  o["running"] = running_gen_ != 0;
  out_.reply(id, true, std::move(o));
}

void Engine::embed(const json::value* id, const Args& a) {
  const Model& m = *model_;
  std::vector<float> v;
  json::object o;
  // Text wins when both text and path are given; with neither the answer is "args".
  if (auto text = a.str("text")) {
    v = to_dense(m.text.encode(*text), m.dim());
  } else if (auto path = a.str("path")) {
    auto an = analyse_file(std::string(*path), m.audio);
    if (!an) return out_.fail(id, "decode: " + an.error());
    // The file's embedding: its name and its sound mixed in the shared space.
    std::vector<float> name = to_dense(m.text.encode_words(words_of(base_name(*path))), m.dim());
    std::vector<float> sound = m.project(an->features);
    v.resize(m.dim());
    // The same name and sound weights as in the search view, but mixed as full vectors and then
    // brought to unit length.
    for (int i = 0; i < m.dim(); ++i) v[i] = m.name_weight * name[i] + m.audio_weight * sound[i];
    normalize(v);
    o["duration"] = round_to(an->duration, 3);
    o["descriptors"] = json::object{{"flatness", round_to(an->flatness, 3)},
                                    {"centroid_hz", round_to(an->centroid_hz, 1)},
                                    {"centroid_slope", round_to(an->centroid_slope, 3)},
                                    {"peak_pos", round_to(an->peak_pos, 3)},
                                    {"crest", round_to(an->crest, 1)},
                                    {"swell", round_to(an->swell, 1)},
                                    {"onset_rate", round_to(an->onset_rate, 2)},
                                    {"bpm", round_to(an->bpm, 1)},
                                    {"beat_strength", round_to(an->beat_strength, 3)},
                                    {"level", round_to(an->level, 1)}};
  } else {
    return out_.fail(id, "args");
  }
  json::array arr;
  arr.reserve(v.size());
  for (float x : v) arr.emplace_back(double(x));
  o["vector"] = std::move(arr);
  out_.reply(id, true, std::move(o));
}

void Engine::start_run(const json::value* id, const Args& a, Section s) {
  auto roots = a.strings("roots");
  std::optional<std::vector<std::string>> only;
  // Absent or null means an ordinary run over the roots. Anything else has to be a list of
  // strings, and an empty list is a run with no files to analyse.
  if (const json::value* v = a.o.if_contains("only"); v && !v->is_null()) {
    only = a.strings("only");
    if (!only) return out_.fail(id, "args");
  }
  if (!roots) return out_.fail(id, "args");
  std::uint64_t gen;
  {
    std::lock_guard lk(ctl_mu_);
    // Taken on the reading thread, before the run's thread exists, so a cancel that arrives right
    // after this request already covers the run.
    gen = next_gen_++;
    ++waiting_runs_;
  }
  // Copied because the parsed request is gone once handle_line returns, long before the run
  // answers.
  json::value idv = id ? *id : json::value();
  std::lock_guard lk(threads_mu_);
  runs_.emplace_back(&Engine::index_run, this, std::move(idv), s, std::move(*roots), std::move(only), gen);
}

// Runs on several workers at once without a lock: it reads the model and fills an entry of its
// own. Path, size and time are set first, so that failed and too long files also carry them and
// index_run leaves them alone until they change.
Entry Engine::analyse(const Found& f, Section s) const {
  const Model& m = *model_;
  Entry e;
  e.path = f.path;
  e.size = f.size;
  e.mtime_ns = f.mtime_ns;
  if (s == Section::sounds) {
    // A look at the duration first saves decoding long files. When it gives no value, the file is
    // decoded and the decoded length is checked below instead.
    if (auto d = probe_duration(f.path); d && *d > m.sound_max_seconds) {
      e.status = Status::too_long;
      e.duration = float(*d);
      return e;
    }
  }
  auto an = analyse_file(f.path, m.audio);
  if (!an) {
    std::cerr << "cfhelper: " << f.path << ": " << an.error() << "\n";
    e.status = Status::failed;
    return e;
  }
  e.duration = float(an->duration);
  if (s == Section::sounds && an->duration > m.sound_max_seconds) {
    e.status = Status::too_long;
    return e;
  }
  e.anchor = float(an->anchor);
  e.level = float(an->level);
  e.flatness = float(an->flatness);
  e.centroid_hz = float(an->centroid_hz);
  e.centroid_slope = float(an->centroid_slope);
  e.peak_pos = float(an->peak_pos);
  e.crest = float(an->crest);
  e.swell = float(an->swell);
  e.onset_rate = float(an->onset_rate);
  e.bpm = float(an->bpm);
  e.beat_strength = float(an->beat_strength);
  e.features = std::move(an->features);
  return e;
}

// One run from start to reply: wait for the turn, decide what to analyse, share the files among
// workers, relabel, save, answer. Searches go on meanwhile, as the index is locked exclusively
// only for short steps.
void Engine::index_run(json::value id, Section s, std::vector<std::string> roots,
                       std::optional<std::vector<std::string>> only, std::uint64_t gen) {
  const char* cmd = s == Section::sounds ? "index" : "music_index";
  // Held to the end of the function, so two runs never change the indexes at the same time.
  std::unique_lock run_lock(run_mu_);
  {
    std::lock_guard lk(ctl_mu_);
    --waiting_runs_;
    // The run was cancelled while it waited; it answers without touching the index or ever showing
    // as running.
    if (gen < cancel_below_) {
      out_.fail(&id, "cancelled");
      return;
    }
    running_gen_ = gen;
  }
  auto finish = [&] {
    std::lock_guard lk(ctl_mu_);
    running_gen_ = 0;
  };
  Index& ix = index_of(s);

  // What this run analyses: files not in the index or changed since, or the files of `only`.
  std::vector<Found> all, todo;
  // A file under two overlapping roots is taken once.
  std::unordered_set<std::string> seen;
  for (const auto& r : roots)
    for (Found& f : walk_audio(r))
      if (seen.insert(f.key).second) all.push_back(std::move(f));
  if (only) {
    std::unordered_set<std::string> taken;
    // Files of `only` are analysed even if their size and time are unchanged, and such a run
    // removes no entries.
    for (const auto& p : *only)
      for (Found& f : walk_audio(p))
        if (taken.insert(f.key).second) todo.push_back(std::move(f));
  } else {
    // Exclusive because entries are erased further down in the same block.
    std::unique_lock lk(ix.mu);
    for (const Found& f : all) {
      const Entry* e = ix.find(f.key);
      if (!e || e->size != f.size || e->mtime_ns != f.mtime_ns) todo.push_back(f);
    }
    // Files gone from the roots leave the index.
    std::vector<std::string> gone;
    // Keys are gathered first and erased afterwards, since erasing would change the map being
    // walked.
    for (const auto& [key, i] : ix.pos) {
      if (seen.count(key)) continue;
      // Only entries below one of this run's roots may go. After indexing folders A and B, a run
      // over A alone leaves B's entries in place.
      for (const auto& r : roots)
        if (under(key, path_key(r))) {
          gone.push_back(key);
          break;
        }
    }
    for (const auto& k : gone) ix.erase(k);
  }

  const std::size_t total = todo.size();
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<int> failed{0};
  std::mutex progress_mu;
  auto last_progress = Clock::now() - std::chrono::seconds(1);
  auto last_save = Clock::now();
  auto progress = [&](bool force) {
    std::lock_guard lk(progress_mu);
    auto now = Clock::now();
    // At most one line in 100 ms, however many workers finish; forced calls at the start and the
    // end get through regardless, so even a run without files reports 0 of 0.
    if (!force && now - last_progress < std::chrono::milliseconds(100)) return;
    last_progress = now;
    out_.event({{"ev", "progress"}, {"cmd", cmd}, {"done", done.load()}, {"total", total}});
  };
  progress(true);

  // Runs on all threads of the pool. The pause and cancel check comes before a file is taken, so a
  // file number is not used up by a worker that then stops.
  auto worker = [&] {
    while (wait_turn(gen)) {
      // The atomic increment gives each index to one worker. Workers may push next past total, so
      // it can't serve as a count of finished files.
      std::size_t i = next++;
      if (i >= total) break;
      if (int ms = scenario_.current().file_ms; ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Entry e = analyse(todo[i], s);
      if (e.status == Status::failed) ++failed;
      // Analysis and derive work on the worker's own entry outside the lock; the index is closed
      // to searches only while put runs.
      ix.derive(e);
      {
        std::unique_lock lk(ix.mu);
        ix.put(std::move(e));
      }
      // Counted after the entry is stored, so progress does not run ahead of the index.
      ++done;
      progress(false);
      bool save_now = false;
      {
        std::lock_guard lk(progress_mu);
        // last_save is moved under the lock by the worker that will save, so the others don't save
        // as well. The save itself comes after the lock, so progress isn't held up by the disk.
        if (Clock::now() - last_save > std::chrono::seconds(5)) save_now = true, last_save = Clock::now();
      }
      if (save_now) ix.save();
    }
  };
  std::vector<std::thread> pool;
  // No more threads than files, but at least one: 8 threads and 3 files give 3, and 0 files give
  // 1. This thread is one of them, so the pool gets n - 1.
  int n = int(std::min<std::size_t>(std::size_t(threads_), std::max<std::size_t>(total, 1)));
  for (int k = 1; k < n; ++k) pool.emplace_back(worker);
  worker();
  // The workers use this function's locals by reference, so they must be done before it goes on.
  for (auto& t : pool) t.join();

  {
    std::unique_lock lk(ix.mu);
    // Done once after the last file, not after each; a cancelled run passes here as well, so what
    // it stored is labelled too.
    ix.relabel();
  }
  // Saved before the cancel check below, so a cancelled run keeps the files it finished.
  bool saved = ix.save();
  progress(true);
  // Comes before the reply, so a client that asks for info after the answer no longer sees this
  // run as running.
  finish();
  if (cancelled(gen)) return out_.fail(&id, "cancelled");
  if (!saved) return out_.fail(&id, "disk");
  // Failed files are part of done: 10 files with 2 failures give done 10, failed 2.
  out_.reply(&id, true, {{"done", done.load()}, {"total", total}, {"failed", failed.load()}});
}

// Parses one line and hands it to its command. It runs on the reading thread, so a slow handler
// delays the requests behind it; that is why index runs get their own threads.
void Engine::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Blank lines get no reply and don't count as requests.
  if (line.empty()) return;
  scenario_.reload();
  const Scenario sc = scenario_.current();
  ++requests_;
  // Comes before parsing, so a line that isn't valid JSON counts towards die_at as well.
  if (sc.die_at > 0 && requests_ >= sc.die_at) _exit(3);

  std::error_code ec;
  json::value v = json::parse(line, ec);
  // No id could be read, so the reply carries none.
  if (ec || !v.is_object()) return out_.fail(nullptr, "json");
  const json::object& o = v.get_object();
  // Points into v and may be any JSON value; it is echoed as it came. A null pointer means the
  // request had none.
  const json::value* id = o.if_contains("id");
  const json::value* cmd = o.if_contains("cmd");
  if (!cmd || !cmd->is_string()) return out_.fail(id, "cmd");
  std::string_view name = cmd->get_string();
  for (const Command& c : kCommands) {
    if (c.name != name) continue;
    // info still answers without a model, so that the host can ask which folder was searched.
    if (!model_ && name != "info") return out_.fail(id, "models");
    return (this->*c.fn)(id, Args{o});
  }
  out_.fail(id, fmt::format("unknown command: {}", name));
}

// Sets up in a fixed order: scenario, folders, threads, model, then the ready line, and only then
// the first read. Returns when the input ends and the runs have been joined.
int Engine::run() {
  av_log_set_level(AV_LOG_FATAL);
  const Scenario sc = scenario_.current();
  if (sc.exit_at_start) {
    std::cerr << "cfhelper: exiting at start (scenario)\n";
    _exit(3);
  }
  if (sc.linger) signal(SIGTERM, SIG_IGN);

  // Where things are: the data root and models folder from the environment, else from where the
  // executable lies (<data root>/helper/cfhelper/cfhelper).
  auto env = [](const char* k) -> std::string {
    const char* v = std::getenv(k);
    return v ? v : "";
  };
  if (std::string d = env("TS_DATA"); !d.empty()) {
    data_root_ = d;
  } else {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Three steps up from the executable: /x/helper/cfhelper/cfhelper gives /x.
    data_root_ = exe.parent_path().parent_path().parent_path();
  }
  std::string onnx = env("TS_ONNX");
  models_dir_ = onnx.empty() ? data_root_ / "models" : fs::path(onnx);
  cache_dir_ = data_root_ / "cache" / "sfx";
  // Text that is no number reads as 0 and becomes 1; 64 becomes 16. Unset or empty keeps the
  // default of 2.
  if (std::string t = env("TS_THREADS"); !t.empty()) threads_ = std::clamp(std::atoi(t.c_str()), 1, 16);

  // A model that can't be loaded doesn't end the engine. It starts anyway, says so in the ready
  // line, and answers "models" to known commands other than info.
  if (auto m = load_model(models_dir_)) model_ = std::move(*m);
  else model_error_ = m.error();

  json::object ready{{"ev", "ready"},       {"engine", "cfhelper"},     {"version", kVersion},
                     {"pid", ::getpid()},   {"threads", threads_},      {"models", bool(model_)}};
  if (model_) ready["dim"] = model_->dim();
  else ready["error"] = "models";
  std::cerr << fmt::format("cfhelper {}: serving (pid {}, threads {}, models {}{}, data {}, offline {})\n", kVersion,
                           ::getpid(), threads_, models_dir_.string(),
                           model_ ? "" : " — unusable: " + model_error_, data_root_.string(),
                           env("HF_HUB_OFFLINE").empty() ? "unset" : env("HF_HUB_OFFLINE"));
  out_.event(ready);

  // Holds the start of a line whose end hasn't been read yet. It is empty whenever a line begins
  // at the start of a chunk or right after a line feed.
  std::string pending;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // A signal may interrupt the read; only end of input or a real error leaves the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, std::size_t(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      // A line that lies whole in the buffer is handled in place, without a copy. One split over
      // two reads, such as {"id":1 and then ,"cmd":"info"}, is put together in pending first.
      if (pending.empty()) {
        handle_line(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        handle_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  // The last line may come without a line feed and still gets handled.
  if (!pending.empty()) handle_line(pending);

  // End of input: the program is gone. Runs stop at their next file and keep what they did.
  {
    std::lock_guard lk(ctl_mu_);
    cancel_below_ = next_gen_;
  }
  // Paused runs sleep in wait_turn and have to be woken to see that they are cancelled.
  ctl_cv_.notify_all();
  {
    std::lock_guard lk(threads_mu_);
    // Joined before flush_held, because a run's last reply may itself be held by the shuffle;
    // flushing earlier would lose it.
    for (auto& t : runs_) t.join();
  }
  out_.flush_held();
  if (scenario_.current().linger) {
    std::cerr << "cfhelper: input ended, lingering (scenario)\n";
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }
  return 0;
}

int serve_main(int, char**) {
  Engine e;
  return e.run();
}

}  // namespace cfh
