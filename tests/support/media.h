// Sound fixtures made at test time by ffmpeg and sox, and ffprobe's view of a file.
//
//   tw::test::ffmpeg_lavfi(dir / "a.mp3", "sine=f=440:r=44100:d=1", {"-c:a", "libmp3lame"});
//   std::optional<double> secs = tw::test::ffprobe_duration(dir / "a.mp3");
#pragma once

#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tw::test {

namespace fs = std::filesystem;

// Runs a program found on PATH with an argument vector (no shell). Standard output goes to
// `out` when given, else nowhere; standard error nowhere. The exit code, or -1.
inline int run_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (out && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out) posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out) {
    ::close(fds[1]);
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes `out` with ffmpeg from a lavfi source graph and output arguments (codec, channels …).
inline void ffmpeg_lavfi(const fs::path& out, const std::string& source,
                         const std::vector<std::string>& output_args = {}) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
  args.insert(args.end(), output_args.begin(), output_args.end());
  args.push_back(out.string());
  ASSERT_EQ(run_tool(args), 0) << "ffmpeg could not make " << out;
}

// Runs sox with the given arguments.
inline void sox(const std::vector<std::string>& sox_args) {
  std::vector<std::string> args = {"sox"};
  args.insert(args.end(), sox_args.begin(), sox_args.end());
  ASSERT_EQ(run_tool(args), 0) << "sox failed";
}

// The container duration that ffprobe reports, in seconds.
inline std::optional<double> ffprobe_duration(const fs::path& file) {
  std::string out;
  if (run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                file.string()},
               &out) != 0)
    return std::nullopt;
  try {
    return std::stod(out);
  } catch (...) {
    return std::nullopt;
  }
}

// A suite whose tests share one folder of fixtures, made before its first test and removed
// after its last.
class MediaSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_.emplace("tw-media"); }
  static void TearDownTestSuite() { folder_.reset(); }
  static const fs::path& dir() { return folder_->root; }

 private:
  static inline std::optional<TempDir> folder_;
};

}  // namespace tw::test
