// Putting a catalogue effect or a user preset onto the editor's timeline: the setting file in
// the bridge folder, then one apply command, then a bounded wait for the script's result.
#pragma once

#include "effects/setting.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::effects {

namespace fs = std::filesystem;

struct ApplyPlaces {
  std::expected<fs::path, std::string> bridge_dir;  // its error text when there is none
  std::optional<fs::path> app_data;
  // How long to wait for the script's result.txt of this command; zero: do not wait.
  std::chrono::milliseconds wait{0};
};

// The wait the commands use: TW_APPLY_WAIT_MS, else 8 seconds.
std::chrono::milliseconds apply_wait();

// Where the program keeps the setting texts of its downloaded effects: <app data>/effects.
fs::path effect_settings_dir(const fs::path& app_data);

// The title form of the apply command. Replies "Команда титра отправлена (ID=…, MODE=…)".
std::expected<SentCommand, std::string> send_title_command(const fs::path& bridge_dir,
                                                           const std::string& effect_id,
                                                           const fs::path& setting_path,
                                                           const std::string& mode,
                                                           const std::string& name);

// An apply command written to command.txt, and the folder where its result.txt will appear.
struct SentApply {
  fs::path bridge_dir;
  SentCommand command;
};

// The quick part of an apply: the setting file, the note of the last node removed, the command.
std::expected<SentApply, std::string> send_effect(const ApplyPlaces& at, const std::string& effect_id,
                                                  const std::string& effect_type,
                                                  const std::optional<std::string>& effect_name);
std::expected<SentApply, std::string> send_preset(const ApplyPlaces& at, const std::string& preset_id);

// The script's answer in result.txt for the command `id`, once it is there: none while the file
// holds another command's result.
struct ApplyResult {
  bool ok = false;
  std::string msg;
  std::string node;
  std::string clip;  // the clip an effect went on; empty when the script names none
};
std::optional<ApplyResult> read_result(std::string_view text, std::string_view id);

// The wait for the script's result of a sent command, up to `wait`: a failure the editor reports
// becomes the error; no result in time leaves the sent reply as it is. A success on a clip the
// script names adds " · клип «<name>»" to the reply (with_clip_name), for the page to say where
// the effect went.
std::string with_clip_name(const std::string& reply, const ApplyResult& r);
std::expected<std::string, std::string> await_result(const SentApply& sent,
                                                     std::chrono::milliseconds wait);

// Both steps on the calling thread.
std::expected<std::string, std::string> apply_effect(const ApplyPlaces& at,
                                                     const std::string& effect_id,
                                                     const std::string& effect_type,
                                                     const std::optional<std::string>& effect_name);
std::expected<std::string, std::string> apply_preset(const ApplyPlaces& at,
                                                     const std::string& preset_id);


}  // namespace tw::effects
