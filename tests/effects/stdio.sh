#!/usr/bin/env bash
# The effects and presets commands through the program's --stdio transport: catalogue, enabling,
# presets and folders, applying into the bridge folder, and the template folders.
set -euo pipefail
bin="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export TW_RESOLVE_FUSION_DIR="$tmp/Fusion" TW_APPLY_WAIT_MS=0
app="$tmp/data/com.quorbel.tarnwickcorvel"
bridge="$tmp/Fusion/Scripts/Utility/Tarnwick"
mkdir -p "$app/effects" "$tmp/Fusion/Templates/Edit/Effects/Tarnwick Corvel"
cat >"$app/effects_cache.json" <<'JSON'
[{"id":"glow","name_ui":"Glow","category":"style","effect_type":"effects"},
 {"id":"big","name_ui":"big title","effect_type":"Titles"}]
JSON
echo '{ Tools = ordered() { Glow1 = Glow { } }, ActiveTool = "Glow1" }' >"$app/effects/glow.setting"

run() { "$bin" --stdio 2>/dev/null | grep '^{"id"' >"$tmp/out"; }
reply() { python3 -c 'import json,sys
for l in open(sys.argv[1]):
    m = json.loads(l)
    if m["id"] == int(sys.argv[2]): print(json.dumps(m.get("ok", m.get("err")), ensure_ascii=False))' "$tmp/out" "$1"; }
check() { [[ "$1" == "$2" ]] || { echo "reply $3: expected [$2], got [$1]" >&2; exit 1; }; }

run <<'IN'
{"id":1,"cmd":"get_library","args":{"aiEnabled":false}}
{"id":2,"cmd":"set_effect_enabled","args":{"effectId":"glow","enabled":false}}
{"id":3,"cmd":"get_disabled_effects","args":{}}
{"id":4,"cmd":"set_effect_enabled","args":{"effectId":"glow","enabled":true}}
{"id":5,"cmd":"get_disabled_effects","args":{}}
{"id":6,"cmd":"davinci_apply","args":{"effectId":"glow","category":"style","effectType":"effects","effectName":"Glow"}}
{"id":7,"cmd":"davinci_apply","args":{"effectId":"big","category":"all","effectType":"Titles"}}
{"id":8,"cmd":"create_preset_folder","args":{"name":"Мои"}}
{"id":9,"cmd":"save_my_preset","args":{"name":"Soft","description":"","folder":"","presetType":"effects","code":"{ Tools = { B1 = Blur { } } }"}}
IN
check "$(reply 1 | python3 -c 'import json,sys; print([e["id"] for e in json.load(sys.stdin)])')" "['big', 'glow']" 1
check "$(reply 2)" false 2
check "$(reply 3)" '["glow"]' 3
check "$(reply 5)" '[]' 5
reply 6 | grep -q '^"Команда отправлена (ID='
grep -q "^EFFECT=glow$" "$bridge/command.txt"
check "$(reply 7)" '"Макрос эффекта не найден в хранилище — нажмите «Обновить»."' 7
[[ -f "$bridge/effect_comps/glow.comp" && -f "$bridge/apply_src/glow.setting" ]]
id="$(reply 9 | tr -d '"')"
[[ "$id" == preset_* ]]

run <<IN
{"id":1,"cmd":"rename_my_preset","args":{"id":"$id","newName":"Softer","newDescription":"d","newFolder":""}}
{"id":2,"cmd":"rename_my_preset","args":{"id":"$id","newName":"Softer","newDescription":"d","newFolder":"Мои"}}
{"id":3,"cmd":"get_my_presets","args":{}}
{"id":4,"cmd":"davinci_apply_preset","args":{"presetId":"$id"}}
{"id":5,"cmd":"install_custom_preset_to_davinci","args":{"name":"Softer","presetType":"effects","code":"B1 = Blur {}","folder":"Мои"}}
{"id":6,"cmd":"uninstall_effects_from_resolve","args":{}}
{"id":7,"cmd":"delete_my_preset","args":{"id":"$id"}}
{"id":8,"cmd":"get_my_presets","args":{}}
{"id":9,"cmd":"delete_preset_folder","args":{"name":"Мои"}}
{"id":10,"cmd":"get_preset_folders","args":{}}
IN
check "$(reply 1)" null 1
check "$(reply 3 | python3 -c 'import json,sys; p=json.load(sys.stdin)[0]; print(p["name"], p["folder"])')" "Softer Мои" 3
reply 4 | grep -q '^"Команда отправлена (ID='
check "$(reply 5)" null 5
check "$(reply 6)" null 6
[[ ! -e "$tmp/Fusion/Templates/Edit/Effects/Tarnwick Corvel" ]]
[[ -f "$tmp/Fusion/Templates/Edit/Effects/Tarnwick Corvel User Presets/Мои/Softer.setting" ]]
check "$(reply 8)" '[]' 8
check "$(reply 10)" '[]' 10

# A catalogue that cannot be read as a file: the page's failure box.
rm "$app/effects_cache.json" && mkdir "$app/effects_cache.json"
run <<'IN'
{"id":1,"cmd":"get_library","args":{"aiEnabled":true}}
IN
reply 1 | grep -q 'os error'
echo ok
