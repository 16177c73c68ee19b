// Small file helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tw::test {

namespace fs = std::filesystem;

// Writes a whole file, making its folder.
inline void put(const fs::path& p, std::string_view text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A whole file's bytes; empty when it cannot be read.
inline std::string get(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A fresh folder under the temporary folder, named after `stem`.
inline fs::path make_temp_dir(const std::string& stem) {
  std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  return fs::path(mkdtemp(tmpl.data()));
}

// A fresh folder under the temporary folder, removed with all it holds when this goes.
struct TempDir {
  fs::path root;
  explicit TempDir(const std::string& stem = "tw-test") : root(make_temp_dir(stem)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Points HOME and the XDG folders into `home`, so nothing touches the user's files.
inline void use_home(const fs::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

}  // namespace tw::test
