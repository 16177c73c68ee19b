-- Files dropped on the editor stand-in's window (window/editor_window.c): imported into the
-- current project's media pool, as the editor imports what is dropped on it, and noted in the
-- state's "drops" list ({paths, imported: how many of them were new to the pool}), so a test or
-- the demo's user sees each drop arrive.
--   luajit drop.lua <path>...
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local E = require("editor")
local json = E.json

local paths = json.array()
for i = 1, #arg do paths[i] = arg[i] end
if #paths == 0 then os.exit(2) end

local pm = E.resolve():GetProjectManager()
local project = pm and pm:GetCurrentProject()
local pool = project and project:GetMediaPool()
local imported = pool and pool:ImportMedia(paths) or {}
E.locked(function(st)
  st.drops = st.drops or json.array()
  st.drops[#st.drops + 1] = { paths = paths, imported = #imported }
  return nil, true
end)
