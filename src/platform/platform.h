// What the operating system gives the program: known folders, the environment, the opener.
// Every feature asks here; nothing else calls the system for these.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

namespace fs = std::filesystem;

// An environment variable that is set (empty values included).
std::optional<std::string> env(const char* name);

// Whether the file system takes two names that differ only in letter case for one file. Keys
// built from paths fold case only where it does: not here, where "a.png" and "A.png" are two
// files.
inline constexpr bool kPathsFoldCase = false;

fs::path home_dir();            // $HOME, else the password database, else "/"
fs::path data_home();           // $XDG_DATA_HOME, else ~/.local/share  (the place of %APPDATA% and %LOCALAPPDATA%)
fs::path config_home();         // $XDG_CONFIG_HOME, else ~/.config
fs::path cache_home();          // $XDG_CACHE_HOME, else ~/.cache
// $XDG_RUNTIME_DIR when it names a folder of the user's own (not a link, owned by the user,
// writable by nobody else); none otherwise, as when it is unset.
std::optional<fs::path> runtime_dir();
fs::path temp_dir();            // $TMPDIR, else /tmp

// A folder of the XDG user-dirs file (~/.config/user-dirs.dirs): "DOCUMENTS", "DOWNLOAD",
// "DESKTOP", "MUSIC", "VIDEOS", "PICTURES". None when the file does not name it.
std::optional<fs::path> user_dir(const std::string& kind);
// Documents: the user-dirs entry, else ~/Documents.
std::optional<fs::path> documents_dir();
// Downloads, Videos and Desktop the same way: the user-dirs entry, else ~/Downloads, ~/Videos,
// ~/Desktop.
std::optional<fs::path> downloads_dir();
std::optional<fs::path> videos_dir();
std::optional<fs::path> desktop_dir();
// Music: the user-dirs entry, else ~/Music.
std::optional<fs::path> music_dir();
// Pictures: the user-dirs entry, else ~/Pictures.
std::optional<fs::path> pictures_dir();

// The mounted data volumes (what Windows shows as further drive letters and flash drives): the
// mount points under /media, /run/media and /mnt, in the order of the mount table, each once.
std::vector<fs::path> volume_roots();

// What a search of the whole computer walks where Windows walks its drive letters: the user's
// home, then the mounted removable and extra disks (the volume roots directly inside /mnt,
// /media/$USER and /run/media/$USER), each once; never "/", /proc, /sys or /dev. The variable
// TW_DRIVE_ROOTS, when set, replaces them (folders separated by ":"; empty for none), so tests
// walk only their own tree.
std::vector<fs::path> drive_roots();

// Starts the desktop's opener (xdg-open, found on PATH) on a path or an address, without
// waiting for it; what it opens outlives the program. The argument goes as one argument of an
// argument vector, never through a shell. Fails when the opener is missing or cannot start.
std::expected<void, std::string> open_with_system(const std::string& target);
// As above; `ended` hears, on another thread once the opener has ended, what went wrong (an
// empty text when it opened the target): xdg-open ends with a non-zero status when nothing on
// the desktop could open it, as without a desktop session or when the browser will not start.
std::expected<void, std::string> open_with_system(const std::string& target,
                                                  std::function<void(std::string failure)> ended);

// Asks the desktop's file manager to show `file` selected in its folder: ShowItems of
// org.freedesktop.FileManager1 on the session bus ($DBUS_SESSION_BUS_ADDRESS, else the "bus"
// socket in the user's own run folder), through GIO's D-Bus client, opened on first use. One
// connection, made within about a second and kept while it stays open; waits for the file
// manager's answer, at most `wait`. One call at a time waits on the bus: another fails at once.
// Fails when there is no session bus, it does not answer in time, no file manager on it
// answers, or it refuses; nothing else is started.
std::expected<void, std::string> show_in_file_manager(const fs::path& file, std::chrono::milliseconds wait);

// The language of the messages that libraries translate (GTK's texts among them): "ru", "en".
// Call keep_messages_language() once at start, before any other thread runs: it makes room for
// the setting, so that later changes never move the environment under a reader.
void keep_messages_language();
void set_messages_language(std::string_view lang);

// Makes one folder 0700 (its parent must exist). An existing folder is taken when it is a
// folder (a link to one included) and, when it is the user's and open to others, narrowed to
// 0700; a folder of another user that is open to others is refused.
std::expected<void, std::string> make_private_dir(const fs::path& dir);

// Writes a small file that only the user may read (0600), replacing what was there; not through
// a link, not synced: for markers that nothing depends on after a crash.
std::expected<void, std::string> write_private_file(const fs::path& file, std::string_view text);

// The text of a system error code: the system's message, " (os error N)".
std::string os_error_text(int code);

// Path of the running program.
fs::path self_exe();
// The running program's process id.
std::uint32_t self_pid();

// Fills `out` with bytes from the system's random source (getrandom); false when it gives none.
// Far cheaper on a first call than a library's generator, which sets itself up first.
bool random_bytes(void* out, std::size_t n);

}  // namespace tw::platform
