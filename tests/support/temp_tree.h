// A folder made for one test and removed after it, with small helpers to build trees in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <fcntl.h>

namespace tw::test {

namespace fs = std::filesystem;

struct TempTree {
  fs::path root;

  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "tw-core-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    root = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  fs::path mkdir(const fs::path& rel) const {
    fs::create_directories(root / rel);
    return root / rel;
  }
  fs::path write(const fs::path& rel, std::string_view bytes) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
    return root / rel;
  }
  // A link at `rel` whose target text is `target` (relative targets resolve from its folder).
  fs::path symlink(const fs::path& target, const fs::path& rel) const {
    fs::create_directories((root / rel).parent_path());
    fs::create_symlink(target, root / rel);
    return root / rel;
  }
  void set_mtime(const fs::path& rel, std::int64_t sec, long nsec) const {
    struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
};

}  // namespace tw::test
