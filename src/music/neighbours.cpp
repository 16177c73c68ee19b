#include "music/neighbours.h"

#include <mutex>
#include <utility>

namespace tw::music {

namespace {

struct Bound {
  std::mutex mu;
  std::function<bool(const std::filesystem::path&)> files;
  std::function<bool()> manifest;
  std::function<std::optional<json::value>()> gpu;
};

Bound& bound() {
  static Bound b;
  return b;
}

template <class Fn>
Fn copy_of(Fn Bound::*member) {
  std::lock_guard lock(bound().mu);
  return bound().*member;
}

}  // namespace

void set_generation_files_check(std::function<bool(const std::filesystem::path&)> fn) {
  std::lock_guard lock(bound().mu);
  bound().files = std::move(fn);
}

bool generation_files_installed(const std::filesystem::path& data_root) {
  auto fn = copy_of(&Bound::files);
  return fn ? fn(data_root) : true;
}

void set_generation_manifest_check(std::function<bool()> fn) {
  std::lock_guard lock(bound().mu);
  bound().manifest = std::move(fn);
}

bool generation_manifest_parses() {
  auto fn = copy_of(&Bound::manifest);
  return fn ? fn() : true;
}

void set_gpu_probe(std::function<std::optional<json::value>()> fn) {
  std::lock_guard lock(bound().mu);
  bound().gpu = std::move(fn);
}

std::optional<json::value> gpu_probe_cached() {
  auto fn = copy_of(&Bound::gpu);
  if (!fn) return std::nullopt;
  return fn();
}

}  // namespace tw::music
