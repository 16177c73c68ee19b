#include "engine/modules_unpack.h"

#include "core/paths.h"
#include "core/store.h"
#include "core/zip_api.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <system_error>

namespace tw::engine {

namespace {

constexpr std::size_t kCopyBuffer = 4u << 20;

const std::string kDisk = "disk";
const std::string kSha = "sha";

Outcome fail(const std::string& word) { return std::unexpected(word); }

// The raw components of a name, ".." kept; none for an absolute name, a drive or device prefix or
// a NUL.
std::optional<std::vector<std::string_view>> raw_components(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> out;
  while (!name.empty()) {
    auto sep = name.find_first_of("/\\");
    out.push_back(name.substr(0, sep));
    if (sep == std::string_view::npos) break;
    name.remove_prefix(sep + 1);
  }
  if (!out.empty() && out.front().find(':') != std::string_view::npos) return std::nullopt;
  return out;
}

// ".." applied to components that were checked never to climb above their top.
std::optional<std::vector<std::string>> normalized(std::span<const std::string_view> comps) {
  std::vector<std::string> out;
  for (std::string_view c : comps) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.emplace_back(c);
  }
  return out;
}

fs::path joined(const fs::path& base, const std::vector<std::string>& comps) {
  fs::path p = base;
  for (const auto& c : comps) p /= c;
  return p;
}

bool is_folder_name(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The archive open for reading: "disk" when the file cannot be opened, "sha" when it is no
// readable ZIP archive.
std::expected<std::unique_ptr<zip_t, ZipClose>, std::string> open_archive(const fs::path& archive) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (z) return std::unique_ptr<zip_t, ZipClose>(z);
  switch (err) {
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
    case ZIP_ER_READ:
    case ZIP_ER_MEMORY: return std::unexpected(kDisk);
    default: return std::unexpected(kSha);
  }
}

struct EntryInfo {
  std::string name;
  bool link = false;
  bool executable = false;
};

std::optional<EntryInfo> entry_info(zip_t* z, zip_uint64_t i) {
  const char* name = zip_get_name(z, i, ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  EntryInfo e{name};
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
    // The Unix mode in the upper half: its file type bits and the owner's execute bit.
    const zip_uint32_t mode = attr >> 16;
    e.link = (mode & 0170000u) == 0120000u;
    e.executable = (mode & 0100u) != 0;
  }
  return e;
}

// Writes one entry's bytes to `target`, replacing a file (never writing through a link there).
Outcome copy_entry(zip_t* z, zip_uint64_t i, const fs::path& target, bool executable, std::vector<char>& buf) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(kDisk);
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z, i, 0));
  if (!in) return fail(kSha);
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) return fail(kDisk);
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) {
      std::fclose(out);
      return fail(kSha);
    }
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
      std::fclose(out);
      return fail(kDisk);
    }
  }
  if (std::fclose(out) != 0) return fail(kDisk);
  if (executable) {
    fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  return {};
}

// Where an entry goes: none skips it. Links and names that are absolute, carry a drive or a
// NUL never reach it.
using TargetOf = std::function<std::optional<fs::path>(const std::vector<std::string_view>& raw)>;

// Writes every entry that `target_of` places, in the order of the archive's directory.
Outcome extract_entries(const fs::path& archive, const TargetOf& target_of) {
  auto z = open_archive(archive);
  if (!z) return std::unexpected(z.error());
  const zip_int64_t count = zip_get_num_entries(z->get(), 0);
  if (count < 0) return fail(kSha);
  std::vector<char> buf(kCopyBuffer, 0);
  std::error_code ec;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    auto e = entry_info(z->get(), i);
    if (!e) return fail(kSha);
    auto raw = raw_components(e->name);
    if (!raw || e->link) continue;
    auto target = target_of(*raw);
    if (!target) continue;
    if (is_folder_name(e->name)) {
      fs::create_directories(*target, ec);
      if (ec) return fail(kDisk);
      continue;
    }
    if (auto r = copy_entry(z->get(), i, *target, e->executable, buf); !r) return r;
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
  auto raw = raw_components(name);
  if (!raw) return std::nullopt;
  return normalized(*raw);
}

Outcome unpack_module_zip(const fs::path& data_root, const ModuleFile& row, const fs::path& archive) {
  const fs::path marker = module_local_path(data_root, row.path);
  if (!marker.has_parent_path()) return fail(kDisk);
  const fs::path dest = marker.parent_path();
  std::optional<fs::path> python_root;
  if (dest.filename() == "site-packages" && dest.parent_path().filename() == "Lib")
    python_root = dest.parent_path().parent_path();

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(kDisk);
  fs::remove(marker, ec);

  auto done = extract_entries(archive, [&](const std::vector<std::string_view>& raw) -> std::optional<fs::path> {
    if (!normalized(raw)) return std::nullopt;
    fs::path base = dest;
    std::span<const std::string_view> rel(raw);
    if (raw[0].ends_with(".data")) {
      // A wheel's data folders: the packages beside the others, its data in the Python root.
      if (raw.size() < 3) return std::nullopt;
      const std::string_view kind = raw[1];
      if (kind == "data" && python_root) base = *python_root;
      else if (kind != "purelib" && kind != "platlib") return std::nullopt;
      rel = rel.subspan(2);
    }
    auto comps = normalized(rel);
    if (!comps || comps->empty()) return std::nullopt;
    return joined(base, *comps);
  });
  if (!done) return done;
  if (!store::write_atomic(marker, row.sha256)) return fail(kDisk);
  return {};
}

Outcome install_zip_folder(const fs::path& data_root, const ModuleFile& row, const fs::path& archive) {
  const std::string top = row.path.substr(0, row.path.find('/'));
  if (!paths::sanitize_file_name(top)) return fail(kSha);
  const fs::path staging = data_root / "dl" / ("x_" + top);
  std::error_code ec;
  fs::remove_all(staging, ec);
  // The staging folder goes on every way out: an archive that fills the disk and then fails
  // must not leave the disk full.
  struct Cleanup {
    const fs::path& dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{staging};
  fs::create_directories(staging, ec);
  if (ec) return fail(kDisk);

  auto done = extract_entries(archive, [&](const std::vector<std::string_view>& raw) -> std::optional<fs::path> {
    // Only plain relative names under the top folder: no parent-folder steps at all.
    if (std::find(raw.begin(), raw.end(), "..") != raw.end()) return std::nullopt;
    auto comps = normalized(raw);
    if (!comps || comps->empty() || (*comps)[0] != top) return std::nullopt;
    return joined(staging, *comps);
  });
  if (!done) return done;

  const fs::path fresh = staging / top;
  if (!fs::exists(fresh, ec)) return fail(kSha);
  const fs::path live = data_root / top;
  const fs::path backup = data_root / "dl" / ("old_" + top);
  fs::remove_all(backup, ec);
  if (fs::exists(fs::symlink_status(live, ec))) {
    fs::rename(live, backup, ec);
    if (ec) return fail(kDisk);
  }
  fs::rename(fresh, live, ec);
  if (ec) {
    std::error_code back;
    fs::rename(backup, live, back);
    return fail(kDisk);
  }
  fs::remove_all(backup, ec);
  return {};
}

}  // namespace tw::engine
