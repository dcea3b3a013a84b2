-- Drives a headless Ardour session with the plug-in, in one of two phases (VANTOREL_SESSION_PHASE):
-- "create": a stereo track fed by the dummy backend's sine inputs, the plug-in inserted (whether it
-- is active printed), the transport rolled, the input and pre-fader peaks printed, the session
-- saved; "reload": the saved session loaded and saved again as the snapshot "reloaded". Each phase
-- needs its own process: the host cannot restart its engine for a second session. The session
-- folder comes from VANTOREL_SESSION_DIR. Every result line starts with "result:" for the caller
-- to check.
local dir = os.getenv("VANTOREL_SESSION_DIR")
local phase = os.getenv("VANTOREL_SESSION_PHASE")
assert(dir, "VANTOREL_SESSION_DIR is not set")

if phase == "reload" then
    assert(load_session(dir, "vantorel"), "load_session failed")
    local found = false
    for route in Session:get_tracks():iter() do
        local processor = route:nth_plugin(0)
        if not processor:isnil() and processor:display_name() == "Vantorel" then
            found = true
        end
    end
    print("result: reloaded", found)
    assert(Session:save_state("reloaded", false, false, false, false, false) == 0, "save failed")
    close_session()
    print("result: done")
    return
end
assert(phase == "create", "VANTOREL_SESSION_PHASE must be create or reload")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend")
backend:set_device_name("Sine Wave")

assert(create_session(dir, "vantorel", 48000), "create_session failed")
local tracks = Session:new_audio_track(2, 2, nil, 1, "Scope", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
-- Monitor the input: a rolling track would otherwise play its empty playlist.
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput,
                                     PBD.GroupControlDisposition.NoGroup)
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Vantorel", ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "the plug-in was not found")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not inserted")

-- The highest of several readings: on a busy machine the dummy backend can miss a cycle, and the
-- meter's falloff then shows a lower peak for a moment.
local function peaks(point)
    track:set_meter_point(point, false)
    ARDOUR.LuaAPI.usleep(200000)
    local meter = track:peak_meter()
    local left = -math.huge
    local right = -math.huge
    for _ = 1, 8 do
        ARDOUR.LuaAPI.usleep(50000)
        left = math.max(left, meter:meter_level(0, ARDOUR.MeterType.MeterPeak))
        right = math.max(right, meter:meter_level(1, ARDOUR.MeterType.MeterPeak))
    end
    return left, right
end

print("result: active", plugin:active())

Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
print("result: rolling", Session:transport_rolling())
print("result: input", peaks(ARDOUR.MeterPoint.MeterInput))
print("result: prefader", peaks(ARDOUR.MeterPoint.MeterPreFader))
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)

assert(Session:save_state("", false, false, false, false, false) == 0, "save failed")
close_session()
print("result: saved")
