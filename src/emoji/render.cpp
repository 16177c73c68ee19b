// Renders of an item to a transparent MOV (animated emoji, video stickers) or a PNG (still
// stickers) by the helper engine's emoji renderer, one child process a render, and the output
// cache in the out folder with its size limit.
//
// A render writes into a folder of its own inside the output folder and its file is moved into
// place only after the renderer said "OK", so a renderer that dies leaves nothing that the cache
// test takes for a finished output. The folders of renders under way are kept in the feature's
// state (its own lock, held only to add, remove or look up a folder), and the trim passes them by.
#include "emoji/emoji.h"

#include "core/app.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/try.h"
#include "engine/stop.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace tw::emoji {

namespace {

// A render that takes longer than this has hung: even a 60-second clip at 2048 px is far inside it.
constexpr auto kRenderLimit = std::chrono::hours(1);
// How long a render waits for the modules manager to finish replacing engine files.
constexpr int kModulesWaitSteps = 600;
constexpr auto kModulesWaitStep = std::chrono::milliseconds(100);

struct State {
  std::mutex m;
  std::multiset<std::string> rendering;  // output folders of renders under way
};
State& state() {
  static State s;
  return s;
}

// Marks an output folder as being rendered for its lifetime.
class Rendering {
 public:
  explicit Rendering(const fs::path& folder) : key_(folder.lexically_normal().string()) {
    std::lock_guard g(state().m);
    state().rendering.insert(key_);
  }
  ~Rendering() {
    std::lock_guard g(state().m);
    if (auto it = state().rendering.find(key_); it != state().rendering.end()) state().rendering.erase(it);
  }
  Rendering(const Rendering&) = delete;
  Rendering& operator=(const Rendering&) = delete;

 private:
  std::string key_;
};

bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::uint64_t nonempty_size(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The progress fraction as the renderer printed it: 0 when it is no number, null when not finite.
json::value progress_value(std::string_view rest) {
  std::string_view t = text::trim_white_space(rest);
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return json::value(0.0);
  if (!std::isfinite(v)) return json::value(nullptr);
  return json::value(v);
}

void emit_progress(std::string_view id, json::value p) {
  App* a = app();
  if (!a) return;
  json::object o;
  o["id"] = json::string(id);
  o["p"] = std::move(p);
  a->emit_all(events::kEmojiProgress, o);
}

// One run of the renderer for one output file; "render", "no_engine" or success.
std::expected<void, Word> run_emoji_render(const EmojiEngine& engine, const fs::path& input,
                                           const fs::path& output, const RenderSettings& s,
                                           std::string_view id) {
  for (int i = 0; i < kModulesWaitSteps && engine::modules_changing().load(); ++i)
    std::this_thread::sleep_for(kModulesWaitStep);
  const auto started = std::chrono::steady_clock::now();

  platform::Launch l;
  l.program = engine.program;
  l.args = engine.args;
  for (auto& a : renderer_args(input, output, s)) l.args.push_back(std::move(a));
  l.env.set("PYTHONUTF8", "1").set("PYTHONIOENCODING", "utf-8");
  l.cwd = engine.program.parent_path();
  l.low_priority = true;
  l.time_limit = kRenderLimit;
  struct Read {
    std::mutex m;
    std::optional<Word> result = Word("render");  // none: success
  };
  auto read = std::make_shared<Read>();
  const std::string item(id);
  l.out = platform::Output::lines([read, item](std::string_view raw) {
    if (!paths::is_valid_utf8(raw)) return;
    std::string_view line = raw;
    if (line.starts_with("P ")) {
      emit_progress(item, progress_value(line.substr(2)));
    } else if (line.starts_with("OK ")) {
      std::lock_guard g(read->m);
      read->result.reset();
    } else if (line.starts_with("ERR ")) {
      std::string_view msg = line.substr(4);
      log::line(fmt::format("emoji: {} — {}", item, msg));
      std::lock_guard g(read->m);
      read->result = msg.starts_with("no_engine") ? "no_engine" : "render";
    }
  });
  auto p = platform::Process::start(std::move(l));
  if (!p) return std::unexpected("no_engine");
  p->wait();
  std::optional<Word> result;
  {
    std::lock_guard g(read->m);
    result = read->result;
  }
  if (result) return std::unexpected(*result);
  if (nonempty_size(output) == 0) return std::unexpected("render");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::line(fmt::format("emoji: {} {} {} px — {:.1f} с", id, s.kind, s.size, took));
  return {};
}

// The first file of the folder, in listing order, with the extension; none when there is none
// or it is empty.
std::optional<fs::path> cached_output(const fs::path& folder, std::string_view ext) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const auto& e : it) {
    std::error_code fe;
    if (e.is_directory(fe)) continue;
    if (paths::path_extension_lower(e.path()) != ext) continue;
    if (nonempty_size(e.path()) == 0) return std::nullopt;
    return e.path();
  }
  return std::nullopt;
}

std::atomic<std::uint64_t> g_render_seq{0};

}  // namespace

bool render_in_progress(const fs::path& out_folder) {
  std::lock_guard g(state().m);
  return state().rendering.contains(out_folder.lexically_normal().string());
}

std::optional<EmojiEngine> resolve_emoji_engine() {
  if (auto py = platform::env("TW_EMOJI_PY"); py && !py->empty()) {
    std::string script = TW_SOURCE_DIR "/standins/cfhelper/emojimov.py";
    if (auto s = platform::env("TW_EMOJI_SCRIPT"); s && !s->empty()) script = *s;
    if (!is_there(*py) || !is_there(script)) return std::nullopt;
    return EmojiEngine{fs::path(*py), {script}};
  }
  auto root = local_data_root();
  if (!root) return std::nullopt;
  fs::path dir = *root / "helper" / "cfhelper";
  fs::path exe = dir / "cfhelper";
  if (!is_there(exe) || !is_there(dir / "_internal" / "emoji" / "emojimov.py")) return std::nullopt;
  return EmojiEngine{exe, {"emoji"}};
}

std::expected<RenderSettings, Word> render_settings(std::string_view id, std::uint32_t size,
                                                    std::optional<std::uint32_t> sec,
                                                    std::optional<std::string> kind) {
  RenderSettings s;
  s.kind = kind.value_or("tgs");
  const std::uint32_t length = std::min<std::uint32_t>(sec.value_or(0), 60);
  if (s.kind == "tgs") {
    s.size = std::clamp<std::uint32_t>(size, 256, 2048) & ~1u;
    s.sec = length;
    s.ext = "mov";
    s.folder = fmt::format("{}_{}_{}", id, s.size, s.sec);
  } else if (s.kind == "webm") {
    s.sec = length;
    s.ext = "mov";
    s.folder = fmt::format("{}_n_{}", id, s.sec);
  } else if (s.kind == "webp") {
    s.ext = "png";
    s.folder = fmt::format("{}_n_0", id);
  } else {
    return std::unexpected("bad_name");
  }
  return s;
}

std::string clean_display_name(std::string_view name) {
  std::u32string kept;
  bool blank = true;  // the last kept character was a blank (or nothing yet)
  for (char32_t c : paths::to_scalars(name)) {
    if (letter_or_digit(c) || c == U'_' || c == U'-') {
      kept += c;
      blank = false;
    } else if (!blank) {
      kept += U' ';
      blank = true;
    }
  }
  if (kept.size() > 60) kept.resize(60);
  std::string out(text::trim_white_space(paths::from_scalars(kept)));
  return out.empty() ? "emoji" : out;
}

std::vector<std::string> renderer_args(const fs::path& input, const fs::path& output, const RenderSettings& s) {
  std::vector<std::string> a{input.string(), output.string()};
  if (s.size != 0) {
    a.emplace_back("--size");
    a.push_back(std::to_string(s.size));
  }
  if (s.sec != 0) {
    a.emplace_back("--sec");
    a.push_back(std::to_string(s.sec));
  }
  return a;
}

std::expected<json::object, Word> render_emoji(const RenderAsk& ask) {
  const RenderSettings s = TW_TRY(render_settings(ask.id, ask.size, ask.sec, ask.kind));
  const fs::path input = TW_TRY(fetch_emoji_file(ask.pack, ask.id, s.kind));
  auto out = emoji_dir("out");
  if (!out) return std::unexpected("no_dir");
  const fs::path folder = *out / s.folder;
  const fs::path output = folder / (clean_display_name(ask.name) + "." + s.ext);
  auto reply = [&](const fs::path& path, bool cached) {
    json::object o;
    o["path"] = json::string(paths::string_from_lossy(path));
    o["size"] = s.size;
    o["cached"] = cached;
    return o;
  };

  if (auto found = cached_output(folder, s.ext)) {
    fs::path used = *found;
    if (used != output) {
      std::error_code ec;
      fs::rename(used, output, ec);
      if (!ec) used = output;
    }
    return reply(used, true);
  }

  auto engine = resolve_emoji_engine();
  if (!engine) return std::unexpected("no_engine");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));

  {
    Rendering mark(folder);
    // The renderer writes here; only a finished output is moved into the output folder.
    const fs::path work = folder / fmt::format(".render-{}", ++g_render_seq);
    fs::create_directories(work, ec);
    if (ec) return std::unexpected(paths::format_error_text(ec));
    const fs::path partial = work / output.filename();
    auto ran = run_emoji_render(*engine, input, partial, s, ask.id);
    if (ran) {
      fs::rename(partial, output, ec);
      if (ec) ran = std::unexpected(paths::format_error_text(ec));
    }
    std::error_code rm;
    fs::remove_all(work, rm);
    if (!ran) return std::unexpected(ran.error());
  }

  std::thread([out = *out, keep = folder] { trim_out_cache(out, keep); }).detach();
  return reply(output, false);
}

std::uint64_t trim_out_cache(const fs::path& out, const fs::path& keep) {
  struct Folder {
    fs::file_time_type time;
    std::uint64_t size = 0;
    fs::path path;
  };
  std::vector<Folder> folders;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator top(out, ec);
  if (ec) return 0;
  const fs::file_time_type epoch = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
  for (const auto& e : top) {
    std::error_code fe;
    if (e.is_symlink(fe) || !e.is_directory(fe)) continue;
    Folder f{epoch, 0, e.path()};
    fs::directory_iterator inner(e.path(), fe);
    if (fe) continue;
    for (const auto& file : inner) {
      std::error_code ie;
      if (file.is_regular_file(ie)) {
        auto n = file.file_size(ie);
        if (!ie) f.size += n;
      }
      auto t = file.last_write_time(ie);
      if (!ie && t > f.time) f.time = t;
    }
    total += f.size;
    folders.push_back(std::move(f));
  }
  if (total <= kOutLimit) return total;
  std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
    return std::tie(a.time, a.size, a.path) < std::tie(b.time, b.size, b.path);
  });
  const fs::path kept = keep.lexically_normal();
  for (const auto& f : folders) {
    if (total < kOutTarget) break;
    if (f.path.lexically_normal() == kept || render_in_progress(f.path)) continue;
    std::error_code re;
    fs::remove_all(f.path, re);
    if (!re) total -= std::min(total, f.size);
  }
  return total;
}

json::object emoji_state() {
  json::object o;
  o["engine"] = resolve_emoji_engine().has_value();
  auto out = emoji_dir("out");
  o["dir"] = out ? json::value(json::string(paths::string_from_lossy(*out))) : json::value(nullptr);
  return o;
}

}  // namespace tw::emoji
