-- The bridge script's composition text work and its panel request parsing.
local H = dofile("tests/bridge_lua/helpers.lua")
local M = H.bridge()

local setting = '{\n\tTools = ordered() {\n\t\tGlow1 = Glow {\n\t\t\tInputs = {\n\t\t\t\tGlow = Input { Value = 0.5, },\n\t\t\t},\n\t\t},\n\t},\n\tActiveTool = "Glow1"\n}\n'
local comp = 'Composition {\n\tTools = ordered() {\n\t\tMediaIn1 = MediaIn {\n\t\t},\n\t\tBlur1 = Blur {\n\t\t\tInputs = {\n\t\t\t\tInput = Input { SourceOp = "MediaIn1", Source = "Output", },\n\t\t\t},\n\t\t},\n\t\tMediaOut1 = Saver {\n\t\t\tInputs = {\n\t\t\t\tInput = Input { SourceOp = "Blur1", Source = "Output", },\n\t\t\t},\n\t\t},\n\t},\n}\n'

H.eq(M.saverFeeder(comp), "Blur1", "tail")
local built = M.buildComp(comp, setting, "Blur1", "_s")
H.eq(built ~= nil and built:find(",%s*,") == nil, true, "no doubled comma")
H.eq(loadstring("return " .. built:gsub("(%w+) {", "{")) ~= nil, true, "built text reads as a table")
H.eq(built:find('Input = Input { SourceOp = "Blur1", Source = "Output", },', 1, true) ~= nil, true, "wired to the tail")
H.eq(built:find('MediaOut1 = Saver.-SourceOp = "Glow1_s"') ~= nil, true, "output fed by the new tool")
-- Stacking the same effect twice gives tools of different names.
local twice = M.buildComp(built, setting, "Glow1_s", "_t")
H.eq(twice:find("Glow1_t =", 1, true) ~= nil and twice:find("Glow1_s =", 1, true) ~= nil, true, "two suffixes")
H.eq(M.uniquifyTools("XBlur1 = B { S = { SourceOp = \"Blur1\" } }, Blur1 = B {}", "Blur1", "_x"),
  " XBlur1 = B { S = { SourceOp = \"Blur1_x\" } }, Blur1_x = B {} ", "whole names only")

local carrier = 'Composition {\n\tTools = ordered() {\n\t\tMediaIn1 = MediaIn {\n\t\t},\n\t\tMediaOut1 = Saver {\n\t\t\tInputs = {\n\t\t\t\tInput = Input { SourceOp = "MediaIn1", Source = "Output", },\n\t\t\t},\n\t\t},\n\t},\n}\n'
local title = M.buildTitleComp(carrier, setting, "_s")
H.eq(title:find("MediaIn1 = MediaIn", 1, true), nil, "media input removed")
H.eq(title:find('SourceOp = "Glow1_s"', 1, true) ~= nil, true, "title feeds the output")

local r = M.parseRequest("SEQ=5\r\nNODE=Glow1\r\nTRACK=2\r\nSET=Center|0.5,0.25\r\nSET=Txt|s:a\\nb\r\nSET=X|true\r\nSET=|1\r\nSET=Y|\r\n")
H.eq(r.seq, "5", "seq")
H.eq(r.track, 2, "track")
H.eq(#r.params, 3, "lines without id or value skipped")
H.eq(r.params[1].value[1] == 0.5 and r.params[1].value[2] == 0.25, true, "point")
H.eq(r.params[2].value, "a\nb", "text with a line break")
H.eq(r.params[3].value, 0, "true is no number")
H.eq(M.parseRequest("SEQ=1\nSET=P|0.5, 0.25\n").params[1].value, 0, "point with a blank is not a point")
H.eq(M.jesc('a"b\\\r\n\1'), '"a\\"b\\\\\\n\\u0001"', "json text")
H.eq(M.frameToTC(86448, 24), "01:00:02:00", "timecode")
H.done()
