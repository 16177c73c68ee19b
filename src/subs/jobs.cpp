#include "subs/jobs.h"

#include "core/folders.h"
#include "core/json_record.h"
#include "core/paths.h"
#include "core/store.h"

#include <boost/describe.hpp>

#include <chrono>

namespace tw::subs {

namespace {

// project.json as the store keeps it: every key of the object, in file order, none described,
// so a writer's change keeps the keys and values it does not own exactly as they were.
struct ProjectFile {
  json::object keys;
};
BOOST_DESCRIBE_STRUCT(ProjectFile, (), ())

constexpr auto json_rules(const ProjectFile*) {
  return json::Rules<ProjectFile>{}.keep_unknown(&ProjectFile::keys);
}

// A project.json that cannot be used reads as an empty object and stays in place: the next save
// replaces it. Moving it aside would take the job out of every list.
constexpr store::DocRules<ProjectFile> document_rules(const ProjectFile*) {
  return {.unparsable = store::OnFault::ignore,
          .unreadable = store::OnFault::ignore,
          .indent = 2,
          .log_prefix = "subs: "};
}

store::Document<ProjectFile> project_doc(const fs::path& dir) {
  return store::Document<ProjectFile>(dir / "project.json");
}

}  // namespace

fs::path jobs_dir() { return default_exports_dir() / "Cutfold"; }

std::expected<fs::path, std::string> subs_job_dir(std::string_view id) {
  if (!paths::sanitize_file_name(id)) return std::unexpected(std::string("bad_id"));
  fs::path dir = jobs_dir() / fs::path(std::string(id));
  std::error_code ec;
  if (!fs::is_regular_file(dir / "project.json", ec)) return std::unexpected(std::string("gone"));
  return dir;
}

json::object load_project_json(const fs::path& dir) {
  auto p = project_doc(dir).load();
  if (!p) return {};
  return std::move(p->keys);
}

std::expected<void, std::string> save_project_json(const fs::path& dir, const json::object& record) {
  return project_doc(dir).save(ProjectFile{record});
}

std::expected<void, std::string> update_project_json(const fs::path& dir,
                                                     const std::function<void(json::object&)>& change) {
  return project_doc(dir).update([&](ProjectFile& f) { change(f.keys); });
}

std::recursive_mutex& project_lock(const fs::path& dir) { return store::lock_for(dir / "project.json"); }

void erase_key(json::object& o, std::string_view key) {
  if (!o.contains(key)) return;
  // object::erase moves the last member into the gap: the other keys must keep their order.
  json::object kept(o.storage());
  kept.reserve(o.size());
  for (auto& m : o)
    if (m.key() != key) kept.emplace(m.key(), std::move(m.value()));
  o = std::move(kept);
}

void clear_phrases_ok(const fs::path& dir) {
  (void)update_project_json(dir, [](json::object& o) { erase_key(o, "phrases_ok"); });
}

json::value read_json_value_file(const fs::path& file) {
  auto bytes = store::read(file);
  if (!bytes || !*bytes) return nullptr;
  json::ParseOptions opts;
  opts.max_depth = 128;
  auto v = json::parse_strict(**bytes, opts);
  if (!v) return nullptr;
  return std::move(v->v);
}

std::expected<void, std::string> write_json_file(const fs::path& file, const json::value& v) {
  std::string text;
  json::Writer(text, 2).val(v);
  return store::write_atomic(file, text);
}

std::uint64_t created_of(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  const json::value& v = it->value();
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return 0;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> f;
  for (std::size_t at = 0;;) {
    std::size_t tab = line.find('\t', at);
    f.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) return f;
    at = tab + 1;
  }
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace tw::subs
