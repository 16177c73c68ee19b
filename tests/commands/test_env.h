// Test helpers: a private HOME for the whole program, and calls through the dispatcher.
#pragma once

#include "commands/dispatch.h"
#include "core/json.h"

#include <filesystem>
#include <string>

namespace twtest {

// The temporary HOME (XDG folders inside it) made once for the test program.
const std::filesystem::path& home();

struct Reply {
  bool ok = false;
  tw::json::value v;
  // "ok:<json>" or "err:<json>", for compact comparisons.
  std::string text() const;
};

// Calls a command and waits for its one reply (sync or async).
Reply call(std::string_view name, std::string_view args_json = "{}", std::string window = "main");

}  // namespace twtest
