// Sound side of the stand-in model: decoding (libavformat, libavcodec, libswresample) and the
// spectral features of the decoded sound (FFT by libavutil's av_tx).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace cfh {

struct AudioParams {
  int sample_rate = 16000;
  int fft = 1024;
  int hop = 256;
  int bands = 32;
  double fmin = 50;
  double fmax = 7600;
  double max_seconds = 30;  // only this much of a file is decoded
};

// Number of values in a feature vector for these parameters.
int feature_count(const AudioParams& p);

// What the analysis of one file gives.
struct Analysis {
  std::vector<float> features;  // band shape, band dynamics, then the shaped scalars below
  double duration = 0;          // seconds, of the whole file
  double anchor = 0;            // seconds: where the sound is loudest
  double level = -100;          // dBFS: mean level of the sounding part
  // Raw descriptors, also used to guess a sound's kind and a track's tags.
  double flatness = 0;        // 0 tonal .. 1 noise
  double centroid_hz = 0;     // mean spectral centre
  double centroid_slope = 0;  // change of log centre over the sound (per whole length)
  double peak_pos = 0;        // where the loudest frame lies, 0..1
  double crest = 0;           // dB from the mean level to the loudest frame
  double swell = 0;           // dB by which both ends (the first and last 15 %) lie below the loudest frame
  double onset_rate = 0;      // onsets per second
  double bpm = 0;             // 0 when no steady beat is found
  double beat_strength = 0;   // 0..1
};

// Duration from the container alone, without decoding; an error when the file cannot be opened.
std::expected<double, std::string> probe_duration(const std::string& path);

// A media file's container as its headers give it: the demuxer's name and the duration in seconds
// (0 when unknown). A name is read as a file, never as a numbered sequence.
struct ContainerFacts {
  std::string format;
  double duration = 0;
};
std::expected<ContainerFacts, std::string> probe_container(const std::string& path);

// Decoded sound: mono float samples at the rate asked for.
struct Decoded {
  std::vector<float> samples;
  double container_duration = 0;  // the file's length as its headers give it (0: unknown)
  bool reached_end = false;       // the whole rest of the file was read
};

// Decodes [from, to) seconds of the file's best audio stream as mono at `rate` (to <= from: to
// the end), seeking to `from` first.
std::expected<Decoded, std::string> decode_mono(const std::string& path, int rate, double from, double to);

// Decodes up to p.max_seconds of the file as mono at p.sample_rate and analyses it.
std::expected<Analysis, std::string> analyse_file(const std::string& path, const AudioParams& p);

// Analyses samples already decoded (mono, p.sample_rate); `duration` is the whole file's length.
Analysis analyse_samples(const std::vector<float>& samples, double duration, const AudioParams& p);

}  // namespace cfh
