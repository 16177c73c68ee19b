-- The bridge script's whole-file writes.
package.path = "tests/bridge_lua/?.lua;" .. package.path
local H = require("helpers")
local B = H.bridge()
local dir = H.tempdir()

local p = dir .. "/task_result.json"
H.write(p, "old old old old")
H.eq(B.writeAtomic(p, '{"id":"1"}'), true, "replaced")
H.eq(H.read(p), '{"id":"1"}', "whole new content")
H.eq(H.read(p .. ".tmp"), nil, "no temporary file left")
H.eq(B.writeAtomic(dir .. "/fresh.json", "x"), true, "new file")
H.eq(H.read(dir .. "/fresh.json"), "x", "new file content")

-- The temporary name cannot be opened: the file is written directly.
os.execute("mkdir '" .. dir .. "/blocked.json.tmp'")
H.eq(B.writeAtomic(dir .. "/blocked.json", "direct"), true, "direct write")
H.eq(H.read(dir .. "/blocked.json"), "direct", "direct content")
H.eq(B.writeAtomic(dir .. "/no/such/x.json", "x"), false, "missing folder")

-- Line ends: the script's text-mode writes are read back by every parser with CR LF.
H.eq(B.amParse("ID=9\r\nCMD=ping\r\nEND=1\r\n").cmd, "ping", "CR LF task")

os.execute("rm -rf '" .. dir .. "'")
H.done()
