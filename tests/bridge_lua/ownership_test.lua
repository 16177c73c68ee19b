-- Two copies of the bridge script inside the editor stand-in: the election leaves one serving,
-- a copy stuck in a long request is taken over, and it leaves without serving another request.
package.path = "tests/bridge_lua/?.lua;standins/editor/lib/?.lua;" .. package.path
local H = require("helpers")
local root = H.tempdir()
H.setenv("HOME", root)
H.setenv("TW_EDITOR_STATE", root .. "/state.json")
local E = require("editor")
local json = E.json

local dir = root .. "/.local/share/DaVinciResolve/Fusion/Scripts/Utility/Tarnwick/"
os.execute("mkdir -p '" .. dir .. "' && cp src/bridge/scripts/bridge.lua '" .. dir .. "'")
local function state(scenario)
  H.write(root .. "/state.json", json.encode({
    current_project = "Demo", scenario = scenario or {},
    projects = { { name = "Demo", current_timeline = "t1",
      timelines = { { uid = "t1", name = "Main", start = 0, ["end"] = 100, tracks = {} } } } } }))
end
state()

local n = 0
local function start()  -- a copy of the bridge in a script host of its own; its pid
  n = n + 1
  local pidf = root .. "/copy" .. n .. ".pid"
  os.execute(("sh -c 'echo $$ >%s; exec luajit standins/editor/lib/host.lua editor %sbridge.lua' >/dev/null 2>&1 &")
    :format(pidf, dir))
  for _ = 1, 100 do
    local pid = tonumber(H.read(pidf) or "")
    if pid then return pid end
    E.sleep(0.01)
  end
  error("copy did not start")
end
local function alive(pid)
  local s = H.read("/proc/" .. pid .. "/stat")
  return s ~= nil and not s:match("^%d+ %b() Z")
end
local function wait_for(what, fn, secs)
  for _ = 1, (secs or 15) * 20 do
    if fn() then return true end
    E.sleep(0.05)
  end
  H.eq(false, true, "waited for " .. what)
  return false
end
local id = 0
local function task(cmd)  -- writes a task, waits for its answer, returns the answer's text
  id = id + 1
  H.write(dir .. "task.txt.tmp", ("ID=%d\nCMD=%s\nEND=1\n"):format(id, cmd))
  os.rename(dir .. "task.txt.tmp", dir .. "task.txt")
  local res
  wait_for("answer " .. id, function()
    res = H.read(dir .. "task_result.json")
    return res and res:find('"id":"' .. id .. '"', 1, true) and res:find('"state":"done"', 1, true)
  end)
  return res or ""
end
local function inst(res) return res:match('"inst":"([^"]*)"') end

-- A copy with a fresh heartbeat serving: a second copy ends at once without a word.
local a = start()
wait_for("first copy serving", function() return (H.read(dir .. "bridge_log.txt") or ""):find("запущен") end)
local markA = H.read(dir .. "owner.txt")
H.eq(inst(task("ping")), markA, "the owner answers")
local b = start()
wait_for("second copy gone", function() return not alive(b) end, 10)
H.eq(H.read(dir .. "owner.txt"), markA, "owner.txt untouched by the late copy")

-- The owner is stuck inside the editor for longer than the heartbeat lasts; a new copy takes over.
-- The stuck request lasts long enough for the new copy's answer to be read before the stuck
-- copy, coming back, writes its own request's result over it.
state({ hang = { GetCurrentTimecode = 15 } })
id = id + 1
H.write(dir .. "task.txt", ("ID=%d\nCMD=timeline\nEND=1\n"):format(id))
wait_for("stuck task taken", function() return (H.read(dir .. "task_result.json") or ""):find('"state":"run"') end)
wait_for("heartbeat gone stale", function()
  return os.time() - (tonumber(H.read(dir .. "heartbeat.txt") or "") or 0) >= 5
end, 10)
state()
local c = start()
wait_for("new owner", function()
  local o = H.read(dir .. "owner.txt")
  return o and o ~= markA and os.time() - (tonumber(H.read(dir .. "heartbeat.txt") or "") or 0) <= 1
end)
local markC = H.read(dir .. "owner.txt")
local res = task("ping")

H.eq(inst(res), markC, "the new copy serves")
wait_for("stuck copy leaves", function() return not alive(a) end, 30)
H.eq(alive(c), true, "new copy still serving")
H.eq(inst(task("ping")), markC, "only the new copy answers")

-- stop.txt ends the serving copy and is removed.
H.write(dir .. "stop.txt", "")
wait_for("stopped", function() return not alive(c) end)
H.eq(H.read(dir .. "stop.txt"), nil, "stop.txt removed")

-- Two copies started together: exactly one goes on.
os.remove(dir .. "heartbeat.txt")
local p, q = start(), start()
wait_for("one of two copies serving", function()
  return (alive(p) and 1 or 0) + (alive(q) and 1 or 0) == 1
end, 15)
H.write(dir .. "stop.txt", "")
wait_for("both gone", function() return not alive(p) and not alive(q) end)

os.execute("rm -rf '" .. root .. "'")
H.done()
