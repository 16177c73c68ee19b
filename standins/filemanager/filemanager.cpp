// The desktop's file manager for tests: org.freedesktop.FileManager1 on the session bus, each
// call written to a record (see README.md).
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Answers the three show methods of org.freedesktop.FileManager1 on the session bus and appends
// each call to the record as one JSON line. main reads the options, connects, parses this XML and
// registers the object before it asks for the name, so the object is already there for a caller
// that sees the name. The callbacks then run from the main loop and find their file paths in the
// globals that main filled in.
const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
  </interface>
</node>)";

std::string log_file, ready_file, refuse_file;

std::string quoted(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    // The byte is compared unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative and pass the test for control characters below.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  // "as" hands over an iterator that is freed below, while "&s" only borrows the string from
  // params.
  g_variant_get(params, "(as&s)", &uris, &startup);
  std::string line = "{\"method\":" + quoted(method) + ",\"uris\":[";
  const gchar* uri = nullptr;
  bool first = true;
  while (g_variant_iter_loop(uris, "&s", &uri)) {
    if (!first) line += ",";
    line += quoted(uri);
    first = false;
  }
  g_variant_iter_free(uris);
  line += "],\"startup_id\":" + quoted(startup) + "}\n";
  // The file is opened and closed for each call, so the line is written out before the caller gets
  // its answer.
  if (FILE* f = std::fopen(log_file.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  // The file is looked for on each call, so refusing can be switched on and off while the program
  // runs. The call is recorded either way.
  if (!refuse_file.empty() && g_file_test(refuse_file.c_str(), G_FILE_TEST_EXISTS))
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "cannot show it");
  else g_dbus_method_invocation_return_value(call, nullptr);
}

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
  if (ready_file.empty()) return;
  if (FILE* f = std::fopen(ready_file.c_str(), "w")) std::fclose(f);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "filemanager: %s is not ours\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log") && i + 1 < argc) log_file = argv[++i];
    else if (!std::strcmp(argv[i], "--ready") && i + 1 < argc) ready_file = argv[++i];
    else if (!std::strcmp(argv[i], "--refuse-file") && i + 1 < argc) refuse_file = argv[++i];
  }
  if (log_file.empty()) {
    std::fprintf(stderr, "usage: filemanager --log <record> [--ready <file>] [--refuse-file <file>]\n");
    return 2;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "filemanager: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &err);
  if (!node) {
    std::fprintf(stderr, "filemanager: %s\n", err->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                         nullptr, &err)) {
    std::fprintf(stderr, "filemanager: %s\n", err->message);
    return 1;
  }
  // With DO_NOT_QUEUE a name that already has an owner leads to on_lost, and so to exit code 1,
  // instead of a wait in the bus's queue.
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                               on_lost, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
