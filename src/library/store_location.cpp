#include "library/store_location.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/try.h"
#include "core/walk.h"
#include "library/server_files.h"
#include "platform/links.h"

namespace tw::library {

namespace {

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// The place a link points at, a relative target taken from the link's own folder.
std::expected<fs::path, std::error_code> link_target(const fs::path& link) {
  std::error_code ec;
  fs::path t = fs::read_symlink(link, ec);
  if (ec) return std::unexpected(ec);
  return t.is_absolute() ? t : link.parent_path() / t;
}

// Where a folder's files gather when they move back while the folder is still the link to
// their place: beside it, renamed to the folder's own name once the link is gone. Left over
// only by a move back that failed; the next move takes its files along.
fs::path staging_of(const fs::path& dir) { return dir.parent_path() / ("." + dir.filename().string() + ".moving"); }

std::unexpected<std::string> failed(const std::error_code& ec) {
  return std::unexpected(paths::format_error_text(ec));
}

// Moves one files folder `d` to `want` (its own path when moving back).
std::expected<void, std::string> move_one(const fs::path& d, const fs::path& want, bool to_store) {
  const bool link = is_link(d);
  fs::path cur = d;
  if (link) {
    auto t = link_target(d);
    if (!t) return failed(t.error());
    cur = *t;
  }
  const fs::path stage = staging_of(d);
  const bool staged = is_real_folder(stage);
  if (same_path(want, cur) && !staged) return {};

  // The files gather at their new place while the old link still leads to what is left.
  const fs::path dest = link && same_path(want, d) ? stage : want;
  std::error_code ec;
  if (staged && !same_path(stage, dest)) {
    TW_TRY(walk::copy_dir_recursive(stage, dest));
    fs::remove(stage, ec);
  }
  if (fs::is_directory(cur, ec) && !same_path(cur, dest)) {
    TW_TRY(walk::copy_dir_recursive(cur, dest));
  } else if (!fs::is_directory(dest, ec)) {
    fs::create_directories(dest, ec);
    if (ec) return failed(ec);
  }

  if (link) {
    fs::remove(d, ec);  // the link itself; what it pointed at stays
    if (ec) return failed(ec);
  }
  // The old place goes when nothing stayed behind in it; a link there is the user's own.
  if (!same_path(cur, want) && is_real_folder(cur)) fs::remove(cur, ec);
  if (same_path(dest, stage)) {
    fs::rename(stage, d, ec);
    if (ec) return failed(ec);
  }
  if (!to_store) return {};

  if (is_real_folder(d)) return std::unexpected(std::string("busy"));
  fs::create_directories(d.parent_path(), ec);
  if (ec) return failed(ec);
  if (platform::make_symlink(want, d) || !fs::is_directory(d, ec)) return std::unexpected(std::string("link"));
  return {};
}

}  // namespace

std::vector<StoreFolder> cloud_lib_dirs() {
  std::vector<StoreFolder> out;
  if (auto d = cloud_files_dir(Section::music)) out.push_back({*d, "Music"});
  if (auto d = cloud_files_dir(Section::sfx)) out.push_back({*d, "Sound FX"});
  return out;
}

LibStore get_lib_store() {
  LibStore s;
  bool named = false;
  for (const auto& f : cloud_lib_dirs()) {
    if (is_link(f.dir)) {
      auto t = link_target(f.dir);
      if (t && !named) {
        s.path = paths::string_from_lossy(t->parent_path());
        named = true;
      }
      std::error_code ec;
      if (!fs::exists(f.dir, ec)) s.missing = true;
    }
    if (auto l = walk::open_listing(f.dir)) s.bytes += walk::walk_dir_recursive(*l);
  }
  return s;
}

std::expected<std::string, std::string> move_lib_store(const std::optional<std::string>& folder) {
  std::optional<fs::path> store;
  if (folder && !text::trim_white_space(*folder).empty()) {
    std::error_code ec;
    store = fs::absolute(fs::path(*folder) / kStoreFolderName, ec);
    if (ec) return std::unexpected("folder|" + paths::format_error_text(ec));
  }
  const auto dirs = cloud_lib_dirs();
  if (store) {
    // A store inside a folder that moves would chase its own files.
    for (const auto& f : dirs) {
      fs::path cur = f.dir;
      if (auto t = is_link(f.dir) ? link_target(f.dir) : std::expected<fs::path, std::error_code>(f.dir)) cur = *t;
      for (const fs::path& moving : {f.dir, cur})
        if (paths::is_path_within(store->string(), moving.lexically_normal().string()))
          return std::unexpected(std::string("inside"));
    }
    std::error_code ec;
    fs::create_directories(*store, ec);
    if (ec) return std::unexpected("folder|" + paths::format_error_text(ec));
  }
  for (const auto& f : dirs)
    TW_TRY(move_one(f.dir, store ? *store / f.label : f.dir, store.has_value()));
  const std::string where = store ? paths::string_from_lossy(*store) : std::string();
  log::line("Библиотека Tarnwick: хранится " + (store ? where : std::string("внутри Corvel")));
  return where;
}

}  // namespace tw::library
