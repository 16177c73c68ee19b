/*
 * Loads shared libraries, looks up their symbols and prints messages to standard error.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include <cstdio>

namespace tw::platform {

std::expected<void*, std::string> open_module(const std::filesystem::path& file) {
  ::dlerror();
  // RTLD_NOW resolves functions at once, so a missing one fails here, not at its first call.
  if (void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  const char* e = ::dlerror();
  return std::unexpected(std::string(e ? e : "the module could not be opened"));
}

void* module_symbol(void* module, const char* name) { return ::dlsym(module, name); }

void say_on_stderr(const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); }

}  // namespace tw::platform
