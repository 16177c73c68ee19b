#include "core/walk.h"

#include "core/paths.h"
#include "core/tasks.h"
#include "core/try.h"
#include "platform/trash.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <deque>

namespace tw::walk {

namespace {

Entry to_entry(const fs::path& dir, platform::ListedEntry&& e) {
  Entry out;
  out.path = dir / e.name;
  out.name = std::move(e.name);
  out.kind = e.kind;
  out.size = e.size;
  out.mtime_ns = e.mtime_ns;
  return out;
}

const fs::path kNoDir;

}  // namespace

std::uint64_t Entry::mtime_secs() const {
  return mtime_ns < 0 ? 0 : static_cast<std::uint64_t>(mtime_ns / 1'000'000'000);
}

std::optional<Entry> Listing::next() {
  if (!l_) return std::nullopt;
  auto e = l_->next();
  if (!e) {
    l_.reset();  // released at the end, not when the caller drops it
    return std::nullopt;
  }
  return to_entry(l_->dir(), std::move(*e));
}

const fs::path& Listing::dir() const { return l_ ? l_->dir() : kNoDir; }

std::optional<Listing> open_listing(const fs::path& dir) {
  auto l = platform::DirListing::open(dir);
  if (!l) return std::nullopt;
  return Listing(std::move(*l));
}

std::optional<Entry> list_dir_entries(Listing& listing) { return listing.next(); }

Listing collect_dir_files(const fs::path& dir) {
  auto l = open_listing(dir);
  return l ? std::move(*l) : Listing();
}

std::vector<Entry> collect_dir_filtered(Listing& listing) {
  std::vector<Entry> out;
  while (auto e = listing.next()) out.push_back(std::move(*e));
  return out;
}

std::vector<FileItem> walk_dir_entries(Listing& listing) {
  std::vector<FileItem> out;
  while (auto e = listing.next())
    if (e->is_plain_file()) out.push_back({std::move(e->path), e->mtime_ns, e->size});
  return out;
}

std::vector<FileItem> walk_font_dir(const fs::path& dir) {
  Listing l = collect_dir_files(dir);
  return walk_dir_entries(l);
}

std::uint64_t walk_dir_recursive(Listing& listing) {
  using platform::DirListing;
  DirListing* top = listing.platform_listing();
  if (!top) return 0;
  std::uint64_t total = 0;
  // Depth-first with a stack of open listings rather than recursion, so depth is bounded only
  // by the number of open files. Subfolders are opened relative to their parent, never through
  // a link; their entries are read by name and type, with a metadata read for non-folders only.
  std::vector<DirListing> stack;
  auto visit = [&](const DirListing& parent, platform::ListedEntry& e) {
    if (e.kind == platform::EntryKind::folder) {
      if (auto child = parent.open_child(e.name, DirListing::Detail::names_only))
        stack.push_back(std::move(*child));
      return;
    }
    if (!e.has_meta && !parent.fill_meta(e)) return;
    if (e.kind != platform::EntryKind::folder) total += e.size;
  };
  while (auto e = top->next()) {
    visit(*top, *e);
    while (!stack.empty()) {
      auto next = stack.back().next();
      if (!next) {
        stack.pop_back();
        continue;
      }
      visit(stack.back(), *next);
    }
  }
  return total;
}

void walk_tree(const fs::path& root, TreeOrder order,
               const std::function<Step(const TreeEntry&)>& visit) {
  using platform::DirListing;
  constexpr auto detail = DirListing::Detail::names_only;
  auto top = DirListing::open(root, detail);
  if (!top) return;
  if (order == TreeOrder::at_once) {
    // Open listings from the root down to the folder being read; a child is opened relative to
    // its parent without following a link.
    std::vector<DirListing> open;
    open.push_back(std::move(*top));
    while (!open.empty()) {
      DirListing& cur = open.back();
      auto e = cur.next();
      if (!e) {
        open.pop_back();
        continue;
      }
      const auto depth = static_cast<unsigned>(open.size() - 1);
      Step s = visit(TreeEntry{cur.dir(), e->name, e->kind, depth});
      if (s == Step::stop) return;
      if (s == Step::enter && e->kind == Kind::folder)
        if (auto child = cur.open_child(e->name, detail)) open.push_back(std::move(*child));
    }
    return;
  }
  struct Pending {
    fs::path dir;
    unsigned depth;
  };
  std::vector<Pending> stack;
  std::optional<DirListing> cur = std::move(*top);
  unsigned depth = 0;
  for (;;) {
    while (auto e = cur->next()) {
      Step s = visit(TreeEntry{cur->dir(), e->name, e->kind, depth});
      if (s == Step::stop) return;
      if (s == Step::enter && e->kind == Kind::folder)
        stack.push_back({cur->dir() / e->name, depth + 1});
    }
    cur.reset();
    while (!cur && !stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      if (auto l = DirListing::open(p.dir, detail)) {
        cur = std::move(*l);
        depth = p.depth;
      }
    }
    if (!cur) return;
  }
}

void walk_files_matching(const fs::path& dir, bool (*match)(std::string_view name),
                         const std::function<void(std::string_view path)>& found) {
  using platform::DirListing;
  using platform::EntryKind;
  auto top = DirListing::open(dir, DirListing::Detail::names_only);
  if (!top) return;
  // Depth first with a stack of open listings, each subfolder opened relative to its parent.
  std::vector<DirListing> stack;
  stack.push_back(std::move(*top));
  std::string path;  // reused: a match costs no allocation of its own
  while (!stack.empty()) {
    auto e = stack.back().next();
    if (!e) {
      stack.pop_back();
      continue;
    }
    if (e->kind == EntryKind::folder) {
      if (auto child = stack.back().open_child(e->name, DirListing::Detail::names_only))
        stack.push_back(std::move(*child));
    } else if (e->kind != EntryKind::link && match(e->name)) {
      const std::string& folder = stack.back().dir().native();
      path.assign(folder);
      if (!folder.empty() && folder.back() != '/') path += '/';
      path += e->name;
      found(path);
    }
  }
}

void list_cache_media_files(Listing& listing, std::unordered_set<std::string>& names) {
  static constexpr std::string_view kExt = ".webp";
  while (auto e = listing.next()) {
    const std::string& n = e->name;
    if (n.size() <= 4 || paths::utf8_lossy(n) != n) continue;
    if (n.size() >= kExt.size() && n.compare(n.size() - kExt.size(), kExt.size(), kExt) == 0)
      names.insert(n.substr(0, n.size() - kExt.size()));
  }
}

bool collect_inbox_image_files(Listing& listing, std::int64_t now) {
  while (auto e = listing.next()) {
    if (!e->is_plain_file() || !paths::is_footage_media_ext(e->path)) continue;
    auto mtime = static_cast<std::int64_t>(e->mtime_secs());
    std::int64_t age = mtime > now ? 0 : now - mtime;
    if (age < 5) return true;
  }
  return false;
}

std::optional<fs::path> list_download_leftovers(Listing& listing) {
  while (auto e = listing.next()) {
    std::error_code ec;
    if (!fs::is_regular_file(e->path, ec)) continue;
    const auto ext = e->path.extension().native();  // ".part"; empty for ".name" and no dot
    if (ext == ".tmp" || ext == ".part" || ext == ".ytdl" || ext == ".json") continue;
    return std::move(e->path);
  }
  return std::nullopt;
}

namespace {

// One folder of list_tree_files and what its listing kept, in listing order.
struct TreeNode {
  static constexpr std::size_t kFile = static_cast<std::size_t>(-1);
  static constexpr std::size_t kFolder = static_cast<std::size_t>(-2);  // its node not made yet
  struct Item {
    std::string name;
    std::size_t child = kFile;  // for an entered folder: its node
  };
  fs::path dir;
  unsigned depth = 0;
  bool listed = false;  // listed, or found not to open
  std::vector<Item> items;
};

void join_into(std::string& out, const std::string& dir, std::string_view name) {
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
}

// Goes through the kept entries of node `at` and below in walk order until `limit` are counted,
// appending their paths to `out` unless it is null. False when a folder not yet listed comes
// first.
bool collect(const std::deque<TreeNode>& nodes, std::size_t at, std::size_t limit,
             std::vector<std::string>* out, std::size_t& count) {
  const TreeNode& n = nodes[at];
  for (const auto& item : n.items) {
    if (count >= limit) return true;
    if (item.child == TreeNode::kFile) {
      if (out) join_into(out->emplace_back(), n.dir.native(), item.name);
      ++count;
    } else if (!nodes[item.child].listed || !collect(nodes, item.child, limit, out, count)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> list_tree_files(const fs::path& root, const std::function<Take(const TreeEntry&)>& take,
                                         std::size_t limit, unsigned helpers) {
  using platform::DirListing;
  constexpr auto detail = DirListing::Detail::names_only;
  std::deque<TreeNode> nodes(1);  // grows while its elements are in use: a deque keeps them in place
  nodes[0].dir = root;
  std::vector<std::size_t> level{0};
  std::size_t kept = 0;
  while (!level.empty()) {
    std::atomic<std::size_t> kept_now{0};
    tasks::for_each_index(level.size(), 1, helpers, [&](std::size_t i) {
      TreeNode& n = nodes[level[i]];
      auto l = n.depth == 0 ? DirListing::open(n.dir, detail) : DirListing::open_no_link(n.dir, detail);
      n.listed = true;
      if (!l) return;
      std::size_t files = 0;
      while (auto e = l->next()) {
        const Take t = take(TreeEntry{n.dir, e->name, e->kind, n.depth});
        if (t == Take::keep) {
          n.items.push_back({std::move(e->name)});
          ++files;
        } else if (t == Take::enter && e->kind == Kind::folder) {
          n.items.push_back({std::move(e->name), TreeNode::kFolder});
        }
      }
      kept_now += files;
    });
    kept += kept_now;
    // The next level: the folders this one entered, in walk order.
    std::vector<std::size_t> next;
    for (std::size_t at : level) {
      for (auto& item : nodes[at].items) {
        if (item.child != TreeNode::kFolder) continue;
        item.child = nodes.size();
        next.push_back(item.child);
        TreeNode child;
        child.dir = nodes[at].dir / item.name;
        child.depth = nodes[at].depth + 1;
        nodes.push_back(std::move(child));
      }
    }
    level = std::move(next);
    if (kept >= limit) {
      std::size_t count = 0;
      if (collect(nodes, 0, limit, nullptr, count)) break;  // the first `limit` are all listed
    }
  }
  std::vector<std::string> out;
  out.reserve(std::min(kept, limit));
  std::size_t count = 0;
  collect(nodes, 0, limit, &out, count);
  return out;
}

std::expected<void, std::string> copy_dir_recursive(const fs::path& source,
                                                    const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  auto listing = platform::DirListing::open(source, platform::DirListing::Detail::names_only);
  if (!listing) return std::unexpected(paths::format_error_text(listing.error()));
  const fs::path dest_real = fs::weakly_canonical(destination, ec);

  while (auto e = listing->next()) {
    const fs::path from = source / e->name;
    const fs::path target = destination / e->name;
    std::error_code lec;
    if (fs::exists(fs::symlink_status(target, lec))) continue;  // never overwrite
    std::error_code rc = platform::rename_no_replace(from, target);
    if (!rc) continue;
    if (rc.value() == EEXIST || rc.value() == ENOTEMPTY) continue;

    fs::file_status st = fs::symlink_status(from, lec);
    if (fs::is_symlink(st)) {
      // Across file systems a link is made anew; what it points at is left alone.
      if (auto c = platform::copy_link(from, target))
        return std::unexpected(paths::format_error_text(c));
      fs::remove(from, lec);
    } else if (fs::is_directory(st)) {
      // The destination inside this folder would make the move chase itself.
      if (!dest_real.empty()) {
        auto from_real = fs::weakly_canonical(from, lec);
        if (!lec && paths::is_path_within(dest_real.native(), from_real.native())) continue;
      }
      TW_TRY(copy_dir_recursive(from, target));
      fs::remove(from, lec);  // a plain folder removal: fails while skipped entries remain
    } else {
      if (auto c = platform::copy_file_keep_times(from, target))
        return std::unexpected(paths::format_error_text(c));
      fs::remove(from, lec);
    }
  }
  return {};
}

std::expected<void, std::string> move_to_trash(const fs::path& path) {
  std::string text = path.native();
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  if (int code = platform::trash_put(text)) return std::unexpected(fmt::format("trash {}", code));
  return {};
}

}  // namespace tw::walk
