-- The bridge script's readers: task.txt, request keys, numbers, editor lists and name cuts.
package.path = "tests/bridge_lua/?.lua;" .. package.path
local H = require("helpers")
local B = H.bridge()

-- amParse: a table of task texts and what must come out.
local t = B.amParse("ID=5\r\nCMD=subs_place\r\nCMD=ping\r\nNAME=Sub\r\nCLIP=10\t20\t/m/a.mov\r\n" ..
  "CLIP=3\t0\t/m/zero.mov\nCLIP=x\t5\t/m/bad.mov\nCLIP=1\t2\t\nREMOVE=/m/old.mov\nFONT=/f/a.ttf\n" ..
  "TITLE=0\t24\t0.5\t\t0\t60\t80\t0.2\tx\t1\tone\\ntwo\tkey\t\nTITLE=1\t2\t3\nlower=1\n NAME=late\nEND=1")
H.eq(t.id, "5", "id")
H.eq(t.cmd, "subs_place", "first CMD wins")
H.eq(t.name, "Sub", "name")
H.eq(#t.clips, 1, "only the good clip line")
H.eq(t.clips[1].frame .. "/" .. t.clips[1].frames .. "/" .. t.clips[1].file, "10/20//m/a.mov", "clip fields")
H.eq(t.remove[1], "/m/old.mov", "remove")
H.eq(t.fonts[1], "/f/a.ttf", "font")
H.eq(#t.titles, 1, "short TITLE ignored")
local ti = t.titles[1]
H.eq(ti.d_l1, 0.5, "delay")
H.eq(ti.d_acc, 0, "empty number field is 0")
H.eq(ti.g, 1, "colour that is not a number is 1")
H.eq(ti.r, 0.2, "red")
H.eq(ti.l1, "one\ntwo", "escaped line feed")
H.eq(ti.l3, "", "empty last field kept")
H.eq(t.lower, nil, "lower-case keys are no keys")

for _, case in ipairs({
  { "ID=1\nCMD=ping\n", "no END" },
  { "CMD=ping\nEND=1\n", "no ID" },
  { "", "empty" },
  { " ID=1\nEND=1\n", "key not at the line start" },
}) do
  H.eq(B.amParse(case[1]), nil, case[2])
end
H.eq(B.amParse(nil), nil, "no file")
H.eq(B.amParse("ID=\nEND=1").id, "", "an empty ID is an ID")

-- lineKey: only at the start of a line, the first one wins, CR LF or LF.
H.eq(B.lineKey("SEQ=12\r\nSEQ=13\r\n", "SEQ"), "12", "first line")
H.eq(B.lineKey("XSEQ=9\nNAME=SEQ=4\nSEQ=5", "SEQ"), "5", "not inside another line")
H.eq(B.lineKey(nil, "ID"), nil, "no text")
H.eq(B.lineKey("ID=\n", "ID"), "", "empty value")

-- A panel request's keys come from their own lines, never from inside a value.
local r = B.parseRequest("SEQ=7\nNODE=Blur1\nSET=Label|s:MODE=clip\nSET=Note|s:TRACK=3\n")
H.eq(r.seq .. "/" .. r.node .. "/" .. tostring(r.track) .. "/" .. tostring(r.mode), "7/Blur1/nil/nil", "keys at line starts only")
H.eq(r.params[2].value, "TRACK=3", "the value as it came")

-- num: the first number in a value's text.
for _, c in ipairs({ { "23.976 fps", 23.976 }, { 25, 25 }, { "-3x", -3 }, { "fps", nil }, { "1.2.3", nil },
  { nil, nil }, { "  48000", 48000 } }) do
  H.eq(B.num(c[1]), c[2], "num " .. tostring(c[1]))
end

-- vals: numeric keys in order, the service field left out.
local v = B.vals({ [2.0] = "b", [1] = "a", [10] = "c", __flags = 3 })
H.eq(table.concat(v, ","), "a,b,c", "editor list")
H.eq(#B.vals(nil), 0, "no list")

-- cutBytes: never inside a character.
H.eq(B.cutBytes(string.rep("a", 79) .. "яя", 80), string.rep("a", 79), "two-byte character at the edge")
H.eq(B.cutBytes(string.rep("я", 40) .. "x", 80), string.rep("я", 40), "exactly 80 bytes")
H.eq(B.cutBytes("short", 80), "short", "short name")
H.eq(B.cutBytes(string.rep("a", 78) .. "€", 80), string.rep("a", 78), "three-byte character")

H.done()
