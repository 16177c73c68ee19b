-- Runs one script with the editor's scripting globals: inside the editor ("editor": resolve, fu,
-- fusion, app, bmd) or as the script runner outside it ("fuscript": bmd.scriptapp reaches a
-- running editor). "config" reads one of Fusion's configuration files (Config/*.fu) as Fusion
-- does at the editor's start: a table text whose values may run code with the editor's globals.
-- Usage: luajit host.lua editor|fuscript|config <script path>
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local E = require("editor")

-- A configuration file's table: its constructors (Action { … }) give plain tables, every other
-- name is the editor's global of that name.
local function config_chunk(path)
  local f = io.open(path, "rb")
  if not f then return nil, "no file " .. path end
  local text = f:read("*a")
  f:close()
  local fn, err = loadstring("return " .. text, "@" .. path)
  if not fn then return nil, err end
  setfenv(fn, setmetatable({}, { __index = function(_, k)
    local v = _G[k]
    if v ~= nil then return v end
    return function(t) t = t or {}; t.__ctor = k; return t end
  end }))
  return fn
end

local function run(mode, script)
  local inside = mode == "editor" or mode == "config"
  _G.bmd = E.bmd(inside)
  if inside then
    local r, fu = E.resolve(), E.fusion()
    _G.resolve, _G.fu, _G.fusion, _G.app = r, fu, fu, fu
    _G.Resolve = function() return r end
    _G.Fusion = function() return fu end
  else
    _G.Resolve = function() if E.editor_pid() then return E.resolve() end end
    _G.Fusion = function() if E.editor_pid() then return E.fusion() end end
  end
  local fn, err
  if mode == "config" then fn, err = config_chunk(script) else fn, err = loadfile(E.userdata(script)) end
  if not fn then
    io.stderr:write(tostring(err), "\n")
    return 1
  end
  local ok, e = pcall(fn)
  if not ok then
    io.stderr:write(tostring(e), "\n")
    return 1
  end
  return 0
end

if arg and arg[0] and arg[0]:match("host%.lua$") then os.exit(run(arg[1], arg[2])) end
return run
