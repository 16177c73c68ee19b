#include "linkdl/names.h"

#include "core/log.h"
#include "core/paths.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cerrno>

namespace tw::linkdl {

namespace {

// Characters a title may carry that make no good file name: they become blanks.
bool is_dropped(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
    case 0x231a: case 0x231b: case 0x200d: case 0x20e3: case 0x3030: case 0x303d: case 0x3297: case 0x3299:
    case 0xfe0e: case 0xfe0f:
      return true;
    default: break;
  }
  if ((c >= 0x23e9 && c <= 0x23fa) || (c >= 0x2600 && c <= 0x27bf) || (c >= 0x2b00 && c <= 0x2bff) ||
      (c >= 0x1f000 && c <= 0x1faff) || (c >= 0xe0020 && c <= 0xe007f))
    return true;
  // Marks that change how a name reads without showing (a right-to-left override) would make
  // the whole name unusable: they go as well.
  return paths::is_format_char(c);
}

bool is_device_name(const std::u32string& s) {
  static constexpr std::array<std::string_view, 11> kNames = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2",
                                                              "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  if (s.size() > 4) return false;
  std::string up;
  for (char32_t c : s) {
    if (c > 0x7f) return false;
    up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  for (auto n : kNames)
    if (up == n) return true;
  return false;
}

std::uint64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

fs::path named(const fs::path& dir, const std::string& base, const std::string& ext) {
  return dir / fs::path(base + "." + ext);
}

bool taken(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  // Any other failure to look the name up counts as free.
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

std::string sanitize_download_name(std::string_view text) {
  std::u32string in = paths::to_scalars(text);
  std::u32string words;
  bool blank = false;
  for (char32_t c : in) {
    if (is_dropped(c) || paths::is_white_space(c)) {
      blank = true;
      continue;
    }
    if (blank && !words.empty()) words += U' ';
    blank = false;
    words += c;
  }
  if (words.size() > 90) words.resize(90);
  auto edge = [](char32_t c) { return c == U'.' || c == U' '; };
  while (!words.empty() && edge(words.back())) words.pop_back();
  std::size_t lead = 0;
  while (lead < words.size() && edge(words[lead])) ++lead;
  words.erase(0, lead);
  if (is_device_name(words)) words.insert(words.begin(), U'_');
  std::string out = paths::from_scalars(words);
  if (out.empty() || !paths::sanitize_file_name(out)) return "Видео";
  return out;
}

std::string clip_time_text(std::uint64_t s) {
  if (s < 3600) return fmt::format("{}-{:02}", s / 60, s % 60);
  return fmt::format("{}-{:02}-{:02}", s / 3600, s / 60 % 60, s % 60);
}

bool is_output_name_free(const fs::path& dir, const std::string& base, const std::string& ext,
                         const std::optional<std::string>& ext2) {
  if (taken(named(dir, base, ext))) return false;
  return !ext2 || !taken(named(dir, base, *ext2));
}

fs::path free_output_path(const fs::path& dir, const std::string& base, const std::string& ext) {
  const std::optional<std::string> ext2 = ext == "m4a" ? std::optional<std::string>("mp3") : std::nullopt;
  if (is_output_name_free(dir, base, ext, ext2)) return named(dir, base, ext);
  for (int n = 2; n <= 999; ++n) {
    std::string c = fmt::format("{} {}", base, n);
    if (is_output_name_free(dir, c, ext, ext2)) return named(dir, c, ext);
  }
  return named(dir, fmt::format("{} {}", base, unix_seconds()), ext);
}

std::optional<std::error_code> copy_after_failed_rename(const fs::path& from, const fs::path& to) {
  if (auto ec = platform::copy_file_keep_times(from, to)) return ec;
  return std::nullopt;
}

std::expected<fs::path, std::error_code> move_to_free_name(const fs::path& from, const fs::path& dir,
                                                           const std::string& base, const std::string& ext) {
  std::error_code last;
  // A name that is taken between the look and the move is looked for again, a few times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const fs::path target = free_output_path(dir, base, ext);
    auto ec = platform::rename_no_replace(from, target);
    if (!ec) return target;
    if (ec == std::errc::file_exists) {
      last = ec;
      continue;
    }
    auto copied = copy_after_failed_rename(from, target);
    if (!copied) return target;
    last = *copied;
    if (*copied != std::errc::file_exists) break;
  }
  return std::unexpected(last);
}

std::expected<fs::path, LdFailure> place_finished_file(const fs::path& produced, const fs::path& final_path,
                                                       const std::string& id) {
  std::string x = "mp4";
  const std::string name = produced.filename().string();
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) x = name.substr(dot + 1);
  const fs::path dir = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
  auto first = move_to_free_name(produced, dir, final_path.stem().string(), x);
  if (first) return *first;
  const std::string target = final_path.stem().string() + "." + x;
  log::line(fmt::format("linkdl: {} — не легло под именем {}: {}", id, target, first.error().message()));
  auto second = move_to_free_name(produced, dir, "video " + id.substr(0, 8), x);
  if (second) return *second;
  return std::unexpected(LdFailure{first.error().message() + " / " + second.error().message(), "disk"});
}

}  // namespace tw::linkdl
