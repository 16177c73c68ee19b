-- The bridge script's JSON writer: the exact forms of task_result.json.
package.path = "tests/bridge_lua/?.lua;" .. package.path
local H = require("helpers")
local B = H.bridge()

for _, c in ipairs({
  { 23.976, "23.9760" }, { 25, "25" }, { 0 / 0, "0" }, { math.huge, "0" }, { -2, "-2" }, { 1e15, "1000000000000000.0000" },
  { 0.5, "0.5000" }, { -0.0, "0" }, { true, "true" }, { false, "false" },
  { "a\"b\\c\n\r\t\1é", '"a\\"b\\\\c\\n\\r\\t\\u0001é"' },
  { {}, "{}" }, { B.arr(), "[]" }, { { 3, "x" }, '[3,"x"]' },
  { { b = 1, a = { c = B.arr() }, ["10"] = 2 }, '{"10":2,"a":{"c":[]},"b":1}' },
  { { id = "7", state = "run", done = 0, total = 0, stage = "start" }, '{"done":0,"id":"7","stage":"start","state":"run","total":0}' },
}) do
  H.eq(B.jenc(c[1]), c[2], "jenc " .. tostring(c[1]))
end
H.done()
