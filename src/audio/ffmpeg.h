// FFmpeg's libraries opened on first use: a run that never decodes sound (the stdio harness, a
// start-up, most commands) maps none of them nor the hundred libraries they bring along. The
// functions the audio core and the beat analysis call are looked up once, into one table.
//
//   auto ff = tw::audio::ffmpeg();                 // loaded once, then the same table
//   if (!ff) return std::unexpected(ff.error());   // the loader's text
//   (*ff)->av_packet_alloc();
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

#include <expected>
#include <string>

namespace tw::audio {

// Every function used, with the library it lives in.
#define TW_FFMPEG_FUNCTIONS(X)                                                                       \
  X(avutil, av_log_set_level)                                                                        \
  X(avutil, av_strerror)                                                                             \
  X(avutil, av_malloc)                                                                               \
  X(avutil, av_free)                                                                                 \
  X(avutil, av_freep)                                                                                \
  X(avutil, av_match_list)                                                                           \
  X(avutil, av_rescale_q)                                                                            \
  X(avutil, av_frame_alloc)                                                                          \
  X(avutil, av_frame_free)                                                                           \
  X(avutil, av_get_bytes_per_sample)                                                                 \
  X(avutil, av_sample_fmt_is_planar)                                                                 \
  X(avutil, av_channel_layout_default)                                                               \
  X(avutil, av_channel_layout_uninit)                                                                \
  X(avutil, av_tx_init)                                                                              \
  X(avutil, av_tx_uninit)                                                                            \
  X(avcodec, av_packet_alloc)                                                                        \
  X(avcodec, av_packet_free)                                                                         \
  X(avcodec, av_packet_unref)                                                                        \
  X(avcodec, avcodec_find_decoder)                                                                   \
  X(avcodec, avcodec_alloc_context3)                                                                 \
  X(avcodec, avcodec_free_context)                                                                   \
  X(avcodec, avcodec_parameters_to_context)                                                          \
  X(avcodec, avcodec_open2)                                                                          \
  X(avcodec, avcodec_send_packet)                                                                    \
  X(avcodec, avcodec_receive_frame)                                                                  \
  X(avformat, av_probe_input_buffer2)                                                                \
  X(avformat, av_find_input_format)                                                                  \
  X(avformat, av_read_frame)                                                                         \
  X(avformat, avformat_alloc_context)                                                                \
  X(avformat, avformat_open_input)                                                                   \
  X(avformat, avformat_find_stream_info)                                                             \
  X(avformat, avformat_close_input)                                                                  \
  X(avformat, avio_alloc_context)                                                                    \
  X(avformat, avio_context_free)                                                                     \
  X(swresample, swr_alloc_set_opts2)                                                                 \
  X(swresample, swr_init)                                                                            \
  X(swresample, swr_convert)                                                                         \
  X(swresample, swr_free)

struct Ffmpeg {
#define TW_FFMPEG_MEMBER(lib, name) decltype(&::name) name = nullptr;
  TW_FFMPEG_FUNCTIONS(TW_FFMPEG_MEMBER)
#undef TW_FFMPEG_MEMBER
};

// The table, the libraries opened and every function found on the first call; the loader's
// text when a library or a function is missing (then every later call fails the same way).
// Safe to call from any number of threads.
std::expected<const Ffmpeg*, std::string> ffmpeg();

}  // namespace tw::audio
