#include "platform/platform.h"

#include "platform/module.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

// GIO opened on first use: only "show in folder" speaks to the session bus, and the library
// (with GLib and GObject, which it brings) would otherwise be set up at every start.
namespace tw::platform::gio_api {

#define TW_GIO_FUNCTIONS(X)                 \
  X(g_dbus_address_escape_value)            \
  X(g_dbus_connection_new_for_address_sync) \
  X(g_dbus_connection_call_sync)            \
  X(g_dbus_connection_is_closed)            \
  X(g_cancellable_new)                      \
  X(g_cancellable_cancel)                   \
  X(g_filename_to_uri)                      \
  X(g_variant_new_strv)                     \
  X(g_variant_new_string)                   \
  X(g_variant_new_tuple)                    \
  X(g_variant_unref)                        \
  X(g_object_unref)                         \
  X(g_error_free)                           \
  X(g_free)

struct Table {
  TW_GIO_FUNCTIONS(TW_MODULE_MEMBER)
};

bool find_all(void* h, Table& t) {
  TW_GIO_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

// Null when the library cannot be opened (said once on standard error): the folder is opened then.
const Table* table() {
  return library_table<Table>("libgio-2.0.so.0", find_all, say_on_stderr);
}

template <class R>
R unavailable() {
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::platform::gio_api

namespace tw::platform {

#define TW_GIO_SHIM(name) TW_MODULE_SHIM(gio_api::table, gio_api::unavailable, name)
TW_GIO_FUNCTIONS(TW_GIO_SHIM)
#undef TW_GIO_SHIM

namespace {

struct FreeError {
  void operator()(GError* e) const { g_error_free(e); }
};
struct FreeText {
  void operator()(gchar* s) const { g_free(s); }
};
using Text = std::unique_ptr<gchar, FreeText>;

std::string text_of(GError* e, std::string_view fallback) {
  std::unique_ptr<GError, FreeError> held(e);
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// The session bus's address: the variable a desktop session sets, else the socket a user's
// service manager keeps in the user's own run folder. Never an address that starts a bus.
std::optional<std::string> session_bus_address() {
  if (auto v = env("DBUS_SESSION_BUS_ADDRESS"); v && !v->empty()) return *v;
  auto run = runtime_dir();
  if (!run) return std::nullopt;
  const fs::path socket = *run / "bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  Text escaped(g_dbus_address_escape_value(socket.c_str()));
  if (!escaped) return std::nullopt;
  return "unix:path=" + std::string(escaped.get());
}

// How long reaching the session bus may take. A bus that takes the connection and says nothing
// (its daemon stopped) would hold the reveal for good: past this the folder is opened instead.
constexpr std::chrono::milliseconds kConnectWait{1000};

// A connection to the bus at `address`, made within `limit`: a watch cancels the attempt once
// the limit has passed.
std::expected<GDBusConnection*, std::string> connect_within(const std::string& address,
                                                            std::chrono::milliseconds limit) {
  struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, fired = false;
  } w;
  GCancellable* cancel = g_cancellable_new();
  if (!cancel) return std::unexpected(std::string("the session bus cannot be reached"));
  std::thread watch;
  try {
    watch = std::thread([&] {
      std::unique_lock lk(w.mu);
      if (w.cv.wait_for(lk, limit, [&] { return w.done; })) return;
      w.fired = true;
      g_cancellable_cancel(cancel);
    });
  } catch (const std::system_error&) {
    g_object_unref(cancel);
    return std::unexpected(std::string("no thread to time the session bus"));
  }
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancel, &err);
  {
    std::lock_guard lk(w.mu);
    w.done = true;
  }
  w.cv.notify_all();
  watch.join();
  g_object_unref(cancel);
  if (bus) return bus;
  if (w.fired) {
    if (err) g_error_free(err);
    return std::unexpected(std::string("the session bus did not answer in time"));
  }
  return std::unexpected(text_of(err, "the session bus cannot be reached"));
}

// The one connection to the session bus, made on first use and kept while it stays open. Its
// lock is held by the one reveal that waits on the bus; the others do not wait for it. Never
// destroyed: detached threads may still use it while the process ends.
struct Bus {
  std::mutex lock;
  GDBusConnection* connection = nullptr;
  std::string address;

  // Its last reference: GIO's worker closes the stream without waiting on the bus.
  void drop() {
    if (!connection) return;
    g_object_unref(connection);
    connection = nullptr;
  }
};
Bus& the_bus() {
  static Bus* b = new Bus;
  return *b;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(const fs::path& file, std::chrono::milliseconds wait) {
  if (!gio_api::table()) return std::unexpected(std::string("GIO cannot be loaded"));
  auto address = session_bus_address();
  if (!address) return std::unexpected(std::string("no session bus"));

  GError* err = nullptr;
  Text uri(g_filename_to_uri(file.c_str(), nullptr, &err));
  if (!uri) return std::unexpected(text_of(err, "no address for the file"));

  Bus& b = the_bus();
  std::unique_lock held(b.lock, std::try_to_lock);
  if (!held) return std::unexpected(std::string("another reveal waits on the session bus"));
  if (b.connection && (b.address != *address || g_dbus_connection_is_closed(b.connection))) b.drop();
  if (!b.connection) {
    auto made = connect_within(*address, kConnectWait);
    if (!made) return std::unexpected(made.error());
    b.connection = *made;
    b.address = *address;
  }

  // ShowItems(as uris, s startup_id): the file's address, no start-up notification id.
  const gchar* uris[] = {uri.get(), nullptr};
  GVariant* args[] = {g_variant_new_strv(uris, -1), g_variant_new_string("")};
  const int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), G_MAXINT));
  GVariant* answer = g_dbus_connection_call_sync(b.connection, "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                 "ShowItems", g_variant_new_tuple(args, 2), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, ms, nullptr, &err);
  if (answer) {
    g_variant_unref(answer);
    return {};
  }
  // A bus that went away is reached anew next time.
  if (g_dbus_connection_is_closed(b.connection)) b.drop();
  return std::unexpected(text_of(err, "the file manager did not answer"));
}

}  // namespace tw::platform
