// The command table: every command of the page with its mode, its parameters in order (each with
// its decoder kind) and the feature that owns its body. Written once, in commands/commands.list,
// which the build expands into X-macro lines (TW_COMMAND_LINE); the table and its count come
// from them at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tw::cmd {

enum class Mode : std::uint8_t { Sync, Async };

// How one parameter is taken from a call. App and Window come from the call itself and never
// fail; the others are keyed arguments decoded from the argument object.
enum class Kind : std::uint8_t {
  App, Window,
  Str, OptStr, Bool, OptBool, F32, F64, OptF64, U32, OptU32, U64, I64, OptI64,
  StrList, OptStrList, I64List, TextMap, Json, OptJson, ParamSets, SfxMeta, StartOpts,
};

struct Param {
  std::string_view key;  // empty for App and Window
  Kind kind;
};

inline constexpr std::size_t kMaxParams = 9;

struct Entry {
  std::string_view name;
  Mode mode;
  std::string_view feature;  // the folder whose commands.cpp binds the body
  Param params[kMaxParams];
  std::uint8_t n_params;

  std::span<const Param> param_list() const { return {params, n_params}; }
};

// One a line of the list.
inline constexpr std::size_t kCommandCount = 0
#define TW_COMMAND_LINE(text) + 1
#include "lists/commands.inc"
#undef TW_COMMAND_LINE
    ;

// Every entry, in table order; an entry's index is its position here.
std::span<const Entry> all_commands();
// Exact, case-sensitive match. Constant time, allocates nothing. Null when no entry has the name.
const Entry* find_command(std::string_view name);
inline std::size_t index_of(const Entry* e) { return static_cast<std::size_t>(e - all_commands().data()); }

// The word a kind is written as in command lists ("string", "opt_u32", "app", …).
std::string_view kind_token(Kind k);

}  // namespace tw::cmd
