-- Makes the session that the host's GUI opens: one track "Scope" with the plug-in, on the dummy
-- backend's default devices (a session saved on others makes the GUI ask about the change). The
-- session folder comes from VANTOREL_SESSION_DIR; the last line printed is "result: saved".
local dir = os.getenv("VANTOREL_SESSION_DIR")
assert(dir, "VANTOREL_SESSION_DIR is not set")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend")
assert(create_session(dir, "gui", 48000), "create_session failed")

local tracks = Session:new_audio_track(2, 2, nil, 1, "Scope", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Vantorel", ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "the plug-in was not found")
assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0,
       "the plug-in was not inserted")

assert(Session:save_state("", false, false, false, false, false) == 0, "save failed")
close_session()
print("result: saved")
