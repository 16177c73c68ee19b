#include "library/commands.h"

#include "commands/registry.h"
#include "core/folders.h"

namespace tw {

void register_library_commands() {
  // The folder where the effects grid looks for its preview videos; not created here. Empty
  // when the application data folder is not known.
  cmd::bind("get_previews_path", [](const cmd::Args&) -> cmd::Result {
    auto dir = app_data_dir();
    return json::value(json::string(dir ? (*dir / "previews").string() : std::string()));
  });
}

}  // namespace tw
