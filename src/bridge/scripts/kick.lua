-- kick.lua: Tarnwick Corvel's wake-up call for its editor bridge.
-- Run from outside the editor through fuscript when the editor is open but the bridge is not; it asks the editor to start the autostart script inside itself.
local fu = bmd.scriptapp("Fusion", "localhost")
if fu then
  fu:DoAction("RunScript", { filename = "UserData:Tarnwick/autostart.lua" })
  print("TW_KICK_OK")
end
