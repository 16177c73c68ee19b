// Loadable modules of the program (shared objects opened at run time), so that code with heavy
// libraries is mapped only by the runs that use it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// Opens a module with every symbol bound at once: a module that needs something the program
// lacks fails here, with the loader's text, not later. Never closed.
std::expected<void*, std::string> open_module(const std::filesystem::path& file);

// A symbol of an open module; null when it has none.
void* module_symbol(void* module, const char* name);

// Says why a library cannot be used on standard error: for the platform's own tables, which may
// be asked for before the log is set up.
void say_on_stderr(const std::string& why);

// The table of a library's functions (see below), filled by `find_all` on the first call for
// that table; null, after `failed` was told why, when the library cannot be opened or lacks a
// function. Safe to call from any number of threads.
template <class Table>
const Table* library_table(const char* library, bool (*find_all)(void*, Table&),
                           void (*failed)(const std::string& why)) {
  static const std::optional<Table> table = [&]() -> std::optional<Table> {
    auto h = open_module(library);
    if (!h) {
      failed(std::string(library) + " cannot be loaded: " + h.error());
      return std::nullopt;
    }
    Table t;
    if (!find_all(*h, t)) {
      failed(std::string(library) + " lacks a function the program calls");
      return std::nullopt;
    }
    return t;
  }();
  return table ? &*table : nullptr;
}

}  // namespace tw::platform

// A library opened on first use, its functions looked up by name into a table whose members
// are named after them; calls go through objects of the same names, which a call made inside
// the namespace they are declared in finds before the library's own declarations (argument-
// dependent look-up included), so the calls read as the library's:
//
//   #define MY_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct Table { MY_FUNCTIONS(TW_MODULE_MEMBER) };
//   bool find_all(void* h, Table& t) { MY_FUNCTIONS(TW_MODULE_FIND) return true; }
//   const Table* table() { return library_table<Table>("libmy.so.1", find_all, log_it); }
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
