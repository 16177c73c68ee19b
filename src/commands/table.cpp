#include "commands/table.h"

#include <array>

namespace tw::cmd {

namespace {

constexpr std::string_view kind_word(Kind k) {
  switch (k) {
    case Kind::App: return "app";
    case Kind::Window: return "window";
    case Kind::Str: return "string";
    case Kind::OptStr: return "opt_string";
    case Kind::Bool: return "bool";
    case Kind::OptBool: return "opt_bool";
    case Kind::F32: return "f32";
    case Kind::F64: return "f64";
    case Kind::OptF64: return "opt_f64";
    case Kind::U32: return "u32";
    case Kind::OptU32: return "opt_u32";
    case Kind::U64: return "u64";
    case Kind::I64: return "i64";
    case Kind::OptI64: return "opt_i64";
    case Kind::StrList: return "string_list";
    case Kind::OptStrList: return "opt_string_list";
    case Kind::I64List: return "i64_list";
    case Kind::TextMap: return "text_map";
    case Kind::Json: return "json";
    case Kind::OptJson: return "opt_json";
    case Kind::ParamSets: return "param_sets";
    case Kind::SfxMeta: return "sfx_metadata";
    case Kind::StartOpts: return "start_opts";
  }
  return "?";
}

// ---- the list's lines, read at compile time ----
// A fault in a line of commands.list stops the build at that line with one of these names: they
// are not constexpr, so a line that reaches one is not a constant.
void command_line_has_too_few_fields() {}
void command_mode_is_neither_sync_nor_async() {}
void command_parameter_kind_is_unknown() {}
void command_has_too_many_parameters() {}

constexpr Kind kind_of_word(std::string_view w) {
  for (int k = static_cast<int>(Kind::App); k <= static_cast<int>(Kind::StartOpts); ++k)
    if (kind_word(static_cast<Kind>(k)) == w) return static_cast<Kind>(k);
  command_parameter_kind_is_unknown();
  return Kind::Json;
}

// The next blank-separated word of `line` from `at` on; empty at the end.
constexpr std::string_view next_word(std::string_view line, std::size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t from = at;
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  return line.substr(from, at - from);
}

// "name sync|async feature params…", a parameter being "app", "window" or "key:kind", or "-"
// alone for none.
constexpr Entry parse_line(std::string_view line) {
  std::size_t at = 0;
  Entry e{next_word(line, at), Mode::Sync, {}, {}, 0};
  std::string_view mode = next_word(line, at);
  e.feature = next_word(line, at);
  if (e.name.empty() || e.feature.empty()) command_line_has_too_few_fields();
  if (mode == "async") e.mode = Mode::Async;
  else if (mode != "sync") command_mode_is_neither_sync_nor_async();
  std::size_t words = 0;
  for (std::string_view w = next_word(line, at); !w.empty(); w = next_word(line, at), ++words) {
    if (w == "-" && words == 0) {
      if (!next_word(line, at).empty()) command_parameter_kind_is_unknown();
      return e;
    }
    if (e.n_params == kMaxParams) command_has_too_many_parameters();
    Param& p = e.params[e.n_params++];
    std::size_t colon = w.find(':');
    if (colon == std::string_view::npos) {
      p = {"", kind_of_word(w)};
      if (p.kind != Kind::App && p.kind != Kind::Window) command_parameter_kind_is_unknown();
    } else {
      p = {w.substr(0, colon), kind_of_word(w.substr(colon + 1))};
      if (p.key.empty() || p.kind == Kind::App || p.kind == Kind::Window) command_parameter_kind_is_unknown();
    }
  }
  if (words == 0) command_line_has_too_few_fields();
  return e;
}

constexpr Entry kTable[] = {
#define TW_COMMAND_LINE(text) parse_line(text),
#include "lists/commands.inc"
#undef TW_COMMAND_LINE
};
static_assert(std::size(kTable) == kCommandCount);

// ---- name look-up: a perfect hash built at compile time ----
// The name's 64-bit hash picks a bucket; the bucket's displacement, mixed into the same hash,
// picks a slot that holds at most one entry; one comparison of the name then decides. The cost
// is one pass over the name and one compare, whatever the number of commands.

constexpr std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

constexpr std::size_t kBuckets = 128;
constexpr std::size_t kSlots = 512;
constexpr std::size_t bucket_of(std::uint64_t h) { return (mix(h) >> 40) % kBuckets; }
constexpr std::size_t slot_of(std::uint64_t h, std::uint16_t d) {
  return mix(h ^ (std::uint64_t{d} * 0x9E3779B97F4A7C15ull)) % kSlots;
}

struct PerfectHash {
  std::array<std::uint16_t, kBuckets> disp{};
  std::array<std::int16_t, kSlots> slot{};
  std::size_t min_len = 0, max_len = 0;
  bool ok = false;
};

constexpr PerfectHash build_hash() {
  PerfectHash ph;
  for (auto& s : ph.slot) s = -1;
  std::array<std::uint64_t, kCommandCount> h{};
  std::array<std::size_t, kBuckets> size{};
  ph.min_len = kTable[0].name.size();
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    h[i] = fnv1a(kTable[i].name);
    ++size[bucket_of(h[i])];
    ph.min_len = kTable[i].name.size() < ph.min_len ? kTable[i].name.size() : ph.min_len;
    ph.max_len = kTable[i].name.size() > ph.max_len ? kTable[i].name.size() : ph.max_len;
  }
  // Place the fullest buckets first, while most slots are still free.
  std::array<std::size_t, kBuckets> order{};
  for (std::size_t b = 0; b < kBuckets; ++b) order[b] = b;
  for (std::size_t i = 1; i < kBuckets; ++i)
    for (std::size_t j = i; j > 0 && size[order[j]] > size[order[j - 1]]; --j) {
      auto t = order[j]; order[j] = order[j - 1]; order[j - 1] = t;
    }
  for (std::size_t b : order) {
    if (size[b] == 0) continue;
    bool placed = false;
    for (std::uint32_t d = 0; d < 65536 && !placed; ++d) {
      std::array<std::size_t, kCommandCount> taken{};
      std::size_t n = 0;
      bool fits = true;
      for (std::size_t i = 0; i < kCommandCount && fits; ++i) {
        if (bucket_of(h[i]) != b) continue;
        std::size_t s = slot_of(h[i], static_cast<std::uint16_t>(d));
        if (ph.slot[s] != -1) fits = false;
        for (std::size_t k = 0; k < n && fits; ++k)
          if (taken[k] == s) fits = false;
        taken[n++] = s;
      }
      if (!fits) continue;
      for (std::size_t i = 0; i < kCommandCount; ++i)
        if (bucket_of(h[i]) == b) ph.slot[slot_of(h[i], static_cast<std::uint16_t>(d))] = static_cast<std::int16_t>(i);
      ph.disp[b] = static_cast<std::uint16_t>(d);
      placed = true;
    }
    if (!placed) return ph;
  }
  ph.ok = true;
  return ph;
}

constexpr PerfectHash kHash = build_hash();
static_assert(kHash.ok, "command names: no perfect hash found");

constexpr bool names_unique() {
  for (std::size_t i = 0; i < kCommandCount; ++i)
    for (std::size_t j = i + 1; j < kCommandCount; ++j)
      if (kTable[i].name == kTable[j].name) return false;
  return true;
}
static_assert(names_unique(), "command names must be unique");

}  // namespace

std::span<const Entry> all_commands() { return kTable; }

const Entry* find_command(std::string_view name) {
  if (name.size() < kHash.min_len || name.size() > kHash.max_len) return nullptr;
  std::uint64_t h = fnv1a(name);
  std::int16_t i = kHash.slot[slot_of(h, kHash.disp[bucket_of(h)])];
  if (i < 0 || kTable[i].name != name) return nullptr;
  return &kTable[i];
}

std::string_view kind_token(Kind k) { return kind_word(k); }

}  // namespace tw::cmd
