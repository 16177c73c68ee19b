#include "library/metadata.h"

#include "library/data_files.h"
#include "library/rekey.h"

#include "platform/platform.h"

#include <cstdio>

namespace tw::library {

SfxMetadata seeded_metadata() {
  SfxMetadata m;
  m.folders.push_back({"Избранное", "#ffffff", "⭐", ""});
  m.tags.push_back({"Удары", "#ff4f4f", "", ""});
  m.tags.push_back({"Свуши", "#4fffa3", "", ""});
  return m;
}

std::optional<fs::path> metadata_path(Section s) {
  if (s == Section::music) return carried_over(data_file("music_data.json"), KeptFile::music_metadata);
  return carried_over(data_file("sfx_data_v2.json"), KeptFile::sfx_metadata);
}

namespace {

const std::string kNoDataDir = "нет папки данных";

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The older layout converted: its categories as collections, its associations unchanged.
std::optional<SfxMetadata> from_old(const fs::path& file) {
  // The conversion line goes to standard output only, never to the log.
  std::fputs("Migrating old SFX categories to Folders...\n", stdout);
  std::fflush(stdout);
  auto text = store::read(file);
  auto old = json::read<OldMetadata>(text && *text ? **text : std::string());
  if (!old) return std::nullopt;
  SfxMetadata m;
  m.folders = std::move(old->categories);
  m.folder_associations = std::move(old->associations);
  // Its keys are an earlier build's: they meet this build's on every reading (it is never written).
  if constexpr (!platform::kPathsFoldCase) {
    FoldedFinder find;
    carry_over_keys(m, Section::sfx, *current_config(), find);
  }
  return m;
}

}  // namespace

std::expected<SfxMetadata, std::string> load_metadata(Section s) {
  auto file = metadata_path(s);
  if (!file) return std::unexpected(kNoDataDir);
  if (s == Section::sfx && !present(*file)) {
    // A file kept aside as unreadable was a record that could not be read: the empty record
    // until the next save, never the older layout or the seed of a library without one.
    fs::path aside = *file;
    aside += ".bad";
    if (present(aside)) return SfxMetadata{};
    const fs::path old = file->parent_path() / "sfx_tags.json";
    if (present(old))
      if (auto m = from_old(old)) return *m;
    return seeded_metadata();
  }
  return store::Document<SfxMetadata>(*file).load();
}

std::expected<void, std::string> save_metadata(const SfxMetadata& m, Section s) {
  auto file = metadata_path(s);
  if (!file) return std::unexpected(kNoDataDir);
  return store::Document<SfxMetadata>(*file).save(m);
}

std::expected<std::optional<std::string>, std::string> read_sfx_metadata_text() {
  auto file = metadata_path(Section::sfx);
  if (!file) return std::unexpected(kNoDataDir);
  return store::read(*file);
}

std::expected<bool, std::string> replace_sfx_metadata_text(const std::optional<std::string>& was,
                                                            std::string_view text) {
  auto file = metadata_path(Section::sfx);
  if (!file) return std::unexpected(kNoDataDir);
  if (!json::read<SfxMetadata>(text)) return false;
  std::lock_guard g(store::lock_for(*file));
  auto now = store::read(*file);
  if (!now || *now != was) return false;
  TW_TRY(store::write_atomic(*file, text));
  return true;
}

}  // namespace tw::library
