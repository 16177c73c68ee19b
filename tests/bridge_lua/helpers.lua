-- Shared by the bridge script's Lua tests: loads bridge.lua's helpers without starting its loop,
-- makes temporary folders, and counts checks.
local H = {}
local ffi = require("ffi")
ffi.cdef [[ int setenv(const char *name, const char *value, int overwrite); char *mkdtemp(char *template); ]]

function H.setenv(k, v) ffi.C.setenv(k, v, 1) end

function H.tempdir()
  local buf = ffi.new("char[?]", 64, "/tmp/twlua-XXXXXX")
  assert(ffi.C.mkdtemp(buf) ~= nil)
  return ffi.string(buf)
end

function H.bridge()
  TW_BRIDGE_NO_RUN = true
  local M = dofile("src/bridge/scripts/bridge.lua")
  TW_BRIDGE_NO_RUN = nil
  return M
end

local failed, passed = 0, 0
function H.eq(got, want, what)
  if got == want then
    passed = passed + 1
  else
    failed = failed + 1
    io.stderr:write(("FAIL %s: got %s, wanted %s\n"):format(what, tostring(got), tostring(want)))
  end
end

function H.done()
  print(("%d passed, %d failed"):format(passed, failed))
  os.exit(failed == 0 and 0 or 1)
end

function H.read(p)
  local f = io.open(p, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

function H.write(p, s)
  local f = assert(io.open(p, "wb"))
  f:write(s)
  f:close()
end

return H
