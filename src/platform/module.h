// Loadable modules of the program (shared objects opened at run time), so that code with heavy
// libraries is mapped only by the runs that use it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::platform {

// Opens a module with every symbol bound at once: a module that needs something the program
// lacks fails here, with the loader's text, not later. Never closed.
std::expected<void*, std::string> open_module(const std::filesystem::path& file);

// A symbol of an open module; null when it has none.
void* module_symbol(void* module, const char* name);

}  // namespace tw::platform

// A library opened on first use, its functions looked up by name into a table whose members
// are named after them; calls go through objects of the same names, which a call made inside
// the namespace they are declared in finds before the library's own declarations (argument-
// dependent look-up included), so the calls read as the library's:
//
//   #define MY_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct Table { MY_FUNCTIONS(TW_MODULE_MEMBER) };
//   const Table* table();                              // opens it once; null when it cannot
//   bool find_all(void* h, Table& t) { MY_FUNCTIONS(TW_MODULE_FIND) return true; }
//   namespace tw { MY_FUNCTIONS(TW_MY_SHIM) }          // TW_MODULE_SHIM(table, failed, name)
//
// Without the library a call answers failed<R>(), R the function's result type.
#define TW_MODULE_MEMBER(name) decltype(&::name) name = nullptr;
#define TW_MODULE_FIND(name)                                                                  \
  if (!(t.name = reinterpret_cast<decltype(&::name)>(::tw::platform::module_symbol(h, #name)))) \
    return false;
// (The names are put in parentheses: some libraries make theirs function-like macros too.)
#define TW_MODULE_SHIM(table, failed, name)                             \
  inline constexpr struct {                                             \
    template <class... A>                                               \
    auto operator()(A... a) const {                                     \
      using R = decltype((::name)(a...));                               \
      if (const auto* t = table()) return (t->name)(a...);              \
      return failed<R>();                                               \
    }                                                                   \
  } name{};
