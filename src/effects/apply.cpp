/*
 * Puts an effect or a preset on the timeline by way of files in a bridge folder. The send
 * functions check the id and the setting text, store the setting under apply_src, and then issue
 * either a title command or an effect form that refers to the stored file, so the setting is in
 * place before the command. The id kept in the returned SentApply lets await_result pick out the
 * answer to its own command from result.txt. Failures travel up as error texts through TW_TRY.
 */
#include "effects/apply.h"

#include "bridge/bridge.h"
#include "bridge/install.h"
#include "core/text.h"

#include "core/try.h"
#include "effects/effects.h"
#include "effects/text.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace tw::effects {

std::chrono::milliseconds apply_wait() {
  if (auto v = platform::env("TW_APPLY_WAIT_MS")) {
    long ms = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    // The whole value must be a number: "500ms", "-1" and an empty value fall through to the 8000
    // below. "90000" is cut to 60000, while "0" is accepted and makes await_result skip its wait.
    if (ec == std::errc() && p == v->data() + v->size() && ms >= 0)
      return std::chrono::milliseconds(std::min(ms, 60000L));
  }
  return std::chrono::milliseconds(8000);
}

fs::path effect_settings_dir(const fs::path& app_data) { return app_data / "effects"; }

std::expected<SentCommand, std::string> send_title_command(const fs::path& bridge_dir,
                                                           const std::string& effect_id,
                                                           const fs::path& setting_path,
                                                           const std::string& mode,
                                                           const std::string& name) {
  // The same id goes into the command and into the returned SentCommand. read_result later
  // compares it with the ID line of the answer, so the two must stay equal.
  std::string id = bridge::next_bridge_key();
  // The name is a card title or the user's preset name: its line breaks become spaces.
  TW_TRY(write_command(bridge_dir, {{"ID", id},
                                    {"MODE", mode},
                                    {"NAME", text::one_line(name)},
                                    {"SETTING", setting_path.string()},
                                    {"EFFECT", effect_id}}));
  return SentCommand{fmt::format("Команда титра отправлена (ID={}, MODE={})", id, mode), id};
}

// Takes KEY=VALUE lines in any order, ending in LF or CRLF. A repeated key keeps its last value,
// and unknown keys are passed over. The id is compared after the whole text is read, so a text
// without an ID line gives none.
std::optional<ApplyResult> read_result(std::string_view text, std::string_view id) {
  std::optional<std::string> got_id;
  ApplyResult r;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Splitting at the first '=' leaves later ones in the value: "MSG=a=b" gives the message
    // "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "ID") got_id = std::string(v);
    else if (k == "OK") r.ok = v == "true";
    else if (k == "MSG") r.msg = std::string(v);
    else if (k == "NODE") r.node = std::string(v);
    else if (k == "CLIP") r.clip = std::string(v);
  }
  if (!got_id || *got_id != id) return std::nullopt;
  return r;
}

std::string with_clip_name(const std::string& reply, const ApplyResult& r) {
  if (!r.clip.empty()) return fmt::format("{} · клип «{}»", reply, r.clip);
  // A bridge of an earlier build names the clip only in its message for a fresh clip.
  constexpr std::string_view kFresh = "свежий клип: ImportFusionComp ок (";
  std::string_view msg = r.msg;
  // kFresh ends with the opening bracket, so a message that passes the first two tests is at least
  // one byte longer than it and the subtraction below cannot wrap. Exactly one byte longer means
  // empty brackets, which name no clip. With "(A)" at the end, one byte is left: "A".
  if (!msg.starts_with(kFresh) || !msg.ends_with(')') || msg.size() == kFresh.size() + 1) return reply;
  return fmt::format("{} · клип «{}»", reply, msg.substr(kFresh.size(), msg.size() - kFresh.size() - 1));
}

std::expected<std::string, std::string> await_result(const SentApply& sent,
                                                     std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  // A zero wait skips the loop and returns the sent reply without looking at result.txt.
  while (wait.count() > 0) {
    if (auto text = read_text(sent.bridge_dir / "result.txt")) {
      if (auto r = read_result(*text, sent.command.id)) {
        if (r->ok) return with_clip_name(sent.command.reply, *r);
        return std::unexpected(r->msg.empty() ? std::string("Ошибка применения в DaVinci") : r->msg);
      }
    }
    // The clock is checked after the read, so even a wait of 1 ms gets one look at the file. With
    // 100 ms and instant reads, the looks fall near 0, 40, 80 and 120 ms.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // Running out of time counts as success: the caller gets the plain reply, with no clip name.
  return sent.command.reply;
}

namespace {

// Pairs the outcome of a send with its folder, so that await_result knows where to look; an error
// in `cmd` is passed on unchanged.
std::expected<SentApply, std::string> sent_to(const fs::path& bridge,
                                              std::expected<SentCommand, std::string> cmd) {
  return SentApply{bridge, TW_TRY(std::move(cmd))};
}

std::expected<fs::path, std::string> ready_bridge_dir(const ApplyPlaces& at) {
  if (!at.bridge_dir) return std::unexpected(at.bridge_dir.error());
  std::error_code ec;
  fs::create_directories(*at.bridge_dir, ec);
  // A folder that already exists sets no error here, so repeated applies pass.
  if (ec) return std::unexpected(error_text(ec));
  return *at.bridge_dir;
}

// apply_src/<id>.setting, written whole; then the note of the last applied node goes.
std::expected<fs::path, std::string> write_apply_source(const fs::path& bridge,
                                                        const std::string& id,
                                                        const std::string& text) {
  fs::path file = TW_TRY(write_bridge_subfile(bridge, "apply_src", id + ".setting", text));
  std::error_code ec;
  // Reached only once the setting is written, so a failed write leaves the old note in place. The
  // error code is ignored: a missing note is the normal case, and a failed removal does not stop
  // the apply.
  fs::remove(bridge / "last_applied.txt", ec);
  return file;
}

// The effect form needs base.comp in the bridge folder; the start-up clean-up removes it, so the
// program puts back the one it carries when it is missing, once that clean-up has run.
std::expected<SentCommand, std::string> send_effect_form(const fs::path& bridge,
                                                         const std::string& id,
                                                         const fs::path& setting) {
  bridge::await_start_cleanup();
  std::error_code ec;
  fs::path base = bridge / "base.comp";
  if (!fs::exists(base, ec)) (void)write_plain(base, carried_base_comp());
  return build_effect_comp(bridge, id, setting);
}

}  // namespace

std::expected<SentApply, std::string> send_effect(const ApplyPlaces& at, const std::string& effect_id,
                                                  const std::string& effect_type,
                                                  const std::optional<std::string>& effect_name) {
  // The id becomes part of two file names, the stored setting and its copy in apply_src, so it is
  // checked before either path is built.
  if (!is_valid_file_name(effect_id)) return std::unexpected(std::string("Неверный id эффекта"));
  auto bridge = TW_TRY(ready_bridge_dir(at));
  if (!at.app_data) return std::unexpected(std::string("нет app_data_dir"));

  std::string setting =
      read_text(effect_settings_dir(*at.app_data) / (effect_id + ".setting")).value_or("");
  // A setting file that cannot be read was turned into an empty text above, so it ends in this
  // same error as a blank one.
  if (text::is_blank(setting))
    return std::unexpected(
        std::string("Макрос эффекта не найден в хранилище — нажмите «Обновить»."));
  auto file = TW_TRY(write_apply_source(bridge, effect_id, setting));

  std::string type = lower(effect_type);
  bool generator = type.find("generator") != std::string::npos;
  // The type is matched as a lower-cased substring, and generator wins over title. A type with
  // neither word still takes the title form when its setting has no input, and is then sent with
  // mode "title".
  bool title = generator || type.find("title") != std::string::npos || setting_has_no_input(setting);
  if (title)
    return sent_to(bridge, send_title_command(bridge, effect_id, file,
                                               generator ? "generator" : "title",
                                               effect_name.value_or("")));
  return sent_to(bridge, send_effect_form(bridge, effect_id, file));
}

std::expected<SentApply, std::string> send_preset(const ApplyPlaces& at, const std::string& preset_id) {
  auto list = load_my_presets();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const MyPreset& p) { return p.id == preset_id; });
  if (it == list.end()) return std::unexpected(std::string("Пресет не найден"));
  // Refers into the local `list`, which must stay alive and unchanged until the command is sent.
  const MyPreset& p = *it;
  if (text::is_blank(p.code)) return std::unexpected(std::string("У пресета пустой код"));
  if (!is_valid_file_name(p.id)) return std::unexpected(std::string("Неверный id пресета"));
  auto bridge = TW_TRY(ready_bridge_dir(at));
  auto file = TW_TRY(write_apply_source(bridge, p.id, p.code));

  std::string type = lower(p.preset_type);
  // Unlike send_effect, this wants the exact plural words in any letter case, and does not examine
  // the setting for an input. Every other type, an empty one included, goes out as an effect form.
  if (type == "generators" || type == "titles")
    return sent_to(bridge, send_title_command(bridge, p.id, file,
                                               type == "generators" ? "generator" : "title", p.name));
  return sent_to(bridge, send_effect_form(bridge, p.id, file));
}

std::expected<std::string, std::string> apply_effect(const ApplyPlaces& at,
                                                     const std::string& effect_id,
                                                     const std::string& effect_type,
                                                     const std::optional<std::string>& effect_name) {
  // A send that fails returns here at once, so waiting starts only for a command that was sent.
  auto sent = TW_TRY(send_effect(at, effect_id, effect_type, effect_name));
  return await_result(sent, at.wait);
}

std::expected<std::string, std::string> apply_preset(const ApplyPlaces& at,
                                                     const std::string& preset_id) {
  auto sent = TW_TRY(send_preset(at, preset_id));
  return await_result(sent, at.wait);
}

}  // namespace tw::effects
