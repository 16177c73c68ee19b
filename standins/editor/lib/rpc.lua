-- The editor stand-in's object channel for the workflow-integration host: one JSON request a line
-- on standard input, one answer a line on standard output. A request names an object handle (0 is
-- the editor object), a method and its arguments; an object in an answer travels as {"__h": n}.
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path
local E = require("editor")
local json = E.json

local handles, next_handle = { [0] = E.resolve() }, 1

local function out(v)
  if type(v) == "table" and getmetatable(v) and getmetatable(v) ~= getmetatable(json.array()) then
    local h = next_handle
    next_handle = h + 1
    handles[h] = v
    return { __h = h }
  end
  if v == nil then return json.null end
  return v
end

local function arg_in(v)
  if type(v) == "table" and v.__h then return handles[v.__h] end
  if v == json.null then return nil end
  return v
end

for line in io.lines() do
  local ok, req = pcall(json.decode, line)
  local reply
  if not ok or type(req) ~= "table" then
    reply = { id = json.null, error = "bad request" }
  else
    local obj = handles[tonumber(req.obj) or -1]
    local args = {}
    for i, a in ipairs(req.args or {}) do args[i] = arg_in(a) end
    local fn = obj and obj[req.method]
    if type(fn) ~= "function" then
      reply = { id = req.id, error = "no method " .. tostring(req.method) }
    else
      local okc, res = pcall(fn, obj, unpack(args, 1, #(req.args or {})))
      if okc then reply = { id = req.id, result = out(res) }
      else reply = { id = req.id, error = tostring(res) } end
    end
  end
  io.write(json.encode(reply), "\n")
  io.flush()
end
