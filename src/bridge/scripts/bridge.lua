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

local function heartbeat() writeFile(HB, tostring(os.time())) end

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

---------------------------------------------------------------------------------------------
-- The loop

-- Before any request is performed: a copy that no longer owns the bridge leaves it.
local stillOwner

local function serveTask()
  local t = amParse(readFile(TASK))
  if not t or t.id == lastTaskID then return true end
  if not stillOwner() then return false end
  lastTaskID = t.id
  amHandle(t)
  return true
end

-- The effect and clip-panel channels (command.txt, param.txt, list_req.txt, delete.txt,
-- reorder.txt) are served here by the builds that carry the effects.
local function serveEffects() return true end

local function readKeys()
  lastID = lineKey(readFile(DIR .. "command.txt"), "ID") or ""
  lastSeq = lineKey(readFile(DIR .. "param.txt"), "SEQ") or ""
  lastListSeq = lineKey(readFile(DIR .. "list_req.txt"), "SEQ") or ""
  lastDelSeq = lineKey(readFile(DIR .. "delete.txt"), "SEQ") or ""
  lastReorderSeq = lineKey(readFile(DIR .. "reorder.txt"), "SEQ") or ""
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
