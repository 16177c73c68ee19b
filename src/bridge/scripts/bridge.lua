-- bridge.lua: Tarnwick Corvel's bridge inside DaVinci Resolve.
-- Tarnwick Corvel installs and updates this file. It runs in the editor's Lua host for as long as
-- the editor runs: it serves the request files that the program writes into this folder, answers
-- in files, and writes a heartbeat so the program knows it is alive.

local BRIDGE_VER = 9
local AM_BIN = "Tarnwick Cutfold"
local AM_TRACK = "Субтитры"
local AM_TBIN = "Tarnwick Субтитры"
local AM_CHUNK = 50
local MAX_TICKS = 1000000
local LOG_LINES = 60

local M = {}  -- the script's helpers, for its own tests

local SEP = (package and package.config and package.config:sub(1, 1))
  or (os.getenv("APPDATA") and "\\" or "/")
local WINDOWS = SEP == "\\"

-- The folder this script serves: the editor's Scripts/Utility/Tarnwick folder.
local function bridgeDir()
  local appdata = os.getenv("APPDATA")
  if WINDOWS and appdata and appdata ~= "" then
    return appdata .. "\\Blackmagic Design\\DaVinci Resolve\\Support\\Fusion\\Scripts\\Utility\\Tarnwick\\"
  end
  local home = os.getenv("HOME") or ""
  local fusion
  if jit and jit.os == "OSX" then
    fusion = home .. "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion"
  else
    -- Linux: the editor's per-user folder, or the place the program was told it moved to.
    fusion = os.getenv("TW_RESOLVE_FUSION_DIR")
    if not fusion or fusion:sub(1, 1) ~= "/" then fusion = home .. "/.local/share/DaVinciResolve/Fusion" end
  end
  return fusion .. "/Scripts/Utility/Tarnwick/"
end
M.bridgeDir = bridgeDir

---------------------------------------------------------------------------------------------
-- Files

local function readFile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local function writeFile(path, text)
  local f = io.open(path, "w")
  if not f then return false end
  f:write(text)
  f:close()
  return true
end

-- Writes a file whole: a temporary file renamed over the target, so a reader never sees half of it.
local function writeAtomic(path, text)
  local tmp = path .. ".tmp"
  local f = io.open(tmp, "wb")
  if not f then return writeFile(path, text) end
  f:write(text)
  f:close()
  if os.rename(tmp, path) then return true end
  -- Where a rename cannot replace a file, the old one goes first.
  os.remove(path)
  if os.rename(tmp, path) then return true end
  os.remove(tmp)
  return writeFile(path, text)
end
M.readFile, M.writeFile, M.writeAtomic = readFile, writeFile, writeAtomic

local function lines(text)
  local out = {}
  if not text then return out end
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    out[#out + 1] = (line:gsub("\r$", ""))
  end
  if text:sub(-1) == "\n" then out[#out] = nil end
  return out
end

-- The value of the first line that starts with KEY=, up to the end of that line.
local function lineKey(text, key)
  local head = key .. "="
  for _, line in ipairs(lines(text)) do
    if line:sub(1, #head) == head then return line:sub(#head + 1) end
  end
  return nil
end
M.lines, M.lineKey = lines, lineKey

---------------------------------------------------------------------------------------------
-- Values

-- The first number in a value's text ("23.976 fps" -> 23.976).
local function num(v)
  if v == nil then return nil end
  local s = tostring(v):match("%-?[%d%.]+")
  if not s then return nil end
  local n = tonumber(s)
  if n == nil or n ~= n then return nil end
  return n
end

-- The editor's lists: tables keyed by numbers with a service field; their values in key order.
local function vals(t)
  local out = {}
  if type(t) ~= "table" then return out end
  local keys = {}
  for k in pairs(t) do
    if type(k) == "number" then keys[#keys + 1] = k end
  end
  table.sort(keys)
  for _, k in ipairs(keys) do out[#out + 1] = t[k] end
  return out
end

local function pathKey(p)
  p = tostring(p or ""):gsub("\\", "/")
  if WINDOWS then p = p:lower() end
  return p
end

local function nativePath(p)
  if WINDOWS then return (tostring(p):gsub("/", "\\")) end
  return p
end

-- Cuts a UTF-8 text to at most n bytes without splitting a character.
local function cutBytes(s, n)
  if #s <= n then return s end
  local cut = n
  while cut > 0 do
    local b = s:byte(cut + 1)
    if b < 0x80 or b >= 0xC0 then break end
    cut = cut - 1
  end
  return s:sub(1, cut)
end
M.num, M.vals, M.pathKey, M.cutBytes = num, vals, pathKey, cutBytes

---------------------------------------------------------------------------------------------
-- JSON of the answers

local ARRAYS = setmetatable({}, { __mode = "k" })
local function arr(t)
  t = t or {}
  ARRAYS[t] = true
  return t
end

local function jstr(s)
  return '"' .. s:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    if c == "\t" then return "\\t" end
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

local function jenc(v)
  local t = type(v)
  if t == "nil" then return "null" end
  if t == "boolean" then return v and "true" or "false" end
  if t == "number" then
    if v ~= v or v == math.huge or v == -math.huge then return "0" end
    if v == math.floor(v) and math.abs(v) < 1e15 then
      if v == 0 then return "0" end
      return string.format("%.0f", v)
    end
    return string.format("%.4f", v)
  end
  if t == "string" then return jstr(v) end
  if t == "table" then
    local parts = {}
    if ARRAYS[v] or v[1] ~= nil then
      for i = 1, #v do parts[i] = jenc(v[i]) end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = tostring(k) end
    table.sort(keys)
    for _, k in ipairs(keys) do
      local val = v[k]
      if val == nil then val = v[tonumber(k)] end
      parts[#parts + 1] = jstr(k) .. ":" .. jenc(val)
    end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return jstr(tostring(v))
end
M.arr, M.jenc = arr, jenc

---------------------------------------------------------------------------------------------
-- Task parsing

local function amParse(text)
  if not text then return nil end
  local t = { clips = {}, remove = {}, titles = {}, fonts = {} }
  local complete = false
  for _, line in ipairs(lines(text)) do
    local key, value = line:match("^([A-Z]+)=(.*)$")
    if key == "CLIP" then
      local frame, frames, file = value:match("^(%d+)\t(%d+)\t(.+)$")
      if frame and tonumber(frames) > 0 then
        t.clips[#t.clips + 1] = { frame = tonumber(frame), frames = tonumber(frames), file = file }
      end
    elseif key == "REMOVE" then
      t.remove[#t.remove + 1] = value
    elseif key == "FONT" then
      t.fonts[#t.fonts + 1] = value
    elseif key == "TITLE" then
      local f = {}
      for field in (value .. "\t"):gmatch("([^\t]*)\t") do f[#f + 1] = field end
      local frames = tonumber(f[2])
      if #f >= 13 and frames and frames > 0 then
        local function unesc(s) return (s:gsub("\\n", "\n")) end
        t.titles[#t.titles + 1] = {
          frame = tonumber(f[1]) or 0, frames = frames,
          d_l1 = tonumber(f[3]) or 0, d_acc = tonumber(f[4]) or 0, d_l3 = tonumber(f[5]) or 0,
          l1_size = tonumber(f[6]) or 0, acc_size = tonumber(f[7]) or 0,
          r = tonumber(f[8]) or 1, g = tonumber(f[9]) or 1, b = tonumber(f[10]) or 1,
          l1 = unesc(f[11]), acc = unesc(f[12]), l3 = unesc(f[13]),
        }
      end
    elseif key == "END" then
      complete = true
    elseif key then
      local k = key:lower()
      if t[k] == nil then t[k] = value end
    end
  end
  if not t.id or not complete then return nil end
  return t
end
M.amParse = amParse

---------------------------------------------------------------------------------------------
-- The running copy

local DIR, TASK, TASKRES, HB, OWNER, STOP, LOGF
local ME
local R  -- the editor object
local logBuf = {}
local lastTaskID = ""
local lastID, lastSeq, lastListSeq, lastDelSeq, lastReorderSeq = "", "", "", "", ""

local function setDir(dir)
  DIR = dir
  TASK, TASKRES = DIR .. "task.txt", DIR .. "task_result.json"
  HB, OWNER, STOP, LOGF = DIR .. "heartbeat.txt", DIR .. "owner.txt", DIR .. "stop.txt", DIR .. "bridge_log.txt"
end

local function log(msg)
  logBuf[#logBuf + 1] = os.date("%H:%M:%S ") .. tostring(msg)
  while #logBuf > LOG_LINES do table.remove(logBuf, 1) end
  writeFile(LOGF, table.concat(logBuf, "\n") .. "\n")
end

-- Written whole: a copy that starts, or the program, reading it midway would see it empty and
-- take a serving bridge for a dead one.
local function heartbeat() writeAtomic(HB, tostring(os.time())) end

local function heartbeatFresh(limit)
  local t = tonumber((readFile(HB) or ""):match("^%s*(.-)%s*$"))
  return t ~= nil and os.time() - t < limit
end

local function owner()
  local s = readFile(OWNER)
  if s == nil then return ME end
  return s
end

local function sleep(s)
  if bmd and bmd.wait then bmd.wait(s) end
end

local function findResolve()
  local r = rawget(_G, "resolve")
  if r then return r end
  r = resolve  -- the starter's environment, where the plugin puts the editor object
  if r then return r end
  local ctor = Resolve
  if type(ctor) == "function" then
    local ok, v = pcall(ctor)
    if ok then return v end
  end
  return nil
end

---------------------------------------------------------------------------------------------
-- Task channel: editor helpers

local function amState(id, done, total, stage)
  heartbeat()
  writeAtomic(TASKRES, jenc({ id = id, state = "run", done = done or 0, total = total or 0, stage = stage or "" }))
end

local function call(obj, name, ...)
  local args = { ... }
  local n = select("#", ...)
  local ok, v = pcall(function() return obj[name](obj, unpack(args, 1, n)) end)
  if ok then return v end
  return nil
end

local function amFps(project, tl)
  local f = num(call(tl, "GetSetting", "timelineFrameRate")) or num(call(project, "GetSetting", "timelineFrameRate"))
  if f and f > 0 then return f end
  return 24
end

local function ownTrack(name)
  name = tostring(name or "")
  return name:sub(1, #"Субтитры") == "Субтитры" or name:sub(1, #"Tarnwick") == "Tarnwick"
end

local function amSegments(tl, fps)
  local out = arr()
  local s0 = num(tl:GetStartFrame()) or 0
  for i = 1, (tl:GetTrackCount("audio") or 0) do
    local ok, en = pcall(tl.GetIsTrackEnabled, tl, "audio", i)
    if not (ok and en == false) and not ownTrack(tl:GetTrackName("audio", i)) then
      for _, it in ipairs(vals(tl:GetItemListInTrack("audio", i))) do
        local mp = it:GetMediaPoolItem()
        local file = mp and mp:GetClipProperty("File Path")
        if file and file ~= "" and it:GetClipEnabled() ~= false then
          local sfps = num(mp:GetClipProperty("FPS"))
          if not sfps or sfps <= 0 then sfps = fps end
          local src_in = (it:GetSourceStartFrame() or 0) / sfps
          out[#out + 1] = {
            file = file, src_in = src_in, src_out = src_in + (it:GetDuration() or 0) / fps,
            rec = ((it:GetStart() or 0) - s0) / fps, track = i,
          }
        end
      end
    end
  end
  table.sort(out, function(a, b)
    if a.rec ~= b.rec then return a.rec < b.rec end
    return a.track < b.track
  end)
  return out
end

local function amSubsTracks(tl)
  local out = arr()
  for i = 1, (tl:GetTrackCount("video") or 0) do
    local name = tl:GetTrackName("video", i)
    if ownTrack(name) then
      out[#out + 1] = { index = i, name = name, items = #vals(tl:GetItemListInTrack("video", i)) }
    end
  end
  return out
end

local function findSub(folder, name)
  for _, sub in ipairs(vals(folder:GetSubFolderList())) do
    if sub:GetName() == name then return sub end
  end
  return nil
end

local function amBin(mp, name)
  local root = mp:GetRootFolder()
  return findSub(root, name) or mp:AddSubFolder(root, name)
end

local function amBinKeys(bin)
  local keys = {}
  if not bin then return keys end
  for _, clip in ipairs(vals(bin:GetClipList())) do
    local fp = clip:GetClipProperty("File Path")
    if fp and fp ~= "" then keys[pathKey(fp)] = clip end
  end
  return keys
end

local function amImport(id, project, binName, files)
  local mp = project:GetMediaPool()
  local bin = amBin(mp, binName)
  local keys = amBinKeys(bin)
  local todo, seen = {}, {}
  for _, f in ipairs(files) do
    local k = pathKey(f)
    if not keys[k] and not seen[k] then
      seen[k] = true
      todo[#todo + 1] = nativePath(f)
    end
  end
  if #todo > 0 then
    local prev = mp:GetCurrentFolder()
    mp:SetCurrentFolder(bin)
    local handed = 0
    for i = 1, #todo, AM_CHUNK do
      local chunk = {}
      for j = i, math.min(i + AM_CHUNK - 1, #todo) do chunk[#chunk + 1] = todo[j] end
      for _, it in ipairs(vals(mp:ImportMedia(chunk))) do
        local fp = it:GetClipProperty("File Path")
        if fp and fp ~= "" then keys[pathKey(fp)] = it end
      end
      handed = handed + #chunk
      amState(id, handed, #todo, "import")
    end
    if prev then pcall(mp.SetCurrentFolder, mp, prev) end
  end
  -- The editor does not import a file twice: one already in another folder is looked up there.
  local wanted, left = {}, 0
  for k in pairs(seen) do
    if not keys[k] then wanted[k] = true; left = left + 1 end
  end
  local function walk(folder, depth)
    if left == 0 or depth > 8 then return end
    for _, clip in ipairs(vals(folder:GetClipList())) do
      local k = pathKey(clip:GetClipProperty("File Path"))
      if wanted[k] then
        keys[k], wanted[k], left = clip, nil, left - 1
        if left == 0 then return end
      end
    end
    for _, sub in ipairs(vals(folder:GetSubFolderList())) do walk(sub, depth + 1) end
  end
  if left > 0 then walk(mp:GetRootFolder(), 0) end
  return keys
end

-- The editor takes endFrame as the last frame of the source that is placed.
local function appendChunks(id, mp, descs, total)
  local placed = {}
  for i = 1, #descs, AM_CHUNK do
    local chunk = {}
    for j = i, math.min(i + AM_CHUNK - 1, #descs) do chunk[#chunk + 1] = descs[j] end
    for _, it in ipairs(vals(mp:AppendToTimeline(chunk))) do
      placed[#placed + 1] = it
    end
    amState(id, #placed, total, "place")
  end
  return placed
end

local function amAppend(id, project, tl, track, clips, keys)
  local mp = project:GetMediaPool()
  local s0 = num(tl:GetStartFrame()) or 0
  local descs = {}
  for _, c in ipairs(clips) do
    local item = keys[pathKey(c.file)]
    if item then
      descs[#descs + 1] = { mediaPoolItem = item, startFrame = 0, endFrame = c.frames - 1,
        trackIndex = track, recordFrame = s0 + c.frame, mediaType = 1 }
    end
  end
  local placed = appendChunks(id, mp, descs, #descs)
  for _, it in ipairs(placed) do pcall(it.SetClipColor, it, "Violet") end
  return #placed, (#clips - #descs) + (#descs - #placed)
end

local function amNewTrack(tl, base)
  local n = tl:GetTrackCount("video") or 0
  local function baseName(name)
    return name == base or (name:sub(1, #base + 1) == base .. " " and name:sub(#base + 2):match("^%d+$") ~= nil)
  end
  local reuse
  for i = n, 1, -1 do
    if #vals(tl:GetItemListInTrack("video", i)) > 0 then break end
    local name = tl:GetTrackName("video", i) or ""
    if baseName(name) then reuse = i end
  end
  if reuse then return reuse, tl:GetTrackName("video", reuse) end
  local used = {}
  for i = 1, n do used[tl:GetTrackName("video", i) or ""] = true end
  local name = base
  if used[name] then
    name = base .. " 99"
    for k = 2, 98 do
      if not used[base .. " " .. k] then name = base .. " " .. k; break end
    end
  end
  if not tl:AddTrack("video") then return nil end
  local idx = tl:GetTrackCount("video")
  pcall(tl.SetTrackName, tl, "video", idx, name)
  return idx, name
end

local function amFindTrack(tl, track)
  if not track or track == "" then return nil end
  local n = tl:GetTrackCount("video") or 0
  for i = n, 1, -1 do
    if tl:GetTrackName("video", i) == track then return i, track end
  end
  local k = tonumber(track)
  if k and k == math.floor(k) and k >= 1 and k <= n then return k, tl:GetTrackName("video", k) end
  return nil
end

local function amDeleteItems(id, tl, items)
  local removed = 0
  for i = 1, #items, AM_CHUNK do
    local chunk = {}
    for j = i, math.min(i + AM_CHUNK - 1, #items) do chunk[#chunk + 1] = items[j] end
    if not tl:DeleteClips(chunk, false) then return removed, "Resolve не дал убрать клипы." end
    removed = removed + #chunk
    amState(id, removed, #items, "remove")
  end
  return removed
end

local function itemsOf(tl, track) return vals(tl:GetItemListInTrack("video", track)) end

local function mediaKey(it)
  local mp = it:GetMediaPoolItem()
  local fp = mp and mp:GetClipProperty("File Path")
  if fp and fp ~= "" then return pathKey(fp) end
  return nil
end

local function amDelete(id, project, tl, track, binName, only)
  local bin = findSub(project:GetMediaPool():GetRootFolder(), binName)
  local keys = amBinKeys(bin)
  local marked = {}
  for _, it in ipairs(itemsOf(tl, track)) do
    local k = mediaKey(it)
    if k and keys[k] and (not only or only[k]) then marked[#marked + 1] = it end
  end
  return amDeleteItems(id, tl, marked)
end

local LINES = { "L1", "ACC", "L3" }

local function firstComp(it)
  local ok, comp = pcall(it.GetFusionCompByIndex, it, 1)
  if ok then return comp end
  return nil
end

-- An own title carries the texts the script wrote as data on its ACC tool.
local function ownTitle(it)
  local comp = firstComp(it)
  if not comp then return nil end
  local ok, acc = pcall(comp.FindTool, comp, "ACC")
  if not ok or not acc then return nil end
  local okd, l1 = pcall(acc.GetData, acc, "TWL1")
  local oka, a = pcall(acc.GetData, acc, "TWACC")
  if (okd and l1 ~= nil) or (oka and a ~= nil) then return comp, acc end
  return nil
end

local function amLineText(comp, line)
  local f = comp:FindTool("F" .. line)
  if f then return f:GetInput("Text") end
  local t = comp:FindTool(line)
  return t and t:GetInput("StyledText")
end

local function ownTitles(tl, track)
  local out = {}
  for _, it in ipairs(itemsOf(tl, track)) do
    if ownTitle(it) then out[#out + 1] = it end
  end
  return out
end

local function amTemplate(project, binName, name, drb)
  local mp = project:GetMediaPool()
  local function look()
    local bin = findSub(mp:GetRootFolder(), binName)
    if not bin then return nil end
    for _, clip in ipairs(vals(bin:GetClipList())) do
      if clip:GetName() == name then return clip end
    end
    return nil
  end
  local clip = look()
  if clip or not drb or drb == "" then return clip end
  local prev = mp:GetCurrentFolder()
  mp:SetCurrentFolder(mp:GetRootFolder())
  local ok = mp:ImportFolderFromFile(nativePath(drb))
  if prev then pcall(mp.SetCurrentFolder, mp, prev) end
  if not ok then log("шаблоны титров: ImportFolderFromFile не вышел: " .. drb) end
  return look()
end

local function amFonts(fonts)
  if #fonts == 0 then return end
  local ok, fu = pcall(R.Fusion, R)
  if not ok or not fu then return end
  local fm = fu.FontManager
  if not fm then return end
  for _, f in ipairs(fonts) do pcall(fm.AddFont, fm, nativePath(f)) end
end

local LETTER_INPUTS = { "Opacity1", "Opacity2", "Opacity3", "Opacity5", "CharacterSizeX", "CharacterSizeY",
  "SoftnessX1", "SoftnessY1" }

-- Moves a letter-by-letter reveal to the line's delay: the Follower's animation of each input is
-- replaced by one that holds its start value at the delay and reaches its end value as before.
local function amLetterKeys(comp, title, fps)
  if not comp:FindTool("FL1") then return end
  local delays = { L1 = title.d_l1, ACC = title.d_acc, L3 = title.d_l3 }
  local parts = {}
  for _, line in ipairs(LINES) do
    local off = math.floor((delays[line] or 0) * fps + 0.5)
    parts[#parts + 1] = string.format([[
do
  local t = comp:FindTool(%q)
  if t then
    for _, id in ipairs({%s}) do
      local before, after = t:GetInput(id, -1000), t:GetInput(id, 1000)
      if before ~= nil and after ~= nil then
        local run = 1
        for f = 0, 90 do
          local v = t:GetInput(id, f)
          if v == nil or math.abs(v - after) <= 0.000001 then run = f; break end
        end
        t[id] = BezierSpline({})
        t[id][%d] = before
        t[id][%d + math.max(1, run)] = after
      end
    end
  end
end]], "F" .. line, '"' .. table.concat(LETTER_INPUTS, '","') .. '"', off, off)
  end
  comp:Execute(table.concat(parts, "\n"))
end

local function amPlaceTitles(id, project, tl, track, tpl, titles, edits)
  local fps = amFps(project, tl)
  local s0 = num(tl:GetStartFrame()) or 0
  local descs = {}
  for i, t in ipairs(titles) do
    local len = math.max(1, math.floor(t.frames / fps * 30 + 0.5))
    descs[i] = { mediaPoolItem = tpl, mediaType = 1, startFrame = 0, endFrame = len - 1,
      recordFrame = s0 + t.frame, trackIndex = track }
  end
  local placedList = appendChunks(id, project:GetMediaPool(), descs, #titles)
  local byOff = {}
  for _, it in ipairs(placedList) do
    local st = num(call(it, "GetStart"))
    if st then byOff[st - s0] = byOff[st - s0] or it end
  end
  local placed, failed, kept = 0, 0, 0
  local usedEdits = {}
  for k, t in ipairs(titles) do
    local it = byOff[t.frame] or placedList[k]
    local ok = false
    if it then
      local comp
      ok = pcall(function()
        comp = it:GetFusionCompByIndex(1)
        local L1, ACC, L3 = comp:FindTool("L1"), comp:FindTool("ACC"), comp:FindTool("L3")
        local texts = { L1 = t.l1, ACC = t.acc, L3 = t.l3 }
        local e = edits[t.frame]
        if e then
          texts = { L1 = e.L1, ACC = e.ACC, L3 = e.L3 }
          usedEdits[t.frame] = true
        end
        comp:Lock()
        local function setText(line, tool, text)
          tool:SetInput("StyledText", text)
          local f = comp:FindTool("F" .. line)
          if f then f:SetInput("Text", text) end
        end
        setText("L1", L1, texts.L1)
        L1:SetInput("Size", t.l1_size)
        L1:SetInput("Delay", t.d_l1)
        setText("ACC", ACC, texts.ACC)
        ACC:SetInput("Size", t.acc_size)
        ACC:SetInput("Delay", t.d_acc)
        ACC:SetInput("Red1", t.r)
        ACC:SetInput("Green1", t.g)
        ACC:SetInput("Blue1", t.b)
        setText("L3", L3, texts.L3)
        L3:SetInput("Delay", t.d_l3)
        amLetterKeys(comp, t, fps)
        ACC:SetData("TWL1", t.l1)
        ACC:SetData("TWACC", t.acc)
        ACC:SetData("TWL3", t.l3)
        comp:Unlock()
        if e then kept = kept + 1 end
      end)
      if not ok and comp then pcall(comp.Unlock, comp) end
      if ok then
        local name = (t.acc ~= "" and t.acc or t.l1):gsub("\n", " ")
        pcall(it.SetName, it, cutBytes(name, 80))
        pcall(it.SetClipColor, it, "Violet")
      end
    end
    if ok then placed = placed + 1 else failed = failed + 1 end
    if k % 10 == 0 then amState(id, k, #titles, "text") end
  end
  local lost = 0
  for off in pairs(edits) do
    if not usedEdits[off] then lost = lost + 1 end
  end
  return placed, failed, kept, lost
end

---------------------------------------------------------------------------------------------
-- Task channel: operations

local function fail(code, msg) return nil, code, msg end

local function clipFiles(clips)
  local files = {}
  for i, c in ipairs(clips) do files[i] = c.file end
  return files
end

local function anyKnown(clips, keys)
  for _, c in ipairs(clips) do
    if keys[pathKey(c.file)] then return true end
  end
  return false
end

local ops = {}

function ops.timeline(t, project, tl, uid)
  local fps = amFps(project, tl)
  local s0 = tonumber(call(tl, "GetStartFrame")) or 0
  local s1 = tonumber(call(tl, "GetEndFrame")) or 0
  return {
    project = call(project, "GetName"), name = call(tl, "GetName"), uid = uid, fps = fps, start = s0,
    frames = s1 - s0, dur = (s1 - s0) / fps, segments = amSegments(tl, fps), subs_tracks = amSubsTracks(tl),
    w = num(call(tl, "GetSetting", "timelineResolutionWidth")),
    h = num(call(tl, "GetSetting", "timelineResolutionHeight")),
    tc = call(tl, "GetCurrentTimecode"),
  }
end

function ops.frame(t, project, tl)
  if not t.path or t.path == "" then return fail("bad_args", "нет пути") end
  local ok, res = pcall(project.ExportCurrentFrameAsStill, project, nativePath(t.path))
  if not ok or res ~= true then return fail("frame", "Кадр не получился") end
  return { path = t.path, tc = call(tl, "GetCurrentTimecode") }
end

function ops.subs_place(t, project, tl, uid)
  if #t.clips == 0 then return fail("bad_args", "Нет клипов.") end
  local keys = amImport(t.id, project, AM_BIN, clipFiles(t.clips))
  if not anyKnown(t.clips, keys) then return fail("import", "Resolve не принял файлы.") end
  local idx, name = amNewTrack(tl, t.name or AM_TRACK)
  if not idx then return fail("no_track", "Не удалось добавить видеодорожку.") end
  local placed, missing = amAppend(t.id, project, tl, idx, t.clips, keys)
  if placed == 0 then return fail("place", "Resolve не положил клипы на таймлайн.") end
  return { track = name, index = idx, items = placed, missing = missing, uid = uid }
end

-- The track to sync: the named one, else a new one.
local function syncTrack(t, tl)
  local idx, name = amFindTrack(tl, t.track)
  if idx then return idx, name, false end
  idx, name = amNewTrack(tl, t.name or AM_TRACK)
  return idx, name, true
end

function ops.subs_sync(t, project, tl, uid)
  if #t.clips == 0 then return fail("bad_args", "Нет клипов.") end
  local keys = amImport(t.id, project, AM_BIN, clipFiles(t.clips))
  if not anyKnown(t.clips, keys) then return fail("import", "Resolve не принял файлы.") end
  local idx, name, new = syncTrack(t, tl)
  if not idx then return fail("no_track", "Не удалось добавить видеодорожку.") end
  local s0 = num(tl:GetStartFrame()) or 0
  local wanted = {}
  for _, c in ipairs(t.clips) do wanted[pathKey(c.file) .. "@" .. c.frame] = c end
  local own = amBinKeys(findSub(project:GetMediaPool():GetRootFolder(), AM_BIN))
  local keptKeys, marked, kept = {}, {}, 0
  for _, it in ipairs(itemsOf(tl, idx)) do
    local k = mediaKey(it)
    if k and own[k] then
      local key = k .. "@" .. ((it:GetStart() or 0) - s0)
      local c = wanted[key]
      if c and not keptKeys[key] and it:GetDuration() == c.frames then
        keptKeys[key], kept = true, kept + 1
      else
        marked[#marked + 1] = it
      end
    elseif ownTitle(it) then
      marked[#marked + 1] = it
    end
  end
  local removed, err = amDeleteItems(t.id, tl, marked)
  if err then return fail("remove", err) end
  local rest = {}
  for _, c in ipairs(t.clips) do
    if not keptKeys[pathKey(c.file) .. "@" .. c.frame] then rest[#rest + 1] = c end
  end
  local placed, missing = 0, 0
  if #rest > 0 then
    placed, missing = amAppend(t.id, project, tl, idx, rest, keys)
    if placed == 0 then return fail("place", "Resolve не положил клипы на таймлайн.") end
  end
  return { track = name, index = idx, items = placed, kept = kept, removed = removed, missing = missing,
    new = new, uid = uid }
end

function ops.subs_titles(t, project, tl, uid)
  if #t.titles == 0 then return fail("bad_args", "Нет фраз.") end
  if not t.tpl or t.tpl == "" then return fail("bad_args", "Нет шаблона.") end
  amFonts(t.fonts)
  local tpl = amTemplate(project, t.tbin or AM_TBIN, t.tpl, t.drb)
  if not tpl then return fail("no_template", "Шаблон титра «" .. t.tpl .. "» не найден в медиапуле.") end
  local idx, name, new = syncTrack(t, tl)
  if not idx then return fail("no_track", "Не удалось добавить видеодорожку.") end
  local s0 = num(tl:GetStartFrame()) or 0
  local edits, marked = {}, {}
  for _, it in ipairs(itemsOf(tl, idx)) do
    local comp, acc = ownTitle(it)
    if comp then
      if t.keep == "1" then
        local shown = { L1 = amLineText(comp, "L1"), ACC = amLineText(comp, "ACC"), L3 = amLineText(comp, "L3") }
        local wrote = { L1 = acc:GetData("TWL1"), ACC = acc:GetData("TWACC"), L3 = acc:GetData("TWL3") }
        if shown.L1 ~= wrote.L1 or shown.ACC ~= wrote.ACC or shown.L3 ~= wrote.L3 then
          edits[(it:GetStart() or 0) - s0] = shown
        end
      end
      marked[#marked + 1] = it
    end
  end
  local removed, err = amDeleteItems(t.id, tl, marked)
  if err then return fail("remove", err) end
  local clipsGone, err2 = amDelete(t.id, project, tl, idx, AM_BIN)
  if err2 then return fail("remove", err2) end
  removed = removed + clipsGone
  local placed, failed, kept, lost = amPlaceTitles(t.id, project, tl, idx, tpl, t.titles, edits)
  if placed == 0 then return fail("place", "Resolve не положил титры на таймлайн.") end
  return { track = name, index = idx, items = placed, failed = failed, removed = removed, kept_edits = kept,
    lost_edits = lost, new = new, uid = uid }
end

function ops.subs_remove(t, project, tl)
  local idx, name = amFindTrack(tl, t.track)
  if not idx then return fail("no_track", "Дорожки нет — уже удалили?") end
  local removed, err = amDelete(t.id, project, tl, idx, AM_BIN)
  if err then return fail("remove", err) end
  local titles, err2 = amDeleteItems(t.id, tl, ownTitles(tl, idx))
  if err2 then return fail("remove", err2) end
  return { track = name, index = idx, removed = removed + titles }
end

function ops.subs_replace(t, project, tl)
  local idx, name = amFindTrack(tl, t.track)
  local new, removed = false, 0
  if idx then
    if #t.remove > 0 then
      local only = {}
      for _, p in ipairs(t.remove) do only[pathKey(p)] = true end
      local err
      removed, err = amDelete(t.id, project, tl, idx, AM_BIN, only)
      if err then return fail("remove", err) end
    end
  elseif #t.clips > 0 then
    idx, name = amNewTrack(tl, t.name or AM_TRACK)
    if not idx then return fail("no_track", "Не удалось добавить видеодорожку.") end
    new = true
  else
    return fail("no_track", "Дорожки нет — уже удалили?")
  end
  local placed, missing = 0, 0
  if #t.clips > 0 then
    local keys = amImport(t.id, project, AM_BIN, clipFiles(t.clips))
    placed, missing = amAppend(t.id, project, tl, idx, t.clips, keys)
  end
  return { track = name, index = idx, removed = removed, items = placed, missing = missing, new = new }
end

local function amRun(t)
  local pm = R:GetProjectManager()
  local project = pm and pm:GetCurrentProject()
  local tl = project and project:GetCurrentTimeline()
  local code, msg
  if not project then
    code, msg = "no_project", "В DaVinci не открыт проект."
  elseif not tl then
    code, msg = "no_timeline", "В проекте не открыт таймлайн."
  end
  if t.cmd == "ping" then
    return {
      bridge = BRIDGE_VER, inst = ME, version = call(R, "GetVersionString"), product = call(R, "GetProductName"),
      project = project and call(project, "GetName") or nil, timeline = tl and call(tl, "GetName") or nil,
    }
  end
  if t.cmd == "fonts" then
    amFonts(t.fonts)
    return { n = #t.fonts }
  end
  if code then return fail(code, msg) end
  local uid = call(tl, "GetUniqueId") or ""
  if t.tl and t.tl ~= "" and uid ~= "" and t.tl ~= uid then
    return fail("timeline_changed", "В DaVinci открыт другой таймлайн.")
  end
  local op = ops[t.cmd]
  if not op then return fail("bad_args", "Нет такой команды: " .. tostring(t.cmd)) end
  return op(t, project, tl, uid)
end

local function amHandle(t)
  log("Cutfold ID=" .. t.id .. " " .. tostring(t.cmd) .. " клипов=" .. #t.clips)
  amState(t.id, 0, 0, "start")
  local started = os.time()
  local ok, data, code, msg = pcall(amRun, t)
  local res
  if not ok then
    res = { id = t.id, state = "done", ok = false, error = "resolve", msg = tostring(data) }
  elseif data ~= nil then
    res = { id = t.id, state = "done", ok = true, data = data }
  else
    res = { id = t.id, state = "done", ok = false, error = code or "resolve", msg = msg or "" }
  end
  writeAtomic(TASKRES, jenc(res))
  heartbeat()
  local outcome = res.ok and "ok" or (res.error .. " " .. res.msg)
  log("Cutfold ID=" .. t.id .. ": " .. outcome .. ", " .. (os.time() - started) .. " с")
end

-- At start: the task in task.txt is old; a "run" left by a dead copy is closed as a time-out.
local function amStart()
  local t = amParse(readFile(TASK))
  if t then lastTaskID = t.id end
  local res = readFile(TASKRES)
  if res and res:find('"state":"run"', 1, true) then
    local id = res:match('"id":"([^"\\]*)"')
    if id and id ~= "" then
      writeAtomic(TASKRES, jenc({ id = id, state = "done", ok = false, error = "timeout",
        msg = "Мост перезапустился посреди команды." }))
    end
  end
end

-- Before any request is performed: a copy that no longer owns the bridge leaves it.
local stillOwner

---------------------------------------------------------------------------------------------
-- Effects: reading setting and composition texts (plain searches and brace counts)

-- The value of the first line that starts with KEY=; none when empty. A key is read only at the
-- start of a line: a value (a title's name, a node's name) that holds "KEY=" is no key.
local function cmdKey(text, key)
  local v = lineKey(text, key)
  if v == nil or v == "" then return nil end
  return v
end

local function esc(s) return (s:gsub("[%^%$%(%)%%%.%[%]%*%+%-%?]", "%%%0")) end

-- The position of the "}" that closes the "{" at `open`; strings are not treated specially.
local function matchBrace(text, open)
  local depth, i = 0, open
  while true do
    i = text:find("[{}]", i)
    if not i then return nil end
    if text:sub(i, i) == "{" then depth = depth + 1 else depth = depth - 1 end
    if depth == 0 then return i end
    i = i + 1
  end
end

local function isMacroType(t) return t == "GroupOperator" or t == "MacroOperator" end

-- The setting's tools text (between the braces of its first Tools block), its active tool and type.
local function extractTools(setting)
  if not setting then return nil end
  local s = setting:find("Tools", 1, true)
  if not s then return nil end
  local open = setting:find("{", s, true)
  if not open then return nil end
  local close = matchBrace(setting, open)
  if not close then return nil end
  local tools = setting:sub(open + 1, close - 1)
  local active = setting:match('ActiveTool%s*=%s*"([^"]*)"')
  if not active or active == "" then active = tools:match("([%w_]+)%s*=") end
  if not active then return nil end
  local at = tools:find(active, 1, true)
  local typ = at and tools:sub(at + #active):match("^[^=]*=%s*([%w%._]+)") or ""
  return { tools = tools, active = active, type = typ }
end

-- Every whole-word occurrence of the active tool's name and of each SourceOp name gets `suffix`.
local function uniquifyTools(tools, active, suffix)
  local names, seen = {}, {}
  local function add(n)
    if n and n:match("^[%w_]+$") and not seen[n] then
      seen[n] = true
      names[#names + 1] = n
    end
  end
  add(active)
  for n in tools:gmatch('SourceOp%s*=%s*"([^"]*)"') do add(n) end
  table.sort(names, function(a, b) return #a > #b end)
  local text = " " .. tools .. " "
  for _, n in ipairs(names) do
    local repl = (n .. suffix):gsub("%%", "%%%%")
    text = text:gsub("%f[%w_]" .. esc(n) .. "%f[^%w_]", repl)
  end
  return text
end

-- The definition of a tool: its name, not inside a longer name or a quoted reference, then "="
-- and something other than a double quote.
local function findToolDef(text, name)
  local init = 1
  while true do
    local s, e = text:find(name, init, true)
    if not s then return nil end
    local before = s > 1 and text:sub(s - 1, s - 1) or ""
    if not before:match('[%w_"]') then
      local after = text:sub(e + 1):match("^%s*=%s*(.?)")
      if after and after ~= '"' then return s end
    end
    init = s + 1
  end
end

-- Removes a tool's definition with its braces and the comma after it.
local function removeToolDef(text, name)
  local s = findToolDef(text, name)
  if not s then return text end
  local open = text:find("{", s, true)
  local close = open and matchBrace(text, open)
  if not close then return text end
  local comma = text:match("^%s*(),", close + 1)
  if not comma then return text end
  return text:sub(1, s - 1) .. text:sub(comma + 1)
end

local function injectInput(tools, tool, input, tail)
  local at = findToolDef(tools, tool) or tools:find(tool, 1, true)
  if not at then return nil end
  local entry = string.format('%s = Input { SourceOp = "%s", Source = "Output", },', input, tail)
  local ip = tools:find("Inputs = {", at, true)
  if ip then
    local e = ip + #"Inputs = {" - 1
    return tools:sub(1, e) .. "\n\t\t\t\t" .. entry .. tools:sub(e + 1)
  end
  local b = tools:find("{", at, true)
  if not b then return nil end
  return tools:sub(1, b) .. "\n\t\t\tInputs = { " .. entry .. " }," .. tools:sub(b + 1)
end

-- The tool that feeds MediaOut1 in a composition text.
local function saverFeeder(comp)
  local s = comp:find("MediaOut1 = Saver", 1, true)
  if not s then return nil end
  return comp:match('SourceOp%s*=%s*"([^"]*)"', s)
end

-- After MediaOut1's definition, the first SourceOp naming `old` names `new` instead.
local function replaceFeeder(comp, at, old, new)
  local pat = 'SourceOp(%s*=%s*)"' .. esc(old) .. '"'
  local s, e, eq = comp:find(pat, at)
  if not s then return comp end
  return comp:sub(1, s - 1) .. "SourceOp" .. eq .. '"' .. new .. '"' .. comp:sub(e + 1)
end

local function suffixNow() return "_tw" .. os.time() .. math.random(1000, 9999) end

-- Macro ports: the inner tool (and input) named after MainInput1 / MainOutput1.
local function macroPort(tools, port, withInput)
  local p = tools:find(port, 1, true)
  if not p then return nil end
  local op = tools:match('SourceOp%s*=%s*"([^"]*)"', p)
  if not withInput then return op end
  local sp = tools:find("SourceOp", p, true)
  local src = sp and tools:match('Source%s*=%s*"([^"]*)"', sp + 8)
  if op and src then return op, src end
  return nil
end

-- A tools text whose last definition already ends in a comma gets no second one: ",," would make
-- the composition unreadable, and importing it would fail.
local function insertBeforeSaver(comp, tools)
  local s = comp:find("MediaOut1 = Saver", 1, true)
  local sep = tools:match(",%s*$") and "\n\t\t" or ",\n\t\t"
  return comp:sub(1, s - 1) .. tools .. sep .. comp:sub(s)
end

-- The composition text of a warm clip with the setting's tools added at the end of its chain.
local function buildComp(comp, setting, tail, suffix)
  local x = extractTools(setting)
  if not x then return nil, "не разобрал .setting" end
  suffix = suffix or suffixNow()
  local tools = uniquifyTools(x.tools, x.active, suffix)
  local active = x.active .. suffix
  local inTool, inName, outTool
  if isMacroType(x.type) then
    inTool, inName = macroPort(tools, "MainInput1", true)
    outTool = macroPort(tools, "MainOutput1")
    if not (inTool and inName and outTool) then return nil, "макрос: не разобрал порты" end
  else
    inTool, outTool = active, active
    inName = x.type:sub(1, 4) == "ofx." and "Source" or "Input"
  end
  tools = injectInput(tools, inTool, inName, tail)
  if not tools then return nil, "нода для подключения входа не найдена" end
  local s = comp:find("MediaOut1 = Saver", 1, true)
  if not s then return nil, "нет MediaOut1" end
  return insertBeforeSaver(replaceFeeder(comp, s, tail, outTool), tools)
end

-- The carrier's composition text with the title's tools feeding MediaOut1 and the media input gone.
local function buildTitleComp(comp, setting, suffix)
  local x = extractTools(setting)
  if not x then return nil, "не разобрал .setting титра" end
  suffix = suffix or suffixNow()
  local tools = uniquifyTools(x.tools, x.active, suffix)
  local feeder = x.active .. suffix
  if isMacroType(x.type) then
    feeder = macroPort(tools, "MainOutput1")
    if not feeder then return nil, "макрос титра: не разобрал выход" end
  end
  local tail = saverFeeder(comp)
  if not tail then return nil, "не нашёл вход Saver в компе-носителе" end
  local s = comp:find("MediaOut1 = Saver", 1, true)
  if not s then return nil, "нет MediaOut1" end
  comp = removeToolDef(replaceFeeder(comp, s, tail, feeder), tail)
  if not comp:find("MediaOut1 = Saver", 1, true) then return nil, "нет MediaOut1 после очистки" end
  return insertBeforeSaver(comp, tools)
end

local function braces(text)
  local _, open = text:gsub("{", "")
  local _, close = text:gsub("}", "")
  return open, close
end

M.cmdKey, M.matchBrace, M.extractTools, M.uniquifyTools = cmdKey, matchBrace, extractTools, uniquifyTools
M.findToolDef, M.removeToolDef, M.injectInput, M.saverFeeder = findToolDef, removeToolDef, injectInput, saverFeeder
M.buildComp, M.buildTitleComp = buildComp, buildTitleComp

---------------------------------------------------------------------------------------------
-- Effects: editor helpers

local function attrs(obj)
  local ok, a = pcall(function() return obj:GetAttrs() end)
  if ok and type(a) == "table" then return a end
  return {}
end
local function toolName(t) return attrs(t).TOOLS_Name or tostring(t) end
local function isMacroTool(t) return isMacroType(attrs(t).TOOLS_RegID) end

local function mainImageInput(t)
  for _, inp in ipairs(vals(call(t, "GetInputList"))) do
    if attrs(inp).INPS_DataType == "Image" then return inp end
  end
  local ok, v = pcall(function() return t.Input end)
  return ok and v or nil
end

local function mainOutput(t)
  local first = vals(call(t, "GetOutputList"))[1]
  if first then return first end
  local ok, v = pcall(function() return t.Output end)
  return ok and v or nil
end

local function firstTool(comp, regid) return vals(call(comp, "GetToolList", false, regid))[1] end

local function feederNode(comp)
  local out = firstTool(comp, "MediaOut")
  local inp = out and mainImageInput(out)
  local src = inp and call(inp, "GetConnectedOutput")
  return src and call(src, "GetTool") or nil
end

local function appliedNode(comp)
  if not comp then return nil end
  for _, t in ipairs(vals(call(comp, "GetToolList", false))) do
    if isMacroTool(t) then return t end
  end
  return feederNode(comp)
end

local function stampNode(node, effect)
  if node and effect then pcall(function() node:SetData("tw_id", effect) end) end
end

local function touchComp(comp)
  if not comp then return false end
  local ok = pcall(function()
    comp:Lock()
    local bg = comp:AddTool("Background", -32768, -32768)
    if bg then bg:Delete() end
    comp:Unlock()
  end)
  pcall(function() comp:Unlock() end)
  return ok
end

local function commitProject(comp)
  local dirty = touchComp(comp)
  local ok, res = pcall(function() return R:GetProjectManager():SaveProject() end)
  log("commit: dirty=" .. tostring(dirty) .. " SaveProject ok=" .. tostring(ok) .. " res=" .. tostring(res))
end

local function timelineFps(tl, project)
  local f = num(call(tl, "GetSetting", "timelineFrameRate"))
  if not f and project then f = num(call(project, "GetSetting", "timelineFrameRate")) end
  if f then
    f = math.floor(f + 0.5)
    if f >= 1 then return f end
  end
  return 24
end

local function playheadFrame(tl, project)
  local ok, tc = pcall(function() return tl:GetCurrentTimecode() end)
  if not ok or not tc then return nil end
  local h, m, s, f = tostring(tc):match("(%d+):(%d+):(%d+)[:;](%d+)")
  if not h then return nil end
  return (tonumber(h) * 3600 + tonumber(m) * 60 + tonumber(s)) * timelineFps(tl, project) + tonumber(f)
end

local function frameToTC(frame, rate)
  frame = math.max(0, math.floor(frame))
  rate = (rate and rate >= 1) and math.floor(rate) or 24
  return string.format("%02d:%02d:%02d:%02d", math.floor(frame / (rate * 3600)), math.floor(frame / (rate * 60)) % 60,
    math.floor(frame / rate) % 60, frame % rate)
end
M.frameToTC = frameToTC

local function covers(it, frame)
  local s, e = num(call(it, "GetStart")), num(call(it, "GetEnd"))
  return s and e and s <= frame and frame < e
end

local function trackClips(tl, track) return vals(call(tl, "GetItemListInTrack", "video", track)) end

-- The clip on a video track that covers the frame; without a track (or 0) the current clip.
local function clipOnTrackAt(tl, track, frame)
  if track and track >= 1 then
    if not frame then return nil end
    for _, it in ipairs(trackClips(tl, track)) do
      if covers(it, frame) then return it end
    end
    return nil
  end
  return call(tl, "GetCurrentVideoItem")
end

local function clipsAtPlayhead(tl, frame)
  local out = {}
  if frame then
    for track = (call(tl, "GetTrackCount", "video") or 0), 1, -1 do
      local it = clipOnTrackAt(tl, track, frame)
      if it then out[#out + 1] = { item = it, track = track } end
    end
  end
  if #out == 0 then
    local it = call(tl, "GetCurrentVideoItem")
    if it then out[1] = { item = it, track = 0 } end
  end
  return out
end

local function topOccupiedAt(tl, frame)
  for track = (call(tl, "GetTrackCount", "video") or 0), 1, -1 do
    if clipOnTrackAt(tl, track, frame) then return track end
  end
  return 0
end

local function trackHasClipInRange(tl, track, a, b)
  for _, it in ipairs(trackClips(tl, track)) do
    local s, e = num(call(it, "GetStart")), num(call(it, "GetEnd"))
    if s and e and s < b and e > a then return true end
  end
  return false
end

local function findCarrierMediaItem(tl)
  for track = (call(tl, "GetTrackCount", "video") or 0), 1, -1 do
    for _, it in ipairs(trackClips(tl, track)) do
      local mp = call(it, "GetMediaPoolItem")
      if mp then return mp end
    end
  end
  return nil
end

local function firstMediaPoolItem(folder)
  if not folder then return nil end
  for _, c in ipairs(vals(call(folder, "GetClipList"))) do
    if call(c, "GetClipProperty", "Type") ~= "Timeline" then return c end
  end
  for _, sub in ipairs(vals(call(folder, "GetSubFolderList"))) do
    local c = firstMediaPoolItem(sub)
    if c then return c end
  end
  return nil
end

local function compOf(it)
  local ok, c = pcall(function() return it:GetFusionCompByIndex(1) end)
  return ok and c or nil
end

local function exists(path)
  local f = path and io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

local function currentTimeline()
  local pm = R:GetProjectManager()
  local project = pm and pm:GetCurrentProject()
  if not project then return nil, nil, "нет проекта" end
  local tl = project:GetCurrentTimeline()
  if not tl then return project, nil, "нет таймлайна" end
  return project, tl
end

-- Writes a built composition and imports it into the clip, unless its braces do not balance.
local function importBuilt(it, text, base, badMsg)
  local open, close = braces(text)
  if open ~= close then
    writeFile(DIR .. base .. "_BAD.comp", text)
    return false, string.format(badMsg, open, close)
  end
  writeFile(DIR .. base .. ".comp", text)
  return it:ImportFusionComp(DIR .. base .. ".comp") ~= nil
end

---------------------------------------------------------------------------------------------
-- Effects: the apply command (command.txt)

local function pasteAtEnd(comp, setting)
  local out = firstTool(comp, "MediaOut")
  local outIn = out and mainImageInput(out)
  if not outIn then return false, "нет MediaOut" end
  local src = call(outIn, "GetConnectedOutput")
  local tail = src and call(src, "GetTool")
  local before = {}
  for _, t in ipairs(vals(comp:GetToolList(false))) do before[toolName(t)] = true end
  pcall(function() comp:SetActiveTool() end)
  comp:Lock()
  local pasted = comp:Paste(setting)
  comp:Unlock()
  if not pasted then return false, "Paste=false (комп не загружен в движок)" end
  local node
  for _, t in ipairs(vals(comp:GetToolList(false))) do
    if not before[toolName(t)] then
      if isMacroTool(t) then node = t
      elseif not node and mainOutput(t) then node = t end
    end
  end
  -- A macro found after a plain tool still wins.
  for _, t in ipairs(vals(comp:GetToolList(false))) do
    if not before[toolName(t)] and isMacroTool(t) then node = t end
  end
  if not node then return false, "новая нода не найдена" end
  comp:Lock()
  local nin, tailOut = mainImageInput(node), tail and mainOutput(tail)
  if nin and tailOut then nin:ConnectTo(tailOut) end
  local nout = mainOutput(node)
  if nout then outIn:ConnectTo(nout) end
  comp:Unlock()
  return true, "вставлено в конец: " .. toolName(node), node
end

local function warmViaExport(it, settingPath)
  local cur = DIR .. "warm_current.comp"
  if not it:ExportFusionComp(cur, 1) then return false, "ExportFusionComp не сработал" end
  local comp, setting = readFile(cur), readFile(settingPath)
  if not comp or not setting then return false, "не прочитал comp/setting" end
  local tail = saverFeeder(comp)
  if not tail then return false, "не нашёл вход Saver" end
  local built, why = buildComp(comp, setting, tail)
  if not built then return false, "сборка: " .. why end
  local ok, msg = importBuilt(it, built, "warm_built", "собранный .comp битый (скобки %d/%d) — импорт отменён")
  if msg then return false, msg end
  if not ok then return false, "ImportFusionComp(warm) вернул nil" end
  return true, "стекинг (export+inject+import)"
end

-- Success answers the message, the node's name and the name of the clip the effect went on.
local function applyCommand(compPath, settingPath, effect)
  local project, tl, why = currentTimeline()
  if why then return false, why end
  local it = tl:GetCurrentVideoItem()
  if not it then return false, "нет клипа под плейхедом" end
  local clipName = tostring(call(it, "GetName") or "")
  local count = tonumber(call(it, "GetFusionCompCount")) or 0
  if count == 0 then
    if not exists(compPath) then return false, "effect.comp не найден: " .. tostring(compPath) end
    if it:ImportFusionComp(compPath) == nil then return false, "ImportFusionComp вернул nil" end
    local comp = compOf(it)
    local node
    if comp then
      node = appliedNode(comp)
      stampNode(node, effect)
      commitProject(comp)
    end
    return true, "свежий клип: ImportFusionComp ок (" .. clipName .. ")", node and toolName(node) or "", clipName
  end
  if not exists(settingPath) then return false, "effect.setting не найден: " .. tostring(settingPath) end
  local setting = bmd.readfile(settingPath)
  if type(setting) ~= "table" then return false, "не прочитал .setting" end
  local comp = compOf(it)
  if not comp then return false, "нет компа" end
  local okp, pasted, pmsg, node = pcall(pasteAtEnd, comp, setting)
  if okp and pasted then
    stampNode(node, effect)
    commitProject(comp)
    return true, "тёплый (Paste): " .. pmsg, toolName(node), clipName
  end
  log("Paste не прошёл (" .. tostring(okp and pmsg or pasted) .. ") — фолбэк export+inject")
  local ok, msg = warmViaExport(it, settingPath)
  if not ok then return false, msg end
  comp = compOf(it)
  node = appliedNode(comp)
  stampNode(node, effect)
  commitProject(comp)
  return true, msg, node and toolName(node) or "", clipName
end

local fillTitle

local function applyTitleCommand(settingPath, effect, mode, name)
  local project, tl, why = currentTimeline()
  if why then return false, why end
  if not exists(settingPath) then return false, ".setting титра не найден: " .. tostring(settingPath) end
  if type(bmd.readfile(settingPath)) ~= "table" then return false, "не прочитал .setting титра" end
  local frame = playheadFrame(tl, project)
  if not frame then return false, "не удалось определить кадр плейхеда" end
  local mp = call(project, "GetMediaPool")
  if not mp then return false, "нет MediaPool" end
  local cur = call(tl, "GetCurrentVideoItem")
  local carrier = cur and call(cur, "GetMediaPoolItem") or findCarrierMediaItem(tl)
    or firstMediaPoolItem(call(mp, "GetRootFolder"))
  if not carrier then
    return false, "нет ни одного медиа-клипа для носителя титра — добавь хотя бы один клип в проект"
  end
  local length = cur and num(call(cur, "GetDuration")) or 0
  if length < 1 then length = 120 end
  local target = topOccupiedAt(tl, frame) + 1
  if target > (call(tl, "GetTrackCount", "video") or 0) or trackHasClipInRange(tl, target, frame, frame + length) then
    tl:AddTrack("video")
    target = call(tl, "GetTrackCount", "video")
  end
  local okA, placed = pcall(function()
    return mp:AppendToTimeline({ { mediaPoolItem = carrier, startFrame = 0, endFrame = length - 1,
      trackIndex = target, recordFrame = frame } })
  end)
  if not okA then return false, "AppendToTimeline упал: " .. tostring(placed) end
  local it = type(placed) == "table" and vals(placed)[1] or nil
  if type(placed) ~= "table" then
    for _, c in ipairs(trackClips(tl, target)) do
      if num(call(c, "GetStart")) == frame then it = c; break end
    end
  end
  if not it then return false, "не удалось найти размещённый клип-носитель на V" .. target end
  -- The carrier shows the user's media until the title's tools replace it: a title that fails
  -- from here on takes its clip off the timeline again.
  local okf, res, msg, node = pcall(fillTitle, it, tl, project, settingPath, effect, name, frame, length, target)
  if okf and res then return res, msg, node end
  pcall(function() tl:DeleteClips({ it }, false) end)
  if not okf then return false, tostring(res) end
  return false, msg
end

-- The placed carrier becomes the title: its composition replaced by the title's tools, its name,
-- the stamp, the save and the playhead in its middle.
fillTitle = function(it, tl, project, settingPath, effect, name, frame, length, target)
  if (tonumber(call(it, "GetFusionCompCount")) or 0) == 0 then pcall(function() it:AddFusionComp() end) end
  local tries = 0
  while (tonumber(call(it, "GetFusionCompCount")) or 0) == 0 do
    tries = tries + 1
    if tries > 20 then return false, "у клипа-носителя не создался Fusion-комп" end
    sleep(0.1)
  end
  local setting = readFile(settingPath)
  if not setting then return false, "не прочитал текст .setting титра" end
  local curPath = DIR .. "title_current.comp"
  if not it:ExportFusionComp(curPath, 1) then return false, "ExportFusionComp(титр) не сработал" end
  local comp = readFile(curPath)
  if not comp then return false, "не прочитал экспортированный комп-носитель" end
  local built, bwhy = buildTitleComp(comp, setting)
  if not built then return false, "сборка титра: " .. bwhy end
  local ok, msg = importBuilt(it, built, "title_built", "собранный титр-комп битый (скобки %d/%d)")
  if msg then return false, msg end
  if not ok then return false, "ImportFusionComp(титр) вернул nil" end
  if name and name ~= "" then
    local tries = {}
    local done = false
    for _, way in ipairs({ { "SetName", function() return it:SetName(name) end },
      { "SetClipProperty", function() return it:SetClipProperty("Clip Name", name) end } }) do
      if not done and it[way[1]] then
        local okc, res = pcall(way[2])
        tries[#tries + 1] = way[1] .. "=" .. tostring(okc) .. (okc and ("/" .. tostring(res)) or "")
        done = okc and res ~= false
      end
    end
    log("ТИТР rename: name='" .. name .. "' [" .. table.concat(tries, " ") .. "]")
  else
    log("ТИТР rename: имя не передано (NAME пусто)")
  end
  local c1 = compOf(it)
  local node = c1 and appliedNode(c1)
  stampNode(node, effect)
  commitProject(c1)
  pcall(function() tl:SetCurrentTimecode(frameToTC(frame + math.floor(length / 2), timelineFps(tl, project))) end)
  local nodeName = node and toolName(node) or ""
  log("ТИТР: клип на V" .. target .. " (целевая V" .. target .. "), кадр=" .. frame .. ", нода=" .. nodeName)
  return true, "титр создан на V" .. target, nodeName
end

local function serveCommand()
  local text = readFile(DIR .. "command.txt")
  local id = cmdKey(text, "ID")
  if not id or id == lastID then return true end
  if not stillOwner() then return false end
  lastID = id
  local mode = cmdKey(text, "MODE")
  log("Команда ID=" .. id .. (mode and (" MODE=" .. mode) or ""))
  local ok, res, msg, node, clip
  if mode == "title" or mode == "generator" then
    ok, res, msg, node = pcall(applyTitleCommand, cmdKey(text, "SETTING"), cmdKey(text, "EFFECT"), mode, cmdKey(text, "NAME"))
  else
    ok, res, msg, node, clip = pcall(applyCommand, cmdKey(text, "COMP"), cmdKey(text, "SETTING"), cmdKey(text, "EFFECT"))
  end
  if not ok then res, msg, node = false, tostring(res), "" end
  res = res and true or false
  node = res and node or ""
  msg = tostring(msg or ""):gsub("[\r\n]", " ")
  -- The clip an effect went on, for the program's notice; after the four lines, for readers of them.
  clip = res and tostring(clip or ""):gsub("[\r\n]", " ") or ""
  -- Whole, through a rename: the program reads this file while it waits for the outcome.
  writeAtomic(DIR .. "result.txt", "ID=" .. id .. "\nOK=" .. tostring(res) .. "\nMSG=" .. msg .. "\nNODE=" .. node .. "\n"
    .. (clip ~= "" and ("CLIP=" .. clip .. "\n") or ""))
  if res and node ~= "" then writeFile(DIR .. "last_applied.txt", node) end
  log("Результат: ok=" .. tostring(res) .. " " .. msg .. " node=" .. node)
  return true
end

---------------------------------------------------------------------------------------------
-- Clip effects panel: param.txt, list_req.txt, delete.txt, reorder.txt

-- What the last listing showed: track and node -> the effect and the clip's bounds. Removals
-- and reorderings act only on a clip and tool the panel listed.
local LISTED = {}

local function jesc(s)
  s = tostring(s):gsub("\r", "")
  return '"' .. s:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end
M.jesc = jesc

local function parseValue(v)
  if v:sub(1, 2) == "s:" then return (v:sub(3):gsub("\\n", "\n")) end
  local x, y = v:match("^(%-?[%d%.]+),(%-?[%d%.]+)$")
  if x and tonumber(x) and tonumber(y) then return { tonumber(x), tonumber(y) } end
  return tonumber(v) or 0
end

local function parseRequest(text)
  if not text then return nil end
  local r = { seq = cmdKey(text, "SEQ"), node = cmdKey(text, "NODE"), mode = cmdKey(text, "MODE"),
    track = tonumber(cmdKey(text, "TRACK") or ""), params = {}, nodes = {} }
  for _, line in ipairs(lines(text)) do
    local id, value = line:match("^SET=([^|]*)|(.*)$")
    if id and id ~= "" and value ~= "" then r.params[#r.params + 1] = { id = id, value = parseValue(value) } end
    local n = line:match("^NODE=(.*)$")
    if n then r.nodes[#r.nodes + 1] = n end
  end
  return r
end
M.parseRequest = parseRequest

local function loadControlsMap()
  local map = {}
  for _, line in ipairs(lines(readFile(DIR .. "controls_map.txt"))) do
    local id, rest = line:match("^([^|]*)|(.*)$")
    if id and id ~= "" then
      local ids = {}
      for part in (rest .. ","):gmatch("([^,]*),") do
        if part ~= "" then ids[#ids + 1] = part end
      end
      map[id] = ids
    end
  end
  return map
end

local function controlValue(tool, id)
  local ok, v = pcall(function() return tool:GetInput(id) end)
  if not ok then return nil end
  if type(v) == "number" then
    if v ~= v or v == math.huge or v == -math.huge then return 0 end
    return v
  end
  if type(v) == "string" then return v end
  if type(v) == "table" then
    local x, y = v[1], v[2]
    if type(x) ~= "number" or type(y) ~= "number" then x, y = v.X, v.Y end
    if type(x) == "number" and type(y) == "number" then return tostring(x) .. "," .. tostring(y) end
  end
  return nil
end

local function clipBounds(it) return num(call(it, "GetStart")), num(call(it, "GetEnd")) end

local function listClipEffects(seq)
  local effects = {}
  LISTED = {}
  local okw = pcall(function()
    local project, tl = currentTimeline()
    if not tl then return end
    local map = loadControlsMap()
    local saved = {}
    for i, n in ipairs(lines(readFile(DIR .. "effect_order.txt"))) do saved[n] = saved[n] or i end
    local order = {}
    for _, c in ipairs(clipsAtPlayhead(tl, playheadFrame(tl, project))) do
      local comp = (tonumber(call(c.item, "GetFusionCompCount")) or 0) > 0 and compOf(c.item)
      if comp then
        local found, shown = {}, {}
        local taken = {}
        local tools = vals(call(comp, "GetToolList", false))
        for _, tool in ipairs(tools) do
          for effectId, ids in pairs(map) do
            if #ids > 0 then
              local values, all = {}, true
              for _, id in ipairs(ids) do
                local v = controlValue(tool, id)
                if v == nil then all = false; break end
                values[#values + 1] = { id, v }
              end
              if all then
                found[#found + 1] = { node = toolName(tool), effectId = effectId, values = values }
                shown[effectId], taken[toolName(tool)] = true, true
                break
              end
            end
          end
        end
        for _, tool in ipairs(tools) do
          if not taken[toolName(tool)] then
            local ok, stamp = pcall(function() return tool:GetData("tw_id") end)
            if ok and type(stamp) == "string" and stamp ~= "" and not shown[stamp] then
              shown[stamp] = true
              found[#found + 1] = { node = toolName(tool), effectId = stamp, values = {} }
            end
          end
        end
        local inSaved, rest = {}, {}
        for _, f in ipairs(found) do
          if saved[f.node] then inSaved[#inSaved + 1] = f else rest[#rest + 1] = f end
        end
        table.sort(inSaved, function(a, b) return saved[a.node] < saved[b.node] end)
        local s, e = clipBounds(c.item)
        for _, list in ipairs({ inSaved, rest }) do
          for _, f in ipairs(list) do
            f.track = c.track
            effects[#effects + 1] = f
            order[#order + 1] = f.node
            LISTED[c.track .. "\t" .. f.node] = { effectId = f.effectId, start = s, stop = e }
          end
        end
      end
    end
    writeFile(DIR .. "effect_order.txt", table.concat(order, "\n"))
  end)
  if not okw then log("listClipEffects: ошибка обхода") end
  local parts = {}
  for _, f in ipairs(effects) do
    local vs = {}
    for _, kv in ipairs(f.values) do
      local v = kv[2]
      vs[#vs + 1] = jesc(kv[1]) .. ":" .. (type(v) == "number" and tostring(v) or jesc(v))
    end
    parts[#parts + 1] = '{"node":' .. jesc(f.node) .. ',"effectId":' .. jesc(f.effectId) .. ',"track":'
      .. string.format("%d", f.track) .. ',"values":{' .. table.concat(vs, ",") .. "}}"
  end
  writeAtomic(DIR .. "clip_effects.json", '{"seq":' .. jesc(seq) .. ',"effects":[' .. table.concat(parts, ",") .. "]}")
end

-- The clip a request addresses: on its track at the playhead, else the current clip.
local function requestClip(track)
  local project, tl, why = currentTimeline()
  if why then return nil, why end
  local it = clipOnTrackAt(tl, track, playheadFrame(tl, project))
  if not it then return nil, "нет клипа" end
  return it, nil, tl
end

-- The listing's note of this node, when the clip is still the one the panel showed.
local function listedOn(it, track, node)
  local l = LISTED[(track or 0) .. "\t" .. tostring(node)]
  if not l then return nil end
  local s, e = clipBounds(it)
  if s ~= l.start or e ~= l.stop then return nil end
  return l
end
local NOT_LISTED = "клип или нода не те, что в панели — обновите список: "

local function applyParams(r)
  if not r.node then return false, "нет имени ноды" end
  if #r.params == 0 then return false, "нет параметров" end
  local it, why = requestClip(r.track)
  if not it then return false, why end
  local comp = compOf(it)
  if not comp then return false, "нет компа" end
  local tool = call(comp, "FindTool", r.node)
  if not tool then return false, "нода не найдена: " .. r.node end
  local failed = {}
  comp:Lock()
  for _, p in ipairs(r.params) do
    local ok, res = pcall(function() return tool:SetInput(p.id, p.value) end)
    if not ok or res == false then failed[#failed + 1] = p.id end
  end
  comp:Unlock()
  touchComp(comp)
  if #failed > 0 then return false, "SetInput упал: " .. table.concat(failed, " ") .. " " end
  return true, "ок"
end

local function deleteEffect(r)
  if not r.node then return false, "нет имени ноды" end
  local it, why = requestClip(r.track)
  if not it then return false, why end
  local comp = (tonumber(call(it, "GetFusionCompCount")) or 0) > 0 and compOf(it)
  if not comp then return false, "нет компа" end
  local tool = call(comp, "FindTool", r.node)
  if not tool then return false, "нода не найдена: " .. r.node end
  if not listedOn(it, r.track, r.node) then return false, NOT_LISTED .. r.node end
  local inp = mainImageInput(tool)
  local upstream = inp and call(inp, "GetConnectedOutput")
  if not upstream then
    local mi = firstTool(comp, "MediaIn")
    upstream = mi and mainOutput(mi)
  end
  comp:Lock()
  local before = {}
  for _, t in ipairs(vals(call(comp, "GetToolList", false))) do
    if toolName(t) ~= r.node then
      local ti = mainImageInput(t)
      if ti then before[#before + 1] = { input = ti, was = call(ti, "GetConnectedOutput") ~= nil } end
    end
  end
  if not pcall(function() tool:Delete() end) then
    comp:Unlock()
    return false, "Delete упал"
  end
  local count = 0
  if upstream then
    for _, b in ipairs(before) do
      if b.was and call(b.input, "GetConnectedOutput") == nil then
        if pcall(function() b.input:ConnectTo(upstream) end) then count = count + 1 end
      end
    end
  end
  comp:Unlock()
  commitProject(comp)
  return true, "удалено: " .. r.node .. " (переподключено: " .. count .. ")"
end

local function deleteTitleClip(r)
  local it, why, tl = requestClip(r.track)
  if not it then return false, why == "нет клипа" and "нет клипа под плейхедом" or why end
  -- Only a clip the panel listed goes, and only a carrier the program made: its composition
  -- carries the program's stamp and no longer shows its media (the title replaced MediaIn).
  local l = r.node and listedOn(it, r.track, r.node)
  local stamped = false
  local comp = l and (tonumber(call(it, "GetFusionCompCount")) or 0) > 0 and compOf(it)
  if comp and call(comp, "FindTool", r.node) and not firstTool(comp, "MediaIn") then
    for _, t in ipairs(vals(call(comp, "GetToolList", false))) do
      local ok, s = pcall(function() return t:GetData("tw_id") end)
      if ok and s == l.effectId then stamped = true end
    end
  end
  if not stamped then return false, NOT_LISTED .. tostring(r.node) end
  if not tl.DeleteClips then return false, "DeleteClips недоступен (обнови Resolve)" end
  local ok, res = pcall(function() return tl:DeleteClips({ it }, false) end)
  if not ok or not res then return false, "DeleteClips не сработал: " .. tostring(res) end
  commitProject(nil)
  return true, "клип титра удалён"
end

local function reorderEffects(r)
  if #r.nodes == 0 then return false, "пустой порядок" end
  local it, why = requestClip(r.track)
  if not it then return false, why end
  local comp = (tonumber(call(it, "GetFusionCompCount")) or 0) > 0 and compOf(it)
  if not comp then return false, "нет компа" end
  for _, n in ipairs(r.nodes) do
    if not listedOn(it, r.track, n) then return false, NOT_LISTED .. n end
  end
  local mi, mo = firstTool(comp, "MediaIn"), firstTool(comp, "MediaOut")
  local moIn = mo and mainImageInput(mo)
  if not mi or not moIn then return false, "нет MediaIn/MediaOut" end
  comp:Lock()
  local current = mainOutput(mi)
  local wired = 0
  for _, n in ipairs(r.nodes) do
    local t = call(comp, "FindTool", n)
    if t then
      local ti = mainImageInput(t)
      if ti and current then pcall(function() ti:ConnectTo(current) end) end
      local to = mainOutput(t)
      if to then
        current = to
        wired = wired + 1
      end
    end
  end
  if current then pcall(function() moIn:ConnectTo(current) end) end
  comp:Unlock()
  commitProject(comp)
  writeFile(DIR .. "effect_order.txt", table.concat(r.nodes, "\n"))
  return true, "переставлено нод: " .. wired
end

local function serveChannel(file, last, handle)
  local text = readFile(DIR .. file)
  local seq = cmdKey(text, "SEQ")
  if not seq or seq == last then return last end
  local ok, err = pcall(handle, parseRequest(text), seq)
  if not ok then log(file .. ": " .. tostring(err)) end
  return seq
end

local function servePanel()
  lastSeq = serveChannel("param.txt", lastSeq, function(r, seq)
    local ok, res, msg = pcall(applyParams, r)
    if not ok or not res then log("Параметр SEQ=" .. seq .. " не поставлен: " .. tostring(ok and msg or res)) end
  end)
  lastListSeq = serveChannel("list_req.txt", lastListSeq, function(_, seq) listClipEffects(seq) end)
  lastDelSeq = serveChannel("delete.txt", lastDelSeq, function(r, seq)
    local ok, res, msg = pcall(r.mode == "clip" and deleteTitleClip or deleteEffect, r)
    if not ok then res, msg = false, tostring(res) end
    log("Удаление SEQ=" .. seq .. " mode=" .. tostring(r.mode) .. ": ok=" .. tostring(res and true or false) .. " " .. tostring(msg))
  end)
  lastReorderSeq = serveChannel("reorder.txt", lastReorderSeq, function(r, seq)
    local ok, res, msg = pcall(reorderEffects, r)
    if not ok then res, msg = false, tostring(res) end
    log("Перестановка SEQ=" .. seq .. ": ok=" .. tostring(res and true or false) .. " " .. tostring(msg))
  end)
end

local function serveEffects()
  if not serveCommand() then return false end
  servePanel()
  return true
end

---------------------------------------------------------------------------------------------
-- The loop


local function serveTask()
  local t = amParse(readFile(TASK))
  if not t or t.id == lastTaskID then return true end
  if not stillOwner() then return false end
  lastTaskID = t.id
  amHandle(t)
  return true
end


local function readKeys()
  lastID = cmdKey(readFile(DIR .. "command.txt"), "ID") or ""
  lastSeq = cmdKey(readFile(DIR .. "param.txt"), "SEQ") or ""
  lastListSeq = cmdKey(readFile(DIR .. "list_req.txt"), "SEQ") or ""
  lastDelSeq = cmdKey(readFile(DIR .. "delete.txt"), "SEQ") or ""
  lastReorderSeq = cmdKey(readFile(DIR .. "reorder.txt"), "SEQ") or ""
end

local function warmup()
  local list = bmd and bmd.readdir and bmd.readdir(DIR .. "effect_comps" .. SEP .. "*.comp")
  local files = vals(list)
  if #files == 0 then return "нечего греть (эффектов нет)" end
  local ok, fu = pcall(function() return Fusion() end)
  if not ok or not fu then return "нет Fusion" end
  local best, bestSize
  for _, e in ipairs(files) do
    local name = type(e) == "table" and e.Name or e
    if type(name) == "string" then
      local size = type(e) == "table" and tonumber(e.Size) or nil
      if not size then
        local f = io.open(DIR .. "effect_comps" .. SEP .. name, "rb")
        size = f and f:seek("end") or 0
        if f then f:close() end
      end
      if size > 0 and (not bestSize or size > bestSize) then best, bestSize = name, size end
    end
  end
  if not best then return "нечего греть (эффектов нет)" end
  local path = DIR .. "effect_comps" .. SEP .. best
  if not readFile(path) then return "нечего греть (эффектов нет)" end
  local comp = fu:LoadComp(path, true, true)
  if not comp then return "LoadComp не сработал" end
  pcall(comp.Close, comp)
  return "ок (" .. best .. ")"
end

local function main()
  setDir(bridgeDir())
  math.randomseed(os.time())
  logBuf = {}
  R = findResolve()
  if not R then
    writeFile(LOGF, "FATAL: нет объекта resolve\n")
    return
  end
  if heartbeatFresh(4) then return end
  ME = tostring({}) .. "|" .. tostring(os.clock()) .. "|" .. tostring(math.random(1, 1000000000))
  writeFile(OWNER, ME)
  sleep(0.6)
  if readFile(OWNER) ~= ME or heartbeatFresh(4) then return end

  -- What lies in the folder now is old: taken before the first heartbeat, so a request written
  -- as soon as the bridge shows alive is served.
  amStart()
  readKeys()
  local SELF_SRC = readFile(DIR .. "bridge.lua")
  heartbeat()

  local t0 = os.time()
  local okw, res = pcall(warmup)
  log("Прогрев движка: " .. (okw and tostring(res) or "ошибка") .. ", " .. (os.time() - t0) .. "с")
  log("Tarnwick Bridge v2 запущен. lastID=" .. lastID)

  stillOwner = function()
    if owner() ~= ME then
      log("хозяин моста — другая копия, выхожу")
      return false
    end
    return true
  end

  local reloadFn
  local deadCount = 0
  for tick = 1, MAX_TICKS do
    if readFile(STOP) then
      log("stop.txt — останавливаюсь")
      os.remove(STOP)
      break
    end
    if tick % 100 == 0 then
      local ok, pm = pcall(R.GetProjectManager, R)
      if not ok or not pm then
        deadCount = deadCount + 1
        if deadCount >= 2 then
          log("Resolve недоступен — останавливаю мост (анти-зомби)")
          break
        end
      else
        deadCount = 0
      end
      local src = readFile(DIR .. "bridge.lua")
      if src and SELF_SRC and src ~= SELF_SRC then
        local fn = (loadstring or load)(src, "@bridge.lua")
        if fn then
          reloadFn = fn
          log("новая версия bridge.lua — перезапускаюсь")
          break
        end
      end
    end
    if tick % 10 == 0 and not stillOwner() then break end
    heartbeat()
    if not serveTask() then break end
    local ok, err = pcall(serveEffects)
    if not ok then log("ошибка канала эффектов: " .. tostring(err)) end
    if err == false then break end
    sleep(0.08)
  end
  log("Tarnwick Bridge завершён")
  if reloadFn then
    writeFile(HB, "0")
    if setfenv and getfenv then setfenv(reloadFn, getfenv(1)) end
    return reloadFn()
  end
end

if rawget(_G, "TW_BRIDGE_NO_RUN") then return M end
return main()
