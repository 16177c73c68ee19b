// The names of the events the native side sends to the pages, in one place. Every emitter uses
// these constants; the page check (tests/page/page_table.test.mjs) reads this table and fails
// when a page waits for a name that is not here, or a name here has no listener.
#pragma once

#include <string_view>

namespace tw::events {

// To every window: the shortcuts that could not be registered, [[id, text], …].
inline constexpr std::string_view kHotkeyFailed = "hotkey-failed";
// From a window just shown: where its opening animation starts, {x, y}.
inline constexpr std::string_view kShowAnim = "show-anim";
// From "main" when the tray's "settings" item is chosen.
inline constexpr std::string_view kTraySettings = "tray-settings";
// To the window under files dragged from the file manager: {kind, paths}.
inline constexpr std::string_view kDrop = "tw-drop";
// To the window that asked for a drag into the editor: {dropped}.
inline constexpr std::string_view kDragDone = "tw-drag-done";
// From "quick" each time the quick shortcut opens it.
inline constexpr std::string_view kQuickOpen = "quick-open";
// To every window: the modules manager's whole state (the reply of modules_state), on every
// change of a status and, at most every 200 ms, while a download runs.
inline constexpr std::string_view kModulesProgress = "modules-progress";
// To every window: one progress line of the helper engine as it wrote it, {done, total, …}.
inline constexpr std::string_view kSfxAiProgress = "sfx-ai-progress";
// To every window: AI indexing paused for the busy editor, or going on again, {busy}.
inline constexpr std::string_view kSfxAiBusy = "sfx-ai-busy";

// Footage, to every window: the library's state JSON (sources with counts and scan marks,
// totals, cache, stock; numbered by "seq").
inline constexpr std::string_view kFootageState = "footage-state";
// New and changed footage items: {items: [...]}, at most 400 an event.
inline constexpr std::string_view kFootageItems = "footage-items";
// Footage items that left the library: {ids: [...]}.
inline constexpr std::string_view kFootageRemoved = "footage-removed";
// One progress line of the preview service for a request still waiting: {id: its label, pct}.
inline constexpr std::string_view kFootageProgress = "footage-progress";
// A poster asked by footage_thumbs, or why there is none: {path, id, poster, err[, dur]}.
inline constexpr std::string_view kFootageThumb = "footage-thumb";
// The search for footage on the computer: {visited, found, current}.
inline constexpr std::string_view kFootageFindProgress = "footage-find-progress";
// To every window: a progress line of the music generation service, as it wrote it
// {ev: "progress", id, tag, pct, stage}.
inline constexpr std::string_view kMusicgenProgress = "musicgen-progress";

// Sound library, to every window: a folder trim's progress, {folder, done, total}.
inline constexpr std::string_view kSfxTrimProgress = "sfx-trim-progress";
// An import's progress after each file, {done, total}.
inline constexpr std::string_view kSfxImportProgress = "sfx-import-progress";

// The search for sound libraries on the computer, to the window that started it: {dirs, files,
// at}, every 400 folders.
inline constexpr std::string_view kAudioFindProgress = "audio-find-progress";
// To every window: a subtitle job's step, {id, stage, pct, text} (pct null when unknown).
inline constexpr std::string_view kSubsProgress = "subs-progress";

}  // namespace tw::events
