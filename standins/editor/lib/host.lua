-- Runs one script with the editor's scripting globals: inside the editor ("editor": resolve, fu,
-- fusion, app, bmd) or as the script runner outside it ("fuscript": bmd.scriptapp reaches a
-- running editor). Usage: luajit host.lua editor|fuscript <script path>
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local E = require("editor")

local function run(mode, script)
  _G.bmd = E.bmd(mode == "editor")
  if mode == "editor" then
    local r, fu = E.resolve(), E.fusion()
    _G.resolve, _G.fu, _G.fusion, _G.app = r, fu, fu, fu
    _G.Resolve = function() return r end
    _G.Fusion = function() return fu end
  else
    _G.Resolve = function() if E.editor_pid() then return E.resolve() end end
    _G.Fusion = function() if E.editor_pid() then return E.fusion() end end
  end
  local fn, err = loadfile(E.userdata(script))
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
