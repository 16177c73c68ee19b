-- The editor stand-in's scripting API: the objects a script inside DaVinci Resolve sees
-- (the editor, projects, timelines, tracks, items, the media pool, Fusion compositions with their
-- tools and inputs, fonts, bmd helpers), kept in a JSON state file ($TW_EDITOR_STATE) that a test
-- sets up and reads back. Every call reads the file under a lock and writes it back when it
-- changed something, so several script processes share one editor.
--
-- The state's "scenario" object makes the editor misbehave: "hang": {Call: seconds} sleeps before
-- that call, "fail": {Call: true} makes it answer false, "dead": true makes GetProjectManager
-- answer nil. Every call's name is appended to <state>.calls.
local ffi = require("ffi")
local json = require("json")

ffi.cdef [[
int open(const char *path, int flags, ...);
int close(int fd);
int flock(int fd, int op);
int usleep(unsigned int usec);
int getpid(void);
int kill(int pid, int sig);
typedef struct DIR DIR;
struct tw_dirent { uint64_t d_ino; int64_t d_off; unsigned short d_reclen; unsigned char d_type; char d_name[256]; };
DIR *opendir(const char *name);
struct tw_dirent *readdir(DIR *d);
int closedir(DIR *d);
int fork(void);
int execv(const char *path, char *const argv[]);
int prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5);
int waitpid(int pid, int *status, int options);
int setpgid(int pid, int pgid);
int mkdir(const char *path, unsigned int mode);
void _exit(int status);
unsigned long crc32(unsigned long crc, const char *buf, unsigned int len);
int compress(char *dest, unsigned long *destLen, const char *source, unsigned long sourceLen);
]]
local C = ffi.C

local E = {}
E.json = json

local STATE = os.getenv("TW_EDITOR_STATE")
E.STATE = STATE
local HERE = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$") or "."
E.HERE = HERE

local function readfile(p)
  local f = io.open(p, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end
E.readfile = readfile

local function writefile(p, s)
  local f = assert(io.open(p, "wb"))
  f:write(s)
  f:close()
end

function E.sleep(secs)
  local us = math.floor(secs * 1e6)
  while us > 0 do
    local step = math.min(us, 500000)
    C.usleep(step)
    us = us - step
  end
end

-- The Fusion support folder, as the program names it.
function E.fusion_dir()
  local d = os.getenv("TW_RESOLVE_FUSION_DIR")
  if d and d:sub(1, 1) == "/" then return d end
  return (os.getenv("HOME") or "") .. "/.local/share/DaVinciResolve/Fusion"
end

function E.userdata(path)
  if path:sub(1, 9) == "UserData:" then
    local rest = path:sub(10):gsub("^[/\\]", "")
    return E.fusion_dir() .. "/" .. rest
  end
  return path
end

---------------------------------------------------------------------------------------------
-- State

local cache_text, cache
local function normalize(st)
  local changed = false
  st.next_id = st.next_id or 1
  local function id(prefix, t)
    if not t.id then
      t.id = prefix .. st.next_id
      st.next_id = st.next_id + 1
      changed = true
    end
  end
  local function folder(f)
    id("f", f)
    f.clips = f.clips or json.array()
    f.folders = f.folders or json.array()
    for _, c in ipairs(f.clips) do id("m", c); c.props = c.props or {} end
    for _, s in ipairs(f.folders) do folder(s) end
  end
  for _, p in ipairs(st.projects or {}) do
    p.media_pool = p.media_pool or { root = { name = "Master" } }
    folder(p.media_pool.root)
    for _, tl in ipairs(p.timelines or {}) do
      id("t", tl)
      tl.uid = tl.uid or tl.id
      tl.tracks = tl.tracks or {}
      for _, kind in ipairs({ "video", "audio", "subtitle" }) do
        tl.tracks[kind] = tl.tracks[kind] or json.array()
        for _, tr in ipairs(tl.tracks[kind]) do
          tr.items = tr.items or json.array()
          for _, it in ipairs(tr.items) do id("i", it) end
        end
      end
    end
  end
  return changed
end

local function locked(fn)
  assert(STATE, "TW_EDITOR_STATE is not set")
  local fd = C.open(STATE .. ".lock", 0x42, 420)
  C.flock(fd, 2)
  local text = readfile(STATE) or "{}"
  local st
  if text == cache_text then st = cache else st = json.decode(text) end
  local ok, res, changed = pcall(function()
    local n = normalize(st)
    local r, c = fn(st)
    return r, c or n
  end)
  if ok and changed then
    text = json.encode(st)
    writefile(STATE .. ".tmp", text)
    os.rename(STATE .. ".tmp", STATE)
  end
  if ok then cache_text, cache = text, st else cache_text, cache = nil, nil end
  C.flock(fd, 8)
  C.close(fd)
  if not ok then error(res, 0) end
  return res
end
E.locked = locked

local function note_call(name)
  local f = io.open(STATE .. ".calls", "a")
  if f then f:write(name, "\n"); f:close() end
end

-- Defines an API method: scenario hooks, then the body under the state lock.
local function api(class, name, body)
  class[name] = function(self, ...)
    note_call(name)
    local sc = locked(function(st) return st.scenario or {} end)
    if sc.hang and sc.hang[name] then E.sleep(tonumber(sc.hang[name]) or 0) end
    if sc.fail and sc.fail[name] then return false end
    local args, n = { ... }, select("#", ...)
    return locked(function(st) return body(self, st, unpack(args, 1, n)) end)
  end
end

local function list(t)
  t = t or {}
  t.__flags = 0
  return t
end

local function deepcopy(v)
  if type(v) ~= "table" then return v end
  local out = {}
  for k, x in pairs(v) do out[k] = deepcopy(x) end
  return setmetatable(out, getmetatable(v))
end

local function num(v)
  local s = tostring(v or ""):match("%-?[%d%.]+")
  return s and tonumber(s)
end

local function project_of(st, name)
  for _, p in ipairs(st.projects or {}) do
    if p.name == name then return p end
  end
  return nil
end

local function current_project(st)
  return project_of(st, st.current_project)
end

local function timeline_of(st, uid)
  for _, p in ipairs(st.projects or {}) do
    for _, tl in ipairs(p.timelines or {}) do
      if tl.uid == uid then return tl, p end
    end
  end
  return nil
end

local function item_of(st, id)
  for _, p in ipairs(st.projects or {}) do
    for _, tl in ipairs(p.timelines or {}) do
      for kind, tracks in pairs(tl.tracks) do
        for ti, tr in ipairs(tracks) do
          for ii, it in ipairs(tr.items) do
            if it.id == id then return it, tr, tl, ii, kind, ti end
          end
        end
      end
    end
  end
  error("stand-in: no timeline item " .. tostring(id), 0)
end

local function walk_folders(f, fn, parent)
  if fn(f, parent) then return true end
  for _, s in ipairs(f.folders) do
    if walk_folders(s, fn, f) then return true end
  end
end

local function folder_of(st, id)
  local found, proj
  for _, p in ipairs(st.projects or {}) do
    walk_folders(p.media_pool.root, function(f)
      if f.id == id then found, proj = f, p; return true end
    end)
    if found then break end
  end
  if not found then error("stand-in: no folder " .. tostring(id), 0) end
  return found, proj
end

local function clip_of(st, id)
  local found
  for _, p in ipairs(st.projects or {}) do
    walk_folders(p.media_pool.root, function(f)
      for _, c in ipairs(f.clips) do
        if c.id == id then found = c; return true end
      end
    end)
    if found then break end
  end
  if not found then error("stand-in: no media-pool item " .. tostring(id), 0) end
  return found
end

local function fps_of(tl, p)
  local f = num((tl.settings or {}).timelineFrameRate) or num((p.settings or {}).timelineFrameRate)
  if f and f > 0 then return f end
  return 24
end

local function timecode(frame, fps)
  local r = math.floor(fps + 0.5)
  local f = math.max(0, math.floor(frame))
  return string.format("%02d:%02d:%02d:%02d", math.floor(f / (r * 3600)), math.floor(f / (r * 60)) % 60,
    math.floor(f / r) % 60, f % r)
end

local function sorted_items(tr)
  local out = {}
  for i, it in ipairs(tr.items) do out[i] = it end
  table.sort(out, function(a, b) return a.start < b.start end)
  return out
end

---------------------------------------------------------------------------------------------
-- Classes

local function class() local c = {}; c.__index = c; return c end
local Resolve, PM, Project, Timeline, Item, MediaPool, Folder, Clip, Comp, Fusion =
  class(), class(), class(), class(), class(), class(), class(), class(), class(), class()

local function new(cls, fields) return setmetatable(fields, cls) end
local function item_obj(id) return new(Item, { _id = id }) end
local function clip_obj(id) return new(Clip, { _id = id }) end
local function folder_obj(id) return new(Folder, { _id = id }) end
local function tl_obj(uid) return new(Timeline, { _uid = uid }) end

-- The editor itself is alive while its main process runs.
function E.editor_pid()
  local pid = tonumber(readfile(STATE .. ".pid") or "")
  if not pid then return nil end
  local comm = readfile("/proc/" .. pid .. "/comm")
  if comm and comm:gsub("%s+$", "") == "resolve" then return pid end
  return nil
end

api(Resolve, "GetProjectManager", function(self, st)
  if (st.scenario or {}).dead then return nil end
  return new(PM, {})
end)
api(Resolve, "GetVersionString", function(self, st) return st.version or "19.1.3" end)
api(Resolve, "GetProductName", function(self, st) return st.product or "DaVinci Resolve Studio" end)
api(Resolve, "GetCurrentPage", function(self, st) return st.page or "edit" end)
api(Resolve, "OpenPage", function(self, st, page) st.page = page; return true, true end)
function Resolve:Fusion() return E.fusion() end

api(PM, "GetCurrentProject", function(self, st)
  local p = current_project(st)
  return p and new(Project, { _name = p.name }) or nil
end)
api(PM, "SaveProject", function(self, st) st.saves = (st.saves or 0) + 1; return true, true end)

local function proj(self, st) return project_of(st, self._name) or error("stand-in: project gone", 0) end
api(Project, "GetName", function(self, st) return proj(self, st).name end)
api(Project, "GetCurrentTimeline", function(self, st)
  local p = proj(self, st)
  if not p.current_timeline then return nil end
  return timeline_of(st, p.current_timeline) and tl_obj(p.current_timeline) or nil
end)
api(Project, "GetSetting", function(self, st, key) return (proj(self, st).settings or {})[key] end)
api(Project, "GetMediaPool", function(self, st) return new(MediaPool, { _project = self._name }) end)

-- A 1x1 PNG, the still the stand-in exports.
local function png()
  local function be32(n) return string.char(math.floor(n / 16777216) % 256, math.floor(n / 65536) % 256,
    math.floor(n / 256) % 256, n % 256) end
  local z = ffi.load("z")
  local function chunk(kind, data)
    local body = kind .. data
    return be32(#data) .. body .. be32(tonumber(z.crc32(0, body, #body)))
  end
  local raw = "\0\255\255\255\255"
  local len = ffi.new("unsigned long[1]", 64)
  local buf = ffi.new("char[64]")
  z.compress(buf, len, raw, #raw)
  return "\137PNG\r\n\26\n" .. chunk("IHDR", be32(1) .. be32(1) .. "\8\6\0\0\0")
    .. chunk("IDAT", ffi.string(buf, len[0])) .. chunk("IEND", "")
end

-- The program `name` in the folders of PATH.
function E.find_program(name)
  for dir in (os.getenv("PATH") or "/usr/bin:/bin"):gmatch("[^:]+") do
    local p = dir .. "/" .. name
    local f = io.open(p, "rb")
    if f then f:close(); return p end
  end
  return nil
end

-- The frame under the playhead as ffmpeg arguments: the picture of the top video clip there, else
-- an empty picture of the timeline's size.
local function still_source(st, p)
  local tl = p.current_timeline and timeline_of(st, p.current_timeline)
  if not tl then return nil end
  local at = tl.playhead or tl.start or 0
  local fps = fps_of(tl, p)
  local trs = tl.tracks.video or {}
  for i = #trs, 1, -1 do
    for _, it in ipairs(trs[i].items) do
      if at >= it.start and at < it.start + it.duration and it.mp then
        local ok, c = pcall(clip_of, st, it.mp)
        local file = ok and c.props["File Path"]
        local f = file and io.open(file, "rb")
        if f then
          f:close()
          local cfps = num(c.props.FPS) or fps
          local secs = (it.source_start or 0) / cfps + (at - it.start) / fps
          return { "-ss", string.format("%.3f", secs), "-i", file }
        end
      end
    end
  end
  local set = tl.settings or {}
  local w = num(set.timelineResolutionWidth) or 1920
  local h = num(set.timelineResolutionHeight) or 1080
  return { "-f", "lavfi", "-i", string.format("color=c=0x20242c:s=%dx%d", w, h) }
end

-- Exports the frame under the playhead, in the format of the file's extension, through ffmpeg;
-- without ffmpeg a 1x1 PNG stands in.
api(Project, "ExportCurrentFrameAsStill", function(self, st, path)
  local ext = tostring(path):match("%.([%w]+)$")
  ext = ext and ext:lower()
  if ext ~= "png" and ext ~= "jpg" and ext ~= "jpeg" then return false end
  local ffmpeg = E.find_program("ffmpeg")
  local src = ffmpeg and still_source(st, proj(self, st))
  local made = false
  if src then
    local argv = { ffmpeg, "-nostdin", "-v", "error", "-y" }
    for _, a in ipairs(src) do argv[#argv + 1] = a end
    for _, a in ipairs({ "-frames:v", "1", path }) do argv[#argv + 1] = a end
    made = E.run(argv)
  end
  if not made then
    local f = io.open(path, "wb")
    if not f then return false end
    f:write(png())
    f:close()
  end
  st.stills = st.stills or json.array()
  st.stills[#st.stills + 1] = path
  return true, true
end)

local function tlget(self, st)
  local tl, p = timeline_of(st, self._uid)
  if not tl then error("stand-in: timeline gone", 0) end
  return tl, p
end
local function tracks(tl, kind) return tl.tracks[kind] or json.array() end

api(Timeline, "GetName", function(self, st) return (tlget(self, st)).name end)
api(Timeline, "GetUniqueId", function(self, st) return (tlget(self, st)).uid end)
api(Timeline, "GetSetting", function(self, st, key)
  local tl, p = tlget(self, st)
  local v = (tl.settings or {})[key]
  if v == nil then v = (p.settings or {})[key] end
  return v
end)
api(Timeline, "GetStartFrame", function(self, st) return (tlget(self, st)).start or 0 end)
api(Timeline, "GetEndFrame", function(self, st)
  local tl = tlget(self, st)
  if tl["end"] then return tl["end"] end
  local e = tl.start or 0
  for _, trs in pairs(tl.tracks) do
    for _, tr in ipairs(trs) do
      for _, it in ipairs(tr.items) do e = math.max(e, it.start + it.duration) end
    end
  end
  return e
end)
api(Timeline, "GetCurrentTimecode", function(self, st)
  local tl, p = tlget(self, st)
  return timecode(tl.playhead or tl.start or 0, fps_of(tl, p))
end)
api(Timeline, "SetCurrentTimecode", function(self, st, tc)
  local tl, p = tlget(self, st)
  local h, m, s, f = tostring(tc):match("^(%d+):(%d+):(%d+)[:;](%d+)$")
  if not h then return false end
  local r = math.floor(fps_of(tl, p) + 0.5)
  tl.playhead = ((h * 60 + m) * 60 + s) * r + f
  return true, true
end)
api(Timeline, "GetTrackCount", function(self, st, kind) return #tracks(tlget(self, st), kind) end)
api(Timeline, "GetTrackName", function(self, st, kind, i)
  local tr = tracks(tlget(self, st), kind)[i]
  return tr and tr.name or ""
end)
api(Timeline, "SetTrackName", function(self, st, kind, i, name)
  local tr = tracks(tlget(self, st), kind)[i]
  if not tr then return false end
  tr.name = name
  return true, true
end)
api(Timeline, "AddTrack", function(self, st, kind)
  local tl = tlget(self, st)
  local trs = tl.tracks[kind]
  if not trs then return false end
  local label = ({ video = "Video", audio = "Audio", subtitle = "Subtitle" })[kind]
  trs[#trs + 1] = { name = label .. " " .. (#trs + 1), enabled = true, items = json.array() }
  return true, true
end)
api(Timeline, "GetIsTrackEnabled", function(self, st, kind, i)
  local tr = tracks(tlget(self, st), kind)[i]
  return tr ~= nil and tr.enabled ~= false
end)
api(Timeline, "GetItemListInTrack", function(self, st, kind, i)
  local tr = tracks(tlget(self, st), kind)[i]
  if not tr then return nil end
  local out = list()
  for k, it in ipairs(sorted_items(tr)) do out[k] = item_obj(it.id) end
  return out
end)
api(Timeline, "GetCurrentVideoItem", function(self, st)
  local tl = tlget(self, st)
  local at = tl.playhead or tl.start or 0
  local trs = tracks(tl, "video")
  for i = #trs, 1, -1 do
    for _, it in ipairs(trs[i].items) do
      if at >= it.start and at < it.start + it.duration then return item_obj(it.id) end
    end
  end
  return nil
end)
api(Timeline, "DeleteClips", function(self, st, items, ripple)
  local tl = tlget(self, st)
  local gone = {}
  for _, o in pairs(items or {}) do
    if type(o) == "table" and o._id then gone[o._id] = true end
  end
  for _, trs in pairs(tl.tracks) do
    for _, tr in ipairs(trs) do
      local keep = json.array()
      for _, it in ipairs(tr.items) do
        if not gone[it.id] then keep[#keep + 1] = it end
      end
      tr.items = keep
    end
  end
  st.deleted = (st.deleted or 0) + 1
  return true, true
end)

local function itm(self, st) return (item_of(st, self._id)) end
api(Item, "GetName", function(self, st) return itm(self, st).name end)
api(Item, "SetName", function(self, st, name) itm(self, st).name = name; return true, true end)
api(Item, "SetClipProperty", function(self, st, key, v)
  local it = itm(self, st)
  if key == "Clip Name" then it.name = v end
  it.props = it.props or {}
  it.props[key] = v
  return true, true
end)
api(Item, "GetStart", function(self, st) return itm(self, st).start end)
api(Item, "GetEnd", function(self, st) local it = itm(self, st); return it.start + it.duration end)
api(Item, "GetDuration", function(self, st) return itm(self, st).duration end)
api(Item, "GetSourceStartFrame", function(self, st) return itm(self, st).source_start or 0 end)
api(Item, "GetClipEnabled", function(self, st) return itm(self, st).enabled ~= false end)
api(Item, "SetClipColor", function(self, st, c) itm(self, st).color = c; return true, true end)
api(Item, "GetClipColor", function(self, st) return itm(self, st).color or "" end)
api(Item, "GetMediaPoolItem", function(self, st)
  local it = itm(self, st)
  return it.mp and clip_obj(it.mp) or nil
end)
api(Item, "GetFusionCompCount", function(self, st) return #(itm(self, st).comps or {}) end)
api(Item, "GetFusionCompByIndex", function(self, st, i)
  local it = itm(self, st)
  if not (it.comps or {})[i] then return nil end
  return new(Comp, { _item = self._id, _index = i })
end)
api(Item, "AddFusionComp", function(self, st)
  local it = itm(self, st)
  it.comps = it.comps or json.array()
  it.comps[#it.comps + 1] = E.media_comp()
  return new(Comp, { _item = self._id, _index = #it.comps }), true
end)

---------------------------------------------------------------------------------------------
-- Fusion setting text: a Lua table text with tool constructors, read as tables.

local function read_setting_text(text)
  local fn = (loadstring or load)("return " .. text)
  if not fn then return nil end
  local env = setmetatable({ ordered = function() return function(t) return t end end }, {
    __index = function(_, ctor) return function(t) t = t or {}; t.__ctor = ctor; return t end end })
  setfenv(fn, env)
  local ok, v = pcall(fn)
  if ok and type(v) == "table" then return v end
  return nil
end
E.read_setting_text = read_setting_text

local function value_text(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) == "table" then
    if v.__spline then return "nil" end
    local parts = {}
    for k, x in pairs(v) do
      if type(k) == "number" then parts[#parts + 1] = value_text(x)
      else parts[#parts + 1] = k .. " = " .. value_text(x) end
    end
    return "{ " .. table.concat(parts, ", ") .. " }"
  end
  return tostring(v)
end

-- The editor's output tool is written "Saver" in a composition text and answers "MediaOut".
local function regid_of(ctor) if ctor == "Saver" then return "MediaOut" end return ctor or "Tool" end
local function ctor_of(regid) if regid == "MediaOut" then return "Saver" end return regid or "Tool" end

local function comp_text(comp)
  local out = { "Composition {\n\tTools = ordered() {\n" }
  for _, t in ipairs(comp.tools) do
    out[#out + 1] = "\t\t" .. t.name .. " = " .. ctor_of(t.regid) .. " {\n\t\t\tInputs = {\n"
    local keys = {}
    for k in pairs(t.inputs or {}) do keys[#keys + 1] = k end
    table.sort(keys)
    for _, k in ipairs(keys) do
      local v = t.inputs[k]
      if type(v) == "table" and v.__conn then
        out[#out + 1] = "\t\t\t\t" .. k .. ' = Input {\n\t\t\t\t\tSourceOp = "' .. v.__conn .. '",\n\t\t\t\t\tSource = "Output",\n\t\t\t\t},\n'
      else
        out[#out + 1] = "\t\t\t\t" .. k .. " = Input { Value = " .. value_text(v) .. ", },\n"
      end
    end
    out[#out + 1] = "\t\t\t},\n"
    local dkeys = {}
    for k in pairs(t.data or {}) do dkeys[#dkeys + 1] = k end
    table.sort(dkeys)
    if #dkeys > 0 then
      local parts = {}
      for _, k in ipairs(dkeys) do parts[#parts + 1] = k .. " = " .. value_text(t.data[k]) end
      out[#out + 1] = "\t\t\tCustomData = { " .. table.concat(parts, ", ") .. " },\n"
    end
    out[#out + 1] = "\t\t},\n"
  end
  out[#out + 1] = "\t},\n}\n"
  return table.concat(out)
end
E.comp_text = comp_text

-- Tools of a setting or composition table, by name (sorted: a table text keeps no order). An
-- input given as SourceOp is a connection to that tool's output.
local function tools_from(setting)
  local out = json.array()
  local tools = setting and setting.Tools or {}
  local names = {}
  for name in pairs(tools) do names[#names + 1] = name end
  table.sort(names)
  for _, name in ipairs(names) do
    local def = tools[name]
    local inputs = {}
    for k, inp in pairs(def.Inputs or {}) do
      if type(inp) == "table" and inp.SourceOp ~= nil then inputs[k] = { __conn = inp.SourceOp }
      elseif type(inp) == "table" and inp.Value ~= nil then inputs[k] = inp.Value end
    end
    local data = {}
    for k, v in pairs(def.CustomData or {}) do data[k] = v end
    out[#out + 1] = { name = name, regid = regid_of(def.__ctor), inputs = inputs, data = data }
  end
  return out
end
E.tools_from = tools_from

-- A new composition of a clip: its media feeding the output.
local function media_comp()
  return { tools = json.array({
    { name = "MediaIn1", regid = "MediaIn", inputs = {}, data = {} },
    { name = "MediaOut1", regid = "MediaOut", inputs = { Input = { __conn = "MediaIn1" } }, data = {} },
  }) }
end
E.media_comp = media_comp

api(Item, "ImportFusionComp", function(self, st, path)
  local text = readfile(path)
  local c = text and read_setting_text(text)
  if not c then return nil end
  -- The imported composition becomes the clip's composition 1.
  local it = itm(self, st)
  it.comps = it.comps or json.array()
  it.comps[1] = { tools = tools_from(c) }
  st.imports = (st.imports or 0) + 1
  return new(Comp, { _item = self._id, _index = 1 }), true
end)
api(Item, "ExportFusionComp", function(self, st, path, i)
  local comp = (itm(self, st).comps or {})[i or 1]
  if not comp then return false end
  local f = io.open(path, "wb")
  if not f then return false end
  f:write(comp_text(comp))
  f:close()
  return true
end)

---------------------------------------------------------------------------------------------
-- Compositions, tools and inputs

local Tool, Input, Output = {}, class(), class()

local function comp_data(st, o)
  local it = item_of(st, o._item)
  return it.comps[o._index] or error("stand-in: composition gone", 0)
end
local function tool_data(st, t)
  for _, x in ipairs(comp_data(st, t._comp).tools) do
    if x.name == t._name then return x end
  end
  error("stand-in: tool gone: " .. tostring(t._name), 0)
end

local function tool_obj(comp, name) return setmetatable({ _comp = comp, _name = name }, Tool) end

-- The value of an input at a frame: animated inputs hold [frame, value] keys, linear between.
local function value_at(v, frame)
  if type(v) ~= "table" or not v.__spline then return v end
  local keys = v.__spline
  if #keys == 0 then return nil end
  frame = frame or 0
  table.sort(keys, function(a, b) return a[1] < b[1] end)
  if frame <= keys[1][1] then return keys[1][2] end
  for i = 2, #keys do
    local a, b = keys[i - 1], keys[i]
    if frame <= b[1] then
      if type(a[2]) ~= "number" or type(b[2]) ~= "number" then return a[2] end
      return a[2] + (b[2] - a[2]) * (frame - a[1]) / (b[1] - a[1])
    end
  end
  return keys[#keys][2]
end

api(Comp, "FindTool", function(self, st, name)
  for _, x in ipairs(comp_data(st, self).tools) do
    if x.name == name then return tool_obj(self, name) end
  end
  return nil
end)
api(Comp, "GetToolList", function(self, st, selected, regid)
  local out = list()
  for _, x in ipairs(comp_data(st, self).tools) do
    if not regid or x.regid == regid then out[#out + 1] = tool_obj(self, x.name) end
  end
  return out
end)
api(Comp, "Lock", function(self, st) local c = comp_data(st, self); c.locks = (c.locks or 0) + 1; return true, true end)
api(Comp, "Unlock", function(self, st) local c = comp_data(st, self); c.locks = math.max(0, (c.locks or 0) - 1); return true, true end)
api(Comp, "SetActiveTool", function(self, st, tool)
  comp_data(st, self).active = tool and tool._name or nil
  return true, true
end)
api(Comp, "AddTool", function(self, st, regid, x, y)
  local c = comp_data(st, self)
  local n = 1
  local names = {}
  for _, t in ipairs(c.tools) do names[t.name] = true end
  while names[regid .. n] do n = n + 1 end
  c.tools[#c.tools + 1] = { name = regid .. n, regid = regid, inputs = {}, data = {} }
  return tool_obj(self, regid .. n), true
end)
api(Comp, "Paste", function(self, st, setting)
  if type(setting) ~= "table" or type(setting.Tools) ~= "table" then return false end
  local c = comp_data(st, self)
  local names, renamed = {}, {}
  for _, t in ipairs(c.tools) do names[t.name] = true end
  local pasted = tools_from(setting)
  for _, t in ipairs(pasted) do
    local name, n = t.name, 1
    while names[name] do name = t.name .. "_" .. n; n = n + 1 end
    renamed[t.name], names[name], t.name = name, true, name
  end
  for _, t in ipairs(pasted) do
    for _, v in pairs(t.inputs) do
      if type(v) == "table" and v.__conn and renamed[v.__conn] then v.__conn = renamed[v.__conn] end
    end
    c.tools[#c.tools + 1] = t
  end
  st.pastes = (st.pastes or 0) + 1
  return true, true
end)
function Comp:Close() return true end

-- Runs a Lua text inside the composition, with `comp` and `BezierSpline` at hand.
function Comp:Execute(text)
  note_call("Execute")
  local fn, err = (loadstring or load)(text)
  if not fn then error(err, 0) end
  setfenv(fn, setmetatable({ comp = self, BezierSpline = function() return { __new_spline = true } end },
    { __index = _G }))
  return fn()
end

local ToolMethods = class()
api(ToolMethods, "GetAttrs", function(self, st)
  local t = tool_data(st, self)
  return { TOOLS_Name = t.name, TOOLS_RegID = t.regid }
end)
api(ToolMethods, "GetInput", function(self, st, id, frame) return value_at((tool_data(st, self).inputs or {})[id], frame) end)
api(ToolMethods, "SetInput", function(self, st, id, v, frame)
  local t = tool_data(st, self)
  local cur = t.inputs[id]
  if frame and type(cur) == "table" and cur.__spline then
    cur.__spline[#cur.__spline + 1] = json.array({ frame, v })
  else
    t.inputs[id] = v
  end
  return true, true
end)
api(ToolMethods, "GetData", function(self, st, k) return (tool_data(st, self).data or {})[k] end)
api(ToolMethods, "SetData", function(self, st, k, v)
  local t = tool_data(st, self)
  t.data = t.data or {}
  t.data[k] = v
  return true, true
end)
api(ToolMethods, "GetInputList", function(self, st)
  local out = list()
  local keys = {}
  for k in pairs(tool_data(st, self).inputs or {}) do keys[#keys + 1] = k end
  table.sort(keys)
  for i, k in ipairs(keys) do out[i] = new(Input, { _tool = self, _id = k }) end
  return out
end)
api(ToolMethods, "GetOutputList", function(self, st) return list({ new(Output, { _tool = self, _id = "Output" }) }) end)
api(ToolMethods, "Delete", function(self, st)
  local c = comp_data(st, self._comp)
  for i, x in ipairs(c.tools) do
    if x.name == self._name then table.remove(c.tools, i); break end
  end
  -- Inputs fed by the deleted tool are left unconnected.
  for _, x in ipairs(c.tools) do
    for k, v in pairs(x.inputs or {}) do
      if type(v) == "table" and v.__conn == self._name then x.inputs[k] = nil end
    end
  end
  return true, true
end)
Tool.__index = function(t, k)
  if ToolMethods[k] then return ToolMethods[k] end
  if type(k) == "string" and not k:match("^_") then return new(Input, { _tool = t, _id = k }) end
  return nil
end
-- tool.Input = BezierSpline({}) animates an input; tool.Input = value sets it.
Tool.__newindex = function(t, k, v)
  if type(v) == "table" and v.__new_spline then
    locked(function(st) tool_data(st, t).inputs[k] = { __spline = json.array() }; return nil, true end)
  elseif type(v) == "table" and getmetatable(v) == Output then
    locked(function(st) tool_data(st, t).inputs[k] = { __conn = v._tool._name }; return nil, true end)
  else
    t:SetInput(k, v)
  end
end

-- input[frame] = value sets a key of an animated input.
Input.__newindex = function(inp, frame, v) inp._tool:SetInput(inp._id, v, frame) end
local InputMethods = {}
Input.__index = function(inp, k)
  if InputMethods[k] then return InputMethods[k] end
  if type(k) == "number" then return inp._tool:GetInput(inp._id, k) end
  return nil
end
api(InputMethods, "GetAttrs", function(self, st)
  local raw = (tool_data(st, self._tool).inputs or {})[self._id]
  if type(raw) == "table" and raw.__conn then return { INPS_ID = self._id, INPS_DataType = "Image" } end
  local v = value_at(raw)
  return { INPS_ID = self._id, INPS_DataType = type(v) == "string" and "Text" or "Number" }
end)
api(InputMethods, "GetConnectedOutput", function(self, st)
  local v = (tool_data(st, self._tool).inputs or {})[self._id]
  if type(v) == "table" and v.__conn then
    return new(Output, { _tool = tool_obj(self._tool._comp, v.__conn), _id = "Output" })
  end
  return nil
end)
api(InputMethods, "ConnectTo", function(self, st, out)
  tool_data(st, self._tool).inputs[self._id] = out and { __conn = out._tool._name } or nil
  return true, true
end)
function Output:GetTool() return self._tool end

---------------------------------------------------------------------------------------------
-- Media pool

local function mp_project(self, st) return project_of(st, self._project) or error("stand-in: project gone", 0) end

api(MediaPool, "GetRootFolder", function(self, st) return folder_obj(mp_project(self, st).media_pool.root.id) end)
api(MediaPool, "AddSubFolder", function(self, st, parent, name)
  local f = folder_of(st, parent._id)
  local sub = { id = "f" .. st.next_id, name = name, clips = json.array(), folders = json.array() }
  st.next_id = st.next_id + 1
  f.folders[#f.folders + 1] = sub
  return folder_obj(sub.id), true
end)
api(MediaPool, "GetCurrentFolder", function(self, st)
  local p = mp_project(self, st)
  return folder_obj(p.media_pool.current or p.media_pool.root.id)
end)
api(MediaPool, "SetCurrentFolder", function(self, st, f)
  if type(f) ~= "table" or not f._id then return false end
  mp_project(self, st).media_pool.current = f._id
  return true, true
end)

local function media_info(st, path)
  local m = (st.media or {})[path] or {}
  return m
end

api(MediaPool, "ImportMedia", function(self, st, paths)
  local p = mp_project(self, st)
  local cur = folder_of(st, p.media_pool.current or p.media_pool.root.id)
  local known = {}
  walk_folders(p.media_pool.root, function(f)
    for _, c in ipairs(f.clips) do known[c.props["File Path"] or ""] = true end
  end)
  local out = list()
  for _, path in ipairs(paths or {}) do
    local f = io.open(path, "rb")
    if f and not known[path] then
      f:close()
      local m = media_info(st, path)
      local c = { id = "m" .. st.next_id, name = path:match("[^/]*$"), kind = "media",
        frames = m.frames or 1000000, props = { ["File Path"] = path, ["FPS"] = m.fps and tostring(m.fps) or nil } }
      st.next_id = st.next_id + 1
      cur.clips[#cur.clips + 1] = c
      known[path] = true
      out[#out + 1] = clip_obj(c.id)
    elseif f then
      f:close()
    end
  end
  return out, true
end)

-- endFrame is the last source frame placed; the item's length is converted to timeline frames.
api(MediaPool, "AppendToTimeline", function(self, st, infos)
  local p = mp_project(self, st)
  local tl = timeline_of(st, p.current_timeline)
  if not tl then return list() end
  local fps = fps_of(tl, p)
  local out = list()
  for _, info in ipairs(infos or {}) do
    local mpi = type(info) == "table" and info.mediaPoolItem
    local ok, c = pcall(clip_of, st, mpi and mpi._id)
    local trs = tl.tracks[(info.mediaType == 2) and "audio" or "video"]
    local tr = trs[tonumber(info.trackIndex) or 1]
    local s, e = tonumber(info.startFrame) or 0, tonumber(info.endFrame)
    if ok and tr and e and e >= s then
      local cfps = num(c.props.FPS) or fps
      local it = { id = "i" .. st.next_id, name = c.name, mp = c.id, source_start = s,
        start = tonumber(info.recordFrame) or tl.start or 0,
        duration = math.max(1, math.floor((e - s + 1) * fps / cfps + 0.5)), enabled = true }
      st.next_id = st.next_id + 1
      if c.comp then it.comps = json.array({ deepcopy(c.comp) }) end
      tr.items[#tr.items + 1] = it
      out[#out + 1] = item_obj(it.id)
    end
  end
  return out, true
end)

-- A .drb of the stand-in is JSON: {"name": folder name, "clips": [media-pool items]}.
api(MediaPool, "ImportFolderFromFile", function(self, st, path)
  local text = readfile(path)
  local ok, d = pcall(json.decode, text or "")
  if not ok or type(d) ~= "table" or not d.name then return false end
  local p = mp_project(self, st)
  local cur = folder_of(st, p.media_pool.current or p.media_pool.root.id)
  local f = { id = "f" .. st.next_id, name = d.name, clips = json.array(), folders = json.array() }
  st.next_id = st.next_id + 1
  for _, c in ipairs(d.clips or {}) do
    c.id = "m" .. st.next_id
    st.next_id = st.next_id + 1
    c.props = c.props or {}
    f.clips[#f.clips + 1] = c
  end
  cur.folders[#cur.folders + 1] = f
  return true, true
end)

api(Folder, "GetName", function(self, st) return (folder_of(st, self._id)).name end)
api(Folder, "GetSubFolderList", function(self, st)
  local out = list()
  for i, s in ipairs((folder_of(st, self._id)).folders) do out[i] = folder_obj(s.id) end
  return out
end)
api(Folder, "GetClipList", function(self, st)
  local out = list()
  for i, c in ipairs((folder_of(st, self._id)).clips) do out[i] = clip_obj(c.id) end
  return out
end)

api(Clip, "GetName", function(self, st) return clip_of(st, self._id).name end)
api(Clip, "GetClipProperty", function(self, st, key)
  local c = clip_of(st, self._id)
  if key == nil then return c.props end
  if key == "Type" then return c.props.Type or (c.kind == "title" and "Fusion Title" or "Video") end
  return c.props[key]
end)

---------------------------------------------------------------------------------------------
-- Fusion host object, the script runner's link to a running editor, bmd helpers

local FontManager = class()
api(FontManager, "AddFont", function(self, st, path)
  st.fonts_added = st.fonts_added or json.array()
  st.fonts_added[#st.fonts_added + 1] = path
  return true, true
end)

api(Fusion, "LoadComp", function(self, st, path, quiet, hidden)
  if not readfile(path) then return nil end
  st.loaded_comps = st.loaded_comps or json.array()
  st.loaded_comps[#st.loaded_comps + 1] = path
  return new(Comp, {}), true
end)

-- RunScript: the editor's main process starts the script in a script host of its own.
function Fusion:DoAction(name, args)
  note_call("DoAction")
  if name ~= "RunScript" or type(args) ~= "table" or not args.filename then return false end
  local inbox = STATE .. ".inbox"
  local n = tostring(os.time()) .. "-" .. tostring(C.getpid()) .. "-" .. tostring(math.random(1, 1e9))
  local f = io.open(inbox .. "/" .. n .. ".tmp", "wb")
  if not f then return false end
  f:write(E.userdata(args.filename))
  f:close()
  os.rename(inbox .. "/" .. n .. ".tmp", inbox .. "/" .. n .. ".req")
  return true
end

function E.fusion()
  local fu = new(Fusion, {})
  fu.FontManager = new(FontManager, {})
  return fu
end

function E.resolve() return new(Resolve, {}) end

-- Entries of a folder that match a file pattern ("dir/*.comp"): {Name, Size, IsDir}.
function E.readdir(pattern)
  local dir, glob = pattern:match("^(.*)[/\\]([^/\\]*)$")
  if not dir then dir, glob = ".", pattern end
  local lp = "^" .. glob:gsub("[%^%$%(%)%%%.%[%]%+%-]", "%%%0"):gsub("%*", ".*"):gsub("%?", ".") .. "$"
  local d = C.opendir(dir)
  local out = list()
  if d == nil then return out end
  while true do
    local e = C.readdir(d)
    if e == nil then break end
    local name = ffi.string(e.d_name)
    if name ~= "." and name ~= ".." and name:match(lp) then
      local f = io.open(dir .. "/" .. name, "rb")
      local size = f and f:seek("end") or 0
      if f then f:close() end
      out[#out + 1] = { Name = name, Size = size, IsDir = e.d_type == 4 }
    end
  end
  C.closedir(d)
  table.sort(out, function(a, b) return a.Name < b.Name end)
  return out
end

function E.bmd(inside)
  return {
    wait = function(s) E.sleep(tonumber(s) or 0) end,
    readdir = E.readdir,
    readfile = function(path)
      local text = readfile(E.userdata(path))
      return text and read_setting_text(text)
    end,
    -- Outside the editor: the running editor's Fusion object, none when it is not running.
    scriptapp = function(app, host)
      if app ~= "Fusion" and app ~= "Resolve" then return nil end
      if host and host ~= "localhost" and host ~= "127.0.0.1" then return nil end
      if not E.editor_pid() then return nil end
      if app == "Resolve" then return E.resolve() end
      return E.fusion()
    end,
  }
end

-- Starts `argv` as a child that gets the signal `sig` (default SIGKILL) when this process ends.
function E.spawn(argv, sig)
  local pid = C.fork()
  if pid == 0 then
    C.prctl(1, sig or 9, 0, 0, 0) -- PR_SET_PDEATHSIG
    local cargv = ffi.new("char *[?]", #argv + 1)
    local keep = {}
    for i, a in ipairs(argv) do
      keep[i] = ffi.new("char[?]", #a + 1, a)
      cargv[i - 1] = keep[i]
    end
    cargv[#argv] = nil
    C.execv(argv[1], cargv)
    C._exit(127)
  end
  return pid
end

-- Runs `argv` and waits for it; whether it exited with status 0.
function E.run(argv)
  local pid = E.spawn(argv)
  if pid < 0 then return false end
  local status = ffi.new("int[1]")
  while C.waitpid(pid, status, 0) < 0 do
    if ffi.errno() ~= 4 then return false end  -- EINTR: wait again
  end
  return status[0] == 0
end

function E.reap()
  local st = ffi.new("int[1]")
  while C.waitpid(-1, st, 1) > 0 do end
end

E.getpid = function() return C.getpid() end
E.mkdir = function(p) return C.mkdir(p, 493) end
E.kill = function(pid, sig) return C.kill(pid, sig) end

return E
