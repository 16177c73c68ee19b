#include "platform/module.h"

#include <dlfcn.h>

namespace tw::platform {

std::expected<void*, std::string> open_module(const std::filesystem::path& file) {
  ::dlerror();
  if (void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  const char* e = ::dlerror();
  return std::unexpected(std::string(e ? e : "the module could not be opened"));
}

void* module_symbol(void* module, const char* name) { return ::dlsym(module, name); }

}  // namespace tw::platform
