#include "audio/ffmpeg.h"

#include "platform/module.h"

#include <fmt/format.h>

#include <mutex>

namespace tw::audio {

namespace {

// The library names of the major versions the headers describe: the loader takes no other.
#define TW_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
constexpr const char* kAvutil = TW_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = TW_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = TW_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kSwresample = TW_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR);
#undef TW_SONAME

struct Loaded {
  Ffmpeg table;
  std::string error;
};

Loaded load() {
  Loaded out;
  struct Lib {
    const char* file;
    void* handle = nullptr;
  } avutil{kAvutil}, avcodec{kAvcodec}, avformat{kAvformat}, swresample{kSwresample};
  // In the order they depend on each other.
  for (Lib* l : {&avutil, &swresample, &avcodec, &avformat}) {
    auto h = platform::open_module(l->file);
    if (!h) {
      out.error = fmt::format("the media libraries cannot be loaded: {}", h.error());
      return out;
    }
    l->handle = *h;
  }
#define TW_FFMPEG_FIND(lib, name)                                                      \
  out.table.name = reinterpret_cast<decltype(&::name)>(platform::module_symbol(lib.handle, #name)); \
  if (!out.table.name) {                                                               \
    out.error = fmt::format("the media libraries cannot be loaded: {} has no {}", lib.file, #name); \
    return out;                                                                        \
  }
  TW_FFMPEG_FUNCTIONS(TW_FFMPEG_FIND)
#undef TW_FFMPEG_FIND
  // The libraries print their complaints about damaged files on standard error; the callers
  // get failures as values instead.
  out.table.av_log_set_level(AV_LOG_QUIET);
  return out;
}

}  // namespace

std::expected<const Ffmpeg*, std::string> ffmpeg() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) return std::unexpected(loaded.error);
  return &loaded.table;
}

}  // namespace tw::audio
