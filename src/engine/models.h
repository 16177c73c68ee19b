// The audio-text model files the helper engine needs before it may start, in the models folder of
// the data root. The modules manager installs them (module "sound"); the host checks them before
// every start of the engine, and AI search offers its index only when they are there.
#pragma once

#include <filesystem>
#include <string_view>

namespace tw::engine {

namespace fs = std::filesystem;

// One requirement of the model: a file name, or two of which either will do (the first is
// looked for first; the quantised variant comes before the full one).
struct ModelFile {
  std::string_view name;
  std::string_view alternative;  // empty: none
};

// In the order they are checked: audio encoder, text encoder, settings, mel bands, labels, and
// the tokenizer inside its own folder.
inline constexpr ModelFile kModelFiles[] = {
    {"clap_audio_int8.onnx", "clap_audio.onnx"},
    {"clap_text_int8.onnx", "clap_text.onnx"},
    {"clap.json", {}},
    {"clap_mel.npy", {}},
    {"clap_labels.npz", {}},
    {"clap_tok/tokenizer.json", {}},
};

// Whether `first` exists in `dir`, else whether `second` does.
bool model_file_present_either(const fs::path& dir, std::string_view first, std::string_view second);

// Every requirement of kModelFiles met in `models_dir` (an existence test of each path).
bool model_files_present(const fs::path& models_dir);

// The check against <data root>/models; false when the data root is not known.
bool clap_model_files_present();

}  // namespace tw::engine
