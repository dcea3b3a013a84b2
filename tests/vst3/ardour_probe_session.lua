-- Drives a headless Ardour session with the probe build of the plug-in: after each change to the
-- tracks it waits for the probe's file (VANTOREL_PROBE_FILE) to show what the host should have
-- announced, and prints "result: STEP matched" (or "differs") with the probe's last line. The session folder comes from VANTOREL_SESSION_DIR.
local dir = os.getenv("VANTOREL_SESSION_DIR")
local probe = os.getenv("VANTOREL_PROBE_FILE")
assert(dir and probe, "VANTOREL_SESSION_DIR and VANTOREL_PROBE_FILE must be set")

local function last_line()
    local f = io.open(probe, "r")
    if not f then return "" end
    local last = ""
    for line in f:lines() do last = line end
    f:close()
    return last
end

-- Waits until the line equals want, for at most 10 s.
local function settle(step, want)
    local seen = last_line()
    for _ = 1, 200 do
        if seen == want then break end
        ARDOUR.LuaAPI.usleep(50000)
        seen = last_line()
    end
    print("result: " .. step .. " " .. (seen == want and "matched" or "differs") .. " " .. seen)
    if seen ~= want then print("result: wanted " .. want) end
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend")
assert(create_session(dir, "probe", 48000), "create_session failed")

local function add_track(name)
    local tracks = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true)
    local track = tracks:front()
    local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Vantorel", ARDOUR.PluginType.VST3, "")
    assert(not plugin:isnil(), "the plug-in was not found")
    assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not inserted")
    return track, plugin
end

-- The host's channel order for a track: namespace order 1, index 1 + its presentation order. A
-- track nobody coloured is announced as black.
local function entry(name, colour, t)
    return string.format("[%s|%s|%d]", name, colour, 100001 + t:presentation_info_ptr():order())
end

local track = add_track("Scope")
settle("inserted", "engines: " .. entry("Scope", "000000", track))

track:set_name("Scope Two")
settle("renamed", "engines: " .. entry("Scope Two", "000000", track))

track:presentation_info_ptr():set_color(0x336699ff)
local first = entry("Scope Two", "336699", track)
settle("coloured", "engines: " .. first)

local second = add_track("Second")
settle("second", "engines: " .. first .. " " .. entry("Second", "000000", second))

close_session()
print("result: done")
