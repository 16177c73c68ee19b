-- autostart.lua: Tarnwick Corvel's start-up hook inside DaVinci Resolve.
-- Fusion runs it at the editor's start (through Tarnwick.fu); it waits until the editor answers
-- and then starts the bridge script in this script's environment, unless a bridge already runs.
local SEP = (package and package.config and package.config:sub(1, 1)) or (os.getenv("APPDATA") and "\\" or "/")

local function bridgeDir()
  local appdata = os.getenv("APPDATA")
  if SEP == "\\" and appdata and appdata ~= "" then
    return appdata .. "\\Blackmagic Design\\DaVinci Resolve\\Support\\Fusion\\Scripts\\Utility\\Tarnwick\\"
  end
  local home = os.getenv("HOME") or ""
  if jit and jit.os == "OSX" then
    return home .. "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts/Utility/Tarnwick/"
  end
  local fusion = os.getenv("TW_RESOLVE_FUSION_DIR")
  if not fusion or fusion:sub(1, 1) ~= "/" then fusion = home .. "/.local/share/DaVinciResolve/Fusion" end
  return fusion .. "/Scripts/Utility/Tarnwick/"
end

local DIR = bridgeDir()

local function log(msg)
  local f = io.open(DIR .. "autostart_log.txt", "a")
  if not f then return end
  f:write(os.date("%d.%m %H:%M:%S ") .. tostring(msg) .. "\n")
  f:close()
end

local function heartbeatFresh()
  local f = io.open(DIR .. "heartbeat.txt", "rb")
  if not f then return false end
  local t = tonumber((f:read("*a") or ""):match("^%s*(.-)%s*$"))
  f:close()
  return t ~= nil and os.time() - t < 6
end

local function wait(s)
  if bmd and bmd.wait then bmd.wait(s) end
end

local answered = false
for _ = 1, 180 do
  if heartbeatFresh() then
    log("мост уже работает — выхожу")
    return
  end
  local r = rawget(_G, "resolve")
  if not r and type(Resolve) == "function" then
    local ok, v = pcall(Resolve)
    if ok then r = v end
  end
  if r then
    local ok, pm = pcall(function() return r:GetProjectManager() end)
    if ok and pm then
      answered = true
      break
    end
  end
  wait(1)
end
if not answered then
  log("Resolve так и не ответил за 3 мин — не запускаю")
  return
end

math.randomseed(os.time())
wait(math.random() * 2)
if heartbeatFresh() then
  log("мост уже работает — выхожу")
  return
end

local chunk, err = loadfile(DIR .. "bridge.lua")
if not chunk then
  log("нет bridge.lua: " .. tostring(err))
  return
end
if setfenv and getfenv then setfenv(chunk, getfenv(1)) end
log("запускаю мост")
chunk()
