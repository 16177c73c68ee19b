#include "commands/table.h"

#include <array>
#include <initializer_list>

namespace tw::cmd {

namespace {

constexpr Entry E(std::string_view name, Mode mode, std::string_view feature,
                  std::initializer_list<Param> ps) {
  Entry e{name, mode, feature, {}, 0};
  for (const Param& p : ps) e.params[e.n_params++] = p;
  return e;
}
using P = Param;

constexpr Entry kTable[] = {
    // core
    E("dev_build", Mode::Sync, "core", {}),
    E("dev_eval_result", Mode::Sync, "core", {P::Str("value")}),
    E("get_delay", Mode::Sync, "core", {P::app()}),
    E("get_export_path", Mode::Sync, "core", {P::app()}),
    E("open_logs", Mode::Sync, "core", {P::app()}),
    E("set_delay", Mode::Sync, "core", {P::app(), P::F32("value")}),
    E("set_export_path", Mode::Sync, "core", {P::app(), P::Str("path")}),
    // windows
    E("app_location_issue", Mode::Sync, "windows", {}),
    E("cancel_drag", Mode::Sync, "windows", {}),
    E("clip_text", Mode::Sync, "windows", {}),
    E("clipboard_files", Mode::Sync, "windows", {}),
    E("confirm_drag", Mode::Sync, "windows", {}),
    E("cursor_in_window", Mode::Sync, "windows", {P::window()}),
    E("get_autostart", Mode::Sync, "windows", {}),
    E("get_center_on_screen", Mode::Sync, "windows", {P::app()}),
    E("get_current_shortcut", Mode::Sync, "windows", {P::app()}),
    E("get_dock_autohide", Mode::Sync, "windows", {P::app()}),
    E("get_dock_edge", Mode::Sync, "windows", {P::app()}),
    E("get_dock_mode", Mode::Sync, "windows", {P::app()}),
    E("get_dock_to_resolve", Mode::Sync, "windows", {P::app()}),
    E("get_onboarding_done", Mode::Sync, "windows", {P::app()}),
    E("get_quick_shortcut", Mode::Sync, "windows", {P::app()}),
    E("get_ui_flag", Mode::Sync, "windows", {P::app(), P::Str("key")}),
    E("get_ui_zoom", Mode::Sync, "windows", {P::app()}),
    E("get_work_area", Mode::Sync, "windows", {P::window()}),
    E("hotkey_failures", Mode::Sync, "windows", {}),
    E("launched_by_autostart", Mode::Sync, "windows", {}),
    E("open_folder", Mode::Sync, "windows", {P::Str("path")}),
    E("open_url", Mode::Sync, "windows", {P::app(), P::Str("url")}),
    E("quick_expand", Mode::Sync, "windows", {P::app()}),
    E("quick_hide", Mode::Sync, "windows", {P::app()}),
    E("quick_is_front", Mode::Sync, "windows", {P::app()}),
    E("remember_window_size", Mode::Sync, "windows", {P::app(), P::window()}),
    E("reset_dock_calibration", Mode::Sync, "windows", {P::app()}),
    E("reveal_in_explorer", Mode::Sync, "windows", {P::Str("path")}),
    E("set_autostart", Mode::Sync, "windows", {P::Bool("enabled")}),
    E("set_center_on_screen", Mode::Sync, "windows", {P::app(), P::Bool("enabled")}),
    E("set_dock_autohide", Mode::Sync, "windows", {P::app(), P::Bool("enabled")}),
    E("set_dock_edge", Mode::Sync, "windows", {P::app(), P::Str("edge")}),
    E("set_dock_mode", Mode::Sync, "windows", {P::app(), P::Bool("enabled")}),
    E("set_dock_to_resolve", Mode::Sync, "windows", {P::app(), P::Bool("enabled")}),
    E("set_onboarding_done", Mode::Sync, "windows", {P::app(), P::Bool("done")}),
    E("set_tray_lang", Mode::Sync, "windows", {P::app(), P::Str("lang")}),
    E("set_ui_flag", Mode::Sync, "windows", {P::app(), P::Str("key"), P::Bool("value")}),
    E("set_ui_zoom", Mode::Sync, "windows", {P::app(), P::F64("zoom")}),
    E("set_window_transparent", Mode::Sync, "windows", {P::window(), P::Bool("transparent")}),
    E("show_at_mouse", Mode::Sync, "windows", {P::app(), P::window(), P::OptBool("center")}),
    E("update_quick_shortcut", Mode::Sync, "windows", {P::app(), P::Str("shortcutStr")}),
    E("update_shortcut", Mode::Sync, "windows", {P::app(), P::Str("shortcutStr")}),
    // bridge
    E("davinci_bridge_alive", Mode::Sync, "bridge", {}),
    E("davinci_cmd", Mode::Async, "bridge", {P::Str("op"), P::OptJson("args")}),
    E("davinci_delete_effect", Mode::Sync, "bridge", {P::Str("node"), P::OptBool("wholeClip"), P::OptI64("track")}),
    E("davinci_last_applied", Mode::Sync, "bridge", {}),
    E("davinci_list_request", Mode::Sync, "bridge", {}),
    E("davinci_list_result", Mode::Sync, "bridge", {P::Str("seq")}),
    E("davinci_reorder_effects", Mode::Sync, "bridge", {P::StrList("nodes"), P::OptI64("track")}),
    E("davinci_set_params", Mode::Sync, "bridge", {P::Str("node"), P::ParamSets("params"), P::OptI64("track")}),
    E("davinci_write_controls_map", Mode::Sync, "bridge", {P::Str("content")}),
    E("is_davinci_present", Mode::Sync, "bridge", {}),
    E("resolve_bridge", Mode::Async, "bridge", {P::app(), P::Str("path"), P::OptJson("body")}),
    E("wi_autoconnect_state", Mode::Sync, "bridge", {P::app()}),
    // effects
    E("apply_pending_changes", Mode::Async, "effects", {P::app()}),
    E("create_preset_folder", Mode::Sync, "effects", {P::app(), P::Str("name")}),
    E("davinci_apply", Mode::Sync, "effects", {P::app(), P::Str("effectId"), P::Str("category"), P::Str("effectType"), P::OptStr("effectName")}),
    E("davinci_apply_preset", Mode::Sync, "effects", {P::app(), P::Str("presetId")}),
    E("delete_my_preset", Mode::Sync, "effects", {P::app(), P::Str("id")}),
    E("delete_preset_folder", Mode::Sync, "effects", {P::app(), P::Str("name")}),
    E("get_disabled_effects", Mode::Sync, "effects", {P::app()}),
    E("get_library", Mode::Sync, "effects", {P::app(), P::Bool("aiEnabled")}),
    E("get_my_presets", Mode::Sync, "effects", {P::app()}),
    E("get_preset_folders", Mode::Sync, "effects", {P::app()}),
    E("get_resolve_templates_path_config", Mode::Sync, "effects", {P::app()}),
    E("install_custom_preset_to_davinci", Mode::Sync, "effects", {P::Str("name"), P::Str("presetType"), P::Str("code"), P::OptStr("folder")}),
    E("install_effects_to_resolve", Mode::Sync, "effects", {P::app()}),
    E("log_preset_use", Mode::Sync, "effects", {P::app(), P::Str("id")}),
    E("rename_my_preset", Mode::Sync, "effects", {P::app(), P::Str("id"), P::Str("newName"), P::Str("newDescription"), P::Str("newFolder")}),
    E("save_my_preset", Mode::Sync, "effects", {P::app(), P::Str("name"), P::Str("description"), P::Str("folder"), P::Str("presetType"), P::Str("code")}),
    E("set_custom_preset_installed", Mode::Sync, "effects", {P::app(), P::Str("id"), P::Bool("installed")}),
    E("set_effect_enabled", Mode::Sync, "effects", {P::app(), P::Str("effectId"), P::Bool("enabled")}),
    E("set_resolve_templates_path", Mode::Sync, "effects", {P::app(), P::Str("path")}),
    E("uninstall_effects_from_resolve", Mode::Async, "effects", {P::app()}),
    E("update_my_preset", Mode::Sync, "effects", {P::app(), P::Str("id"), P::Str("newName"), P::Str("newDescription"), P::Str("newFolder"), P::Str("newCode"), P::Str("newType")}),
    // store
    E("get_installed_plugins", Mode::Sync, "store", {P::app()}),
    E("get_my_plugins", Mode::Async, "store", {P::app(), P::Str("email")}),
    E("get_plugins", Mode::Async, "store", {}),
    E("install_plugin_from_url", Mode::Sync, "store", {P::app(), P::I64("pluginId"), P::Str("version"), P::Str("archiveUrl")}),
    E("plugins_feed", Mode::Async, "store", {P::app(), P::Str("lang")}),
    E("scan_installed_drfx", Mode::Sync, "store", {}),
    E("set_plugin_enabled", Mode::Sync, "store", {P::app(), P::I64("pluginId"), P::Bool("enabled")}),
    // update
    E("upd_check", Mode::Async, "update", {P::app()}),
    E("upd_install", Mode::Async, "update", {P::app(), P::OptBool("quiet")}),
    E("upd_last_error", Mode::Sync, "update", {}),
    E("upd_prefetch", Mode::Async, "update", {P::app()}),
    E("upd_relaunch", Mode::Sync, "update", {P::app(), P::OptBool("quiet")}),
    E("upd_test_idle", Mode::Sync, "update", {}),
    // library
    E("add_sfx_path", Mode::Sync, "library", {P::app(), P::Str("path"), P::OptStr("section")}),
    E("add_split_path", Mode::Sync, "library", {P::app(), P::Str("path")}),
    E("audio_find", Mode::Async, "library", {P::app()}),
    E("audio_find_files", Mode::Async, "library", {P::Str("path"), P::U64("offset"), P::U64("limit")}),
    E("audio_find_kind", Mode::Async, "library", {P::Str("path")}),
    E("audio_find_stop", Mode::Sync, "library", {}),
    E("audio_probe", Mode::Async, "library", {P::StrList("paths")}),
    E("get_import_dir", Mode::Sync, "library", {P::app(), P::OptStr("section")}),
    E("get_sfx_paths", Mode::Sync, "library", {P::app(), P::OptStr("section")}),
    E("get_sfx_volume", Mode::Sync, "library", {P::app()}),
    E("get_split_paths", Mode::Sync, "library", {P::app()}),
    E("load_sfx_metadata", Mode::Sync, "library", {P::app(), P::OptStr("section")}),
    E("prepare_drag_sequence", Mode::Sync, "library", {P::app(), P::window(), P::Str("path"), P::OptF64("cropStart"), P::OptF64("cropDuration"), P::OptStr("targetName")}),
    E("remove_sfx_path", Mode::Sync, "library", {P::app(), P::Str("path"), P::OptStr("section")}),
    E("save_sfx_metadata", Mode::Sync, "library", {P::app(), P::SfxMeta("data"), P::OptStr("section")}),
    E("set_sfx_volume", Mode::Sync, "library", {P::app(), P::F32("volume")}),
    E("sfx_cover_delete", Mode::Sync, "library", {P::app(), P::Str("name")}),
    E("sfx_cover_save", Mode::Sync, "library", {P::app(), P::Str("data")}),
    E("sfx_covers_dir", Mode::Sync, "library", {P::app()}),
    E("sfx_drop_scan", Mode::Async, "library", {P::app(), P::StrList("paths"), P::OptStr("section")}),
    E("sfx_durations", Mode::Async, "library", {P::app(), P::OptStr("section")}),
    E("sfx_import_files", Mode::Async, "library", {P::app(), P::StrList("files"), P::OptStr("section"), P::OptStr("dest")}),
    E("sfx_import_undo", Mode::Sync, "library", {P::app(), P::StrList("paths"), P::OptStr("section")}),
    E("sfx_trim_file", Mode::Async, "library", {P::app(), P::Str("path")}),
    E("sfx_trim_folder", Mode::Async, "library", {P::app(), P::Str("folder")}),
    E("sfx_trim_revert", Mode::Sync, "library", {P::app(), P::Str("folder")}),
    E("sfx_trim_revert_file", Mode::Sync, "library", {P::app(), P::Str("path")}),
    E("sfx_trim_status", Mode::Sync, "library", {P::app()}),
    E("cloud_lib_download", Mode::Async, "library", {P::app(), P::Str("file"), P::OptStr("kind")}),
    E("get_lib_store", Mode::Sync, "library", {P::app()}),
    E("get_previews_path", Mode::Sync, "library", {P::app()}),
    E("get_sfx_cloud_lib", Mode::Sync, "library", {P::app(), P::OptStr("section")}),
    E("get_sfx_files", Mode::Async, "library", {P::app(), P::Bool("aiEnabled"), P::OptStr("section")}),
    E("set_lib_store", Mode::Async, "library", {P::app(), P::OptStr("path")}),
    E("set_sfx_cloud_lib", Mode::Sync, "library", {P::app(), P::Bool("enabled"), P::OptStr("section")}),
    // engine
    E("gpu_free", Mode::Async, "engine", {}),
    E("gpu_info", Mode::Async, "engine", {}),
    E("modules_cancel", Mode::Sync, "engine", {P::app(), P::Str("id")}),
    E("modules_delete", Mode::Async, "engine", {P::app(), P::Str("id")}),
    E("modules_install", Mode::Sync, "engine", {P::app()}),
    E("modules_pause", Mode::Sync, "engine", {P::app(), P::Str("id")}),
    E("modules_state", Mode::Async, "engine", {}),
    E("modules_want", Mode::Sync, "engine", {P::app(), P::Str("id")}),
    // aisearch
    E("get_ai_enabled", Mode::Sync, "aisearch", {P::app()}),
    E("log_sfx_event", Mode::Sync, "aisearch", {P::app(), P::Str("filename"), P::Str("eventType"), P::OptStr("itemType"), P::OptStr("legacy")}),
    E("log_sfx_impressions", Mode::Sync, "aisearch", {P::app(), P::StrList("filenames")}),
    E("music_ai_search", Mode::Async, "aisearch", {P::app(), P::Str("text"), P::OptU32("limit")}),
    E("music_ai_similar", Mode::Async, "aisearch", {P::app(), P::Str("path"), P::OptU32("limit")}),
    E("set_ai_enabled", Mode::Sync, "aisearch", {P::app(), P::Bool("enabled")}),
    E("sfx_ai_available", Mode::Sync, "aisearch", {}),
    E("sfx_ai_cache_size", Mode::Sync, "aisearch", {}),
    E("sfx_ai_cancel", Mode::Async, "aisearch", {P::app()}),
    E("sfx_ai_clear", Mode::Sync, "aisearch", {}),
    E("sfx_ai_forget", Mode::Async, "aisearch", {P::app(), P::Str("path"), P::OptBool("music")}),
    E("sfx_ai_index", Mode::Async, "aisearch", {P::app(), P::OptStrList("roots"), P::OptBool("music"), P::OptStrList("only")}),
    E("sfx_ai_load", Mode::Async, "aisearch", {P::app(), P::StrList("roots"), P::OptBool("music")}),
    E("sfx_ai_names", Mode::Async, "aisearch", {P::app(), P::StrList("paths")}),
    E("sfx_ai_pause", Mode::Async, "aisearch", {P::app(), P::Bool("paused")}),
    E("sfx_ai_search", Mode::Async, "aisearch", {P::app(), P::Str("text"), P::OptU32("limit"), P::OptBool("fast")}),
    E("sfx_ai_similar", Mode::Async, "aisearch", {P::app(), P::Str("path"), P::OptU32("limit")}),
    // music
    E("music_segment", Mode::Async, "music", {P::app(), P::Str("path"), P::Str("mode"), P::F64("sec"), P::OptF64("bpm"), P::OptStr("title")}),
    E("music_smart_search", Mode::Async, "music", {P::Str("mode"), P::OptStr("q"), P::OptBool("deep"), P::OptStr("file")}),
    E("musicgen_available", Mode::Async, "music", {}),
    E("musicgen_delete", Mode::Async, "music", {P::Str("path")}),
    E("musicgen_dir", Mode::Sync, "music", {}),
    E("musicgen_generate", Mode::Async, "music", {P::app(), P::Str("caption"), P::F64("duration"), P::Str("quality"), P::OptStr("name"), P::OptStr("tag"), P::OptU32("variants"), P::OptU32("bpm"), P::OptF64("fadeOut")}),
    E("musicgen_probe", Mode::Async, "music", {P::app()}),
    E("musicgen_unload", Mode::Async, "music", {P::app()}),
    // subs
    E("subs_attach", Mode::Async, "subs", {P::app()}),
    E("subs_cancel", Mode::Async, "subs", {P::Str("id")}),
    E("subs_delete", Mode::Async, "subs", {P::Str("id")}),
    E("subs_edit_api", Mode::Async, "subs", {P::Str("id"), P::Str("path"), P::OptJson("body")}),
    E("subs_edit_close", Mode::Async, "subs", {P::Str("id")}),
    E("subs_edit_open", Mode::Async, "subs", {P::app(), P::Str("id")}),
    E("subs_frame", Mode::Async, "subs", {P::app()}),
    E("subs_place", Mode::Async, "subs", {P::app(), P::Str("id")}),
    E("subs_project", Mode::Async, "subs", {P::app(), P::Str("id")}),
    E("subs_projects", Mode::Async, "subs", {P::app()}),
    E("subs_render", Mode::Async, "subs", {P::app(), P::Str("id"), P::OptBool("mov")}),
    E("subs_restyle", Mode::Async, "subs", {P::app(), P::Str("id"), P::Str("recipe")}),
    E("subs_resume", Mode::Async, "subs", {P::app(), P::Str("id")}),
    E("subs_srt", Mode::Async, "subs", {P::Str("id")}),
    E("subs_start", Mode::Async, "subs", {P::app(), P::Str("media"), P::OptStr("recipe"), P::OptBool("run")}),
    E("subs_status", Mode::Async, "subs", {P::app()}),
    E("subs_styles", Mode::Async, "subs", {}),
    E("subs_timeline", Mode::Async, "subs", {P::app()}),
    E("subs_unplace", Mode::Async, "subs", {P::app(), P::Str("id")}),
    // footage
    E("footage_add_source", Mode::Async, "footage", {P::app(), P::Str("path"), P::OptStrList("exclude")}),
    E("footage_data_get", Mode::Async, "footage", {P::app()}),
    E("footage_data_set", Mode::Async, "footage", {P::app(), P::Json("data")}),
    E("footage_find", Mode::Async, "footage", {P::app()}),
    E("footage_find_stop", Mode::Async, "footage", {}),
    E("footage_get_exclude", Mode::Async, "footage", {P::app(), P::Str("path")}),
    E("footage_items", Mode::Async, "footage", {P::app()}),
    E("footage_remove_source", Mode::Async, "footage", {P::app(), P::Str("path")}),
    E("footage_rescan", Mode::Async, "footage", {P::app()}),
    E("footage_set_exclude", Mode::Async, "footage", {P::app(), P::Str("path"), P::StrList("exclude")}),
    E("footage_state", Mode::Async, "footage", {P::app()}),
    E("footage_available", Mode::Async, "footage", {}),
    E("footage_cache_clear", Mode::Async, "footage", {P::app()}),
    E("footage_loop", Mode::Async, "footage", {P::app(), P::StrList("ids")}),
    E("footage_peek", Mode::Async, "footage", {P::app(), P::Str("path")}),
    E("footage_prepare", Mode::Async, "footage", {P::app(), P::StrList("ids"), P::Bool("front")}),
    E("footage_prepare_all", Mode::Async, "footage", {P::app(), P::Bool("on")}),
    E("footage_scrub", Mode::Async, "footage", {P::app(), P::Str("id")}),
    E("footage_set_cache_limit", Mode::Async, "footage", {P::app(), P::F64("gb")}),
    E("footage_thumbs", Mode::Async, "footage", {P::app(), P::StrList("paths")}),
    E("footage_thumbs_cancel", Mode::Async, "footage", {P::app()}),
    E("footage_view", Mode::Async, "footage", {P::app(), P::Str("id")}),
    E("footage_inbox_add_dir", Mode::Async, "footage", {P::app(), P::Str("path")}),
    E("footage_inbox_clip", Mode::Async, "footage", {P::app(), P::Bool("on")}),
    E("footage_inbox_copy", Mode::Async, "footage", {P::app(), P::Str("id")}),
    E("footage_inbox_drop", Mode::Async, "footage", {P::app(), P::StrList("paths")}),
    E("footage_inbox_hide", Mode::Async, "footage", {P::app(), P::StrList("ids")}),
    E("footage_inbox_order", Mode::Async, "footage", {P::app(), P::Str("project"), P::Str("path")}),
    E("footage_inbox_rm_dir", Mode::Async, "footage", {P::app(), P::Str("path")}),
    E("footage_inbox_source", Mode::Async, "footage", {P::app(), P::Str("kind"), P::Bool("on")}),
    E("footage_inbox_state", Mode::Async, "footage", {P::app(), P::OptBool("pass")}),
    E("footage_inbox_unhide", Mode::Async, "footage", {P::app(), P::StrList("ids")}),
    E("footage_set_stock_route", Mode::Async, "footage", {P::app(), P::Str("route")}),
    E("footage_stock_dl", Mode::Async, "footage", {P::app(), P::Str("id"), P::Str("url"), P::Str("name"), P::U64("size")}),
    E("footage_stock_prep", Mode::Async, "footage", {P::app(), P::Str("id"), P::Str("url")}),
    E("footage_stock_search", Mode::Async, "footage", {P::app(), P::Str("q"), P::U32("page"), P::Str("order")}),
    // linkdl
    E("linkdl_probe", Mode::Async, "linkdl", {P::app(), P::Str("url")}),
    E("linkdl_tools_update", Mode::Async, "linkdl", {P::app()}),
    E("linkdl_cancel", Mode::Async, "linkdl", {P::app(), P::Str("id")}),
    E("linkdl_clear_history", Mode::Async, "linkdl", {P::app()}),
    E("linkdl_preview", Mode::Async, "linkdl", {P::app(), P::Str("key")}),
    E("linkdl_remove", Mode::Async, "linkdl", {P::app(), P::StrList("ids"), P::Bool("deleteFiles")}),
    E("linkdl_retry", Mode::Async, "linkdl", {P::app(), P::Str("id")}),
    E("linkdl_set_dir", Mode::Async, "linkdl", {P::app(), P::Str("path")}),
    E("linkdl_start", Mode::Async, "linkdl", {P::app(), P::Str("key"), P::StartOpts("opts")}),
    E("linkdl_state", Mode::Async, "linkdl", {P::app()}),
    E("linkdl_storyboard", Mode::Async, "linkdl", {P::app(), P::Str("key")}),
    // fonts
    E("fonts_cache_clear", Mode::Async, "fonts", {}),
    E("fonts_catalog", Mode::Async, "fonts", {}),
    E("fonts_catalog_refresh", Mode::Async, "fonts", {}),
    E("fonts_fav", Mode::Async, "fonts", {P::Str("id"), P::Bool("on")}),
    E("fonts_install", Mode::Async, "fonts", {P::app(), P::Str("id")}),
    E("fonts_preview", Mode::Async, "fonts", {P::Str("id"), P::Bool("all"), P::OptBool("regular")}),
    E("fonts_remove", Mode::Async, "fonts", {P::Str("id")}),
    E("fonts_state", Mode::Async, "fonts", {}),
    E("get_font_styles", Mode::Sync, "fonts", {P::Str("family")}),
    E("get_system_fonts", Mode::Sync, "fonts", {}),
    // emoji
    E("emoji_catalog", Mode::Async, "emoji", {}),
    E("emoji_file", Mode::Async, "emoji", {P::Str("pack"), P::Str("id"), P::Str("kind")}),
    E("emoji_pack", Mode::Async, "emoji", {P::Str("name"), P::OptBool("fresh")}),
    E("emoji_render", Mode::Async, "emoji", {P::app(), P::Str("pack"), P::Str("id"), P::Str("name"), P::U32("size"), P::OptU32("sec"), P::OptStr("kind")}),
    E("emoji_state", Mode::Sync, "emoji", {}),
    E("emoji_tgs", Mode::Async, "emoji", {P::Str("pack"), P::Str("id")}),
    // account
    E("account_api", Mode::Async, "account", {P::Str("action"), P::TextMap("fields")}),
    E("browser_login", Mode::Async, "account", {P::app()}),
    E("browser_login_cancel", Mode::Sync, "account", {}),
    E("capture_window", Mode::Sync, "account", {P::window()}),
    E("get_nickname", Mode::Sync, "account", {P::app()}),
    E("get_saved_email", Mode::Sync, "account", {P::app()}),
    E("get_telemetry_enabled", Mode::Sync, "account", {P::app()}),
    E("inbox_fetch", Mode::Async, "account", {P::app()}),
    E("inbox_read", Mode::Async, "account", {P::app(), P::I64List("ids")}),
    E("log_usage", Mode::Sync, "account", {P::app(), P::Str("event"), P::OptStr("payload")}),
    E("login_user", Mode::Async, "account", {P::app(), P::Str("email"), P::Str("pass")}),
    E("logout", Mode::Sync, "account", {P::app()}),
    E("report_error", Mode::Sync, "account", {P::app(), P::Str("context"), P::Str("message")}),
    E("send_feedback", Mode::Async, "account", {P::app(), P::Str("topic"), P::Str("message"), P::OptStr("email"), P::OptStr("kind"), P::OptStr("context"), P::OptStr("screenshot")}),
    E("set_telemetry_enabled", Mode::Sync, "account", {P::app(), P::Bool("enabled")}),
    E("sync_effects", Mode::Async, "account", {P::app(), P::Str("email")}),
    E("sync_metadata_cloud", Mode::Async, "account", {P::app(), P::Str("email")}),
    E("sync_presets_cloud", Mode::Async, "account", {P::app(), P::Str("email")}),
    E("sync_sfx_cloud", Mode::Async, "account", {P::app(), P::Str("email")}),
    E("usage_touch", Mode::Sync, "account", {}),
};
static_assert(std::size(kTable) == kCommandCount);

// ---- name look-up: a perfect hash built at compile time ----
// The name's 64-bit hash picks a bucket; the bucket's displacement, mixed into the same hash,
// picks a slot that holds at most one entry; one comparison of the name then decides. The cost
// is one pass over the name and one compare, whatever the number of commands.

constexpr std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

constexpr std::size_t kBuckets = 128;
constexpr std::size_t kSlots = 512;
constexpr std::size_t bucket_of(std::uint64_t h) { return (mix(h) >> 40) % kBuckets; }
constexpr std::size_t slot_of(std::uint64_t h, std::uint16_t d) {
  return mix(h ^ (std::uint64_t{d} * 0x9E3779B97F4A7C15ull)) % kSlots;
}

struct PerfectHash {
  std::array<std::uint16_t, kBuckets> disp{};
  std::array<std::int16_t, kSlots> slot{};
  std::size_t min_len = 0, max_len = 0;
  bool ok = false;
};

constexpr PerfectHash build_hash() {
  PerfectHash ph;
  for (auto& s : ph.slot) s = -1;
  std::array<std::uint64_t, kCommandCount> h{};
  std::array<std::size_t, kBuckets> size{};
  ph.min_len = kTable[0].name.size();
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    h[i] = fnv1a(kTable[i].name);
    ++size[bucket_of(h[i])];
    ph.min_len = kTable[i].name.size() < ph.min_len ? kTable[i].name.size() : ph.min_len;
    ph.max_len = kTable[i].name.size() > ph.max_len ? kTable[i].name.size() : ph.max_len;
  }
  // Place the fullest buckets first, while most slots are still free.
  std::array<std::size_t, kBuckets> order{};
  for (std::size_t b = 0; b < kBuckets; ++b) order[b] = b;
  for (std::size_t i = 1; i < kBuckets; ++i)
    for (std::size_t j = i; j > 0 && size[order[j]] > size[order[j - 1]]; --j) {
      auto t = order[j]; order[j] = order[j - 1]; order[j - 1] = t;
    }
  for (std::size_t b : order) {
    if (size[b] == 0) continue;
    bool placed = false;
    for (std::uint32_t d = 0; d < 65536 && !placed; ++d) {
      std::array<std::size_t, kCommandCount> taken{};
      std::size_t n = 0;
      bool fits = true;
      for (std::size_t i = 0; i < kCommandCount && fits; ++i) {
        if (bucket_of(h[i]) != b) continue;
        std::size_t s = slot_of(h[i], static_cast<std::uint16_t>(d));
        if (ph.slot[s] != -1) fits = false;
        for (std::size_t k = 0; k < n && fits; ++k)
          if (taken[k] == s) fits = false;
        taken[n++] = s;
      }
      if (!fits) continue;
      for (std::size_t i = 0; i < kCommandCount; ++i)
        if (bucket_of(h[i]) == b) ph.slot[slot_of(h[i], static_cast<std::uint16_t>(d))] = static_cast<std::int16_t>(i);
      ph.disp[b] = static_cast<std::uint16_t>(d);
      placed = true;
    }
    if (!placed) return ph;
  }
  ph.ok = true;
  return ph;
}

constexpr PerfectHash kHash = build_hash();
static_assert(kHash.ok, "command names: no perfect hash found");

constexpr bool names_unique() {
  for (std::size_t i = 0; i < kCommandCount; ++i)
    for (std::size_t j = i + 1; j < kCommandCount; ++j)
      if (kTable[i].name == kTable[j].name) return false;
  return true;
}
static_assert(names_unique(), "command names must be unique");

}  // namespace

std::span<const Entry> all_commands() { return kTable; }

const Entry* find_command(std::string_view name) {
  if (name.size() < kHash.min_len || name.size() > kHash.max_len) return nullptr;
  std::uint64_t h = fnv1a(name);
  std::int16_t i = kHash.slot[slot_of(h, kHash.disp[bucket_of(h)])];
  if (i < 0 || kTable[i].name != name) return nullptr;
  return &kTable[i];
}

std::string_view kind_token(Kind k) {
  switch (k) {
    case Kind::App: return "app";
    case Kind::Window: return "window";
    case Kind::Str: return "string";
    case Kind::OptStr: return "opt_string";
    case Kind::Bool: return "bool";
    case Kind::OptBool: return "opt_bool";
    case Kind::F32: return "f32";
    case Kind::F64: return "f64";
    case Kind::OptF64: return "opt_f64";
    case Kind::U32: return "u32";
    case Kind::OptU32: return "opt_u32";
    case Kind::U64: return "u64";
    case Kind::I64: return "i64";
    case Kind::OptI64: return "opt_i64";
    case Kind::StrList: return "string_list";
    case Kind::OptStrList: return "opt_string_list";
    case Kind::I64List: return "i64_list";
    case Kind::TextMap: return "text_map";
    case Kind::Json: return "json";
    case Kind::OptJson: return "opt_json";
    case Kind::ParamSets: return "param_sets";
    case Kind::SfxMeta: return "sfx_metadata";
    case Kind::StartOpts: return "start_opts";
  }
  return "?";
}

}  // namespace tw::cmd
