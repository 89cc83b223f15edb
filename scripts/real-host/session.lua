-- Run by scripts/real-host.sh through Ardour's Lua session tool, with the plug-in
-- as a VST3 or, when RH_FORMAT is "vst2", a Linux VST2, in one of these modes (RH_MODE): "make" builds a session with a MIDI track playing our
-- instrument after the test phrase, sets the instrument's first parameter (and
-- Tuning and Unison, where it has them), renders and saves; "reload" opens that
-- session again, so that the instrument restores its saved state, reads the values
-- back and renders again; "gui" only builds
-- the session with the instrument alone on its track and saves it, for Ardour's GUI;
-- "first-hour" saves the session with the test phrase before the instrument, for
-- Ardour's GUI, where the phrase plays whenever the transport rolls; "preset"
-- builds a session as "make" does, writes the names of the factory presets Ardour lists
-- for the instrument (its program list) to presets.txt, chooses RH_PRESET among
-- them as Ardour's preset menu does and renders preset.wav; "host-values" saves the
-- session of "first-hour" for Ardour's GUI with a MIDI controller sender before the
-- phrase (controller.lua: CC 7 = 100 at 0.25 s, its defaults) and a second track
-- "Rec" whose input is the instrument track's output (heard nowhere), to record it;
-- "ride"
-- builds a session with a fader ride before the test phrase (ride.lua: CC 7 up to
-- 100 in 1,000 messages), renders ride.wav, writes the Volume Ardour reads after it
-- to ride.txt and saves, no editor ever made; "ride-reload" opens that session
-- again, the ride taken out of its file, writes the Volume Ardour reads and renders
-- reopened.wav; "learn" saves the session of "first-hour" for Ardour's GUI with a
-- MIDI controller sender before the phrase (controller.lua set to CC 21 = 100 at
-- 0.25 s);
-- "learn-reload" opens that session again once the GUI has learned CC 21 for Hammer
-- Hardness and saved it, renders learned.wav, sets the sender to CC 21 = 40 and
-- renders moved.wav, saves, and writes the Hardness Ardour reads after reopening and
-- after each render to learn.txt; "learn-again" opens that session once more and
-- writes the Hardness Ardour reads.
--
-- Ardour 7.3's own export leaves its heap damaged now and then (seen with its own
-- LV2 synth too, none of our libraries loaded): the tool may then die in a later
-- save or while the session closes. So the session is saved before the render, and
-- "real-host: step done" is printed once everything the step needs is on disk;
-- scripts/real-host.sh accepts a death after that line.
local dir = os.getenv ("RH_SESSION")
local out = os.getenv ("RH_OUT")
local mode = os.getenv ("RH_MODE")
local format = os.getenv ("RH_FORMAT") == "vst2" and ARDOUR.PluginType.LXVST or ARDOUR.PluginType.VST3
local rate = 48000
local seconds = 4
-- The values "make" sets, by the parameter's number (0) or by its name, where the
-- instrument has it (the fixture processor has no Tuning or Unison): the first
-- parameter, and two of the values a piano model brings, which the preset a new
-- instance starts on must not take back. Ardour sets a VST3 parameter in its own
-- unit, a VST2 one normalised (430 Hz of 400-480, 2 of 0-20).
local vst2 = format == ARDOUR.PluginType.LXVST
local settings = { { index = 0, value = 1.0 }, { name = "Tuning", value = vst2 and 0.375 or 430.0 },
	{ name = "Unison", value = vst2 and 0.1 or 2.0 } }

local function fail (text)
	print ("real-host: " .. text)
	os.exit (1)
end

-- The track's plug-in shown as `name`, or nil.
local function plugin_named (track, name)
	local i = 0
	while true do
		local p = track:nth_plugin (i)
		if p:isnil () then return nil end
		if p:display_name () == name then return p end
		i = i + 1
	end
end

local function instrument_of (track)
	return plugin_named (track, "Ostinel")
end

-- The number of the instrument's input parameter named `name`, or nil.
local function control_named (instrument, name)
	local plugin = instrument:to_insert ():plugin (0)
	for j = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (j) and plugin:parameter_is_input (j) and plugin:parameter_label (j) == name then
			return j
		end
	end
	return nil
end

-- The settings the instrument has, each with its parameter's number.
local function settings_of (instrument)
	local found = {}
	for _, s in ipairs (settings) do
		local index = s.index or control_named (instrument, s.name)
		if index then found[#found + 1] = { index = index, value = s.value, label = s.name or ("parameter " .. index) } end
	end
	return found
end

local function render (session, name)
	local e = session:simple_export ()
	e:set_range (0, seconds * rate)
	e:set_folder (out)
	e:set_name (name)
	-- the float WAV preset scripts/real-host.sh writes
	if not e:set_preset ("5e0f3f4a-6b7c-4d2e-9a1b-0c8d7e6f5a41") then fail ("no WAV export preset") end
	if not e:check_outputs () then fail ("the master bus has no outputs to export") end
	if not e:run_export () then fail ("export failed") end
end

AudioEngine:set_backend ("None (Dummy)", "", "")
local session
-- Writes the value Ardour reads for the instrument's control `name` (a VST3 one in
-- its unit, a VST2 one normalised) to `file` in the out folder as a line "key value".
local function write_value (instrument, name, file, key, when)
	local index = control_named (instrument, name)
	if not index then fail ("the instrument has no " .. name) end
	local value = ARDOUR.LuaAPI.get_processor_param (instrument, index)
	print (string.format ("real-host: Ardour reads %s %.4f %s", name, value, when))
	local f = io.open (out .. "/" .. file, "a")
	f:write (string.format ("%s %.6f\n", key, value))
	f:close ()
end
local function write_volume (instrument, key, when)
	write_value (instrument, "Volume", "ride.txt", key, when)
end

if mode == "make" or mode == "gui" or mode == "first-hour" or mode == "preset" or mode == "host-values"
	or mode == "ride" or mode == "learn" then
	session = create_session (dir, "take", rate)
	if not session then fail ("could not create the session in " .. dir) end
	local info = ARDOUR.LuaAPI.new_plugin_info ("Ostinel", format)
	if info:isnil () then fail ("Ardour does not know the instrument (scan failed?)") end
	local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "Piano",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tracks:size () ~= 1 then fail ("no MIDI track") end
	local track = tracks:front ()
	if mode ~= "gui" then
		local phrase = ARDOUR.LuaAPI.new_luaproc (session, "Norvak Test Phrase")
		if phrase:isnil () then fail ("the test phrase script is not installed") end
		track:add_processor_by_index (phrase, 0, nil, true)
	end
	if mode == "ride" then
		local ride = ARDOUR.LuaAPI.new_luaproc (session, "Norvak Test Ride")
		if ride:isnil () then fail ("the ride script is not installed") end
		track:add_processor_by_index (ride, 0, nil, true)
		-- The chord at the ride's Volume (+7 dB) peaks above full scale, which sox
		-- clips when it reads the float render: the track's fader takes 20 dB off.
		track:gain_control ():set_value (ARDOUR.DSP.dB_to_coefficient (-20), PBD.GroupControlDisposition.NoGroup)
	end
	if mode == "learn" then
		local sender = ARDOUR.LuaAPI.new_luaproc (session, "Norvak Test Controller")
		if sender:isnil () then fail ("the controller sender script is not installed") end
		track:add_processor_by_index (sender, 0, nil, true)
		if not ARDOUR.LuaAPI.set_processor_param (sender, 0, 21) then fail ("could not set the sender's controller") end
	end
	if mode == "host-values" then
		local sender = ARDOUR.LuaAPI.new_luaproc (session, "Norvak Test Controller")
		if sender:isnil () then fail ("the controller sender script is not installed") end
		track:add_processor_by_index (sender, 0, nil, true)
		-- What the instrument track plays, recorded by a track of its own (heard nowhere).
		local recs = session:new_audio_track (2, 2, nil, 1, "Rec", ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, false)
		if recs:size () ~= 1 then fail ("no recording track") end
		local rec = recs:front ()
		rec:input ():disconnect_all (nil)
		rec:output ():disconnect_all (nil)
		for c = 0, 1 do
			if rec:input ():audio (c):connect (track:output ():audio (c):name ()) ~= 0 then
				fail ("could not connect the recording track")
			end
		end
	end
	local instrument = instrument_of (track)
	if not instrument then fail ("the instrument did not load") end
	if mode == "first-hour" or mode == "host-values" then
		-- the names Ardour lists for the instrument's automation lanes
		local plugin = instrument:to_insert ():plugin (0)
		local names = io.open (out .. "/parameters.txt", "w")
		for j = 0, plugin:parameter_count () - 1 do
			if plugin:parameter_is_control (j) and plugin:parameter_is_input (j) then
				names:write (plugin:parameter_label (j) .. "\n")
			end
		end
		names:close ()
	end
	if mode == "gui" or mode == "first-hour" or mode == "host-values" or mode == "learn" then
		if session:save_state ("", false, false, false, false, false) ~= 0 then fail ("could not save the session") end
		print ("real-host: step done")
		close_session ()
		return
	end
	if mode == "preset" then
		-- Ardour names a factory preset by its place in the program list.
		local plugin = instrument:to_insert ():plugin (0)
		local names = io.open (out .. "/presets.txt", "w")
		local chosen = nil
		for j = 0, 999 do
			local record = plugin:preset_by_uri (string.format ("VST3-P:%s:%04d", plugin:unique_id (), j))
			if record == nil or record.label == "" then break end
			names:write (record.label .. "\n")
			if record.label == os.getenv ("RH_PRESET") then chosen = record end
		end
		names:close ()
		if not chosen then fail ("Ardour lists no factory preset named " .. os.getenv ("RH_PRESET")) end
		if not plugin:load_preset (chosen) then fail ("Ardour could not load the preset " .. chosen.label) end
		print ("real-host: preset chosen: " .. plugin:last_preset ().label)
		render (session, "preset")
		print ("real-host: step done")
		close_session ()
		return
	end
	if mode == "ride" then
		-- The ride plays while the transport rolls, in the render: the session is
		-- saved after it.
		render (session, "ride")
		write_volume (instrument, "take", "after the ride")
		if session:save_state ("", false, false, false, false, false) ~= 0 then fail ("could not save the session") end
		print ("real-host: step done")
		close_session ()
		return
	end
	for _, s in ipairs (settings_of (instrument)) do
		if not ARDOUR.LuaAPI.set_processor_param (instrument, s.index, s.value) then fail ("could not set " .. s.label) end
	end
	if session:save_state ("", false, false, false, false, false) ~= 0 then fail ("could not save the session") end
	render (session, "first")
else
	session = load_session (dir, "take")
	if not session then fail ("could not open the saved session") end
	local track = session:route_by_name ("Piano")
	if track:isnil () then fail ("the saved session has no track 'Piano'") end
	local instrument = instrument_of (track)
	if not instrument then fail ("the instrument did not come back with the session") end
	if mode == "learn-reload" then
		local sender = plugin_named (track, "Norvak Test Controller")
		if not sender then fail ("the saved session has no learn sender") end
		local hardness = function (key, when) write_value (instrument, "Hammer Hardness", "learn.txt", key, when) end
		hardness ("reopened", "after reopening")
		render (session, "learned")
		hardness ("rendered", "after a render with CC 21 = 100")
		if not ARDOUR.LuaAPI.set_processor_param (sender, 1, 40) then fail ("could not set the sender's value") end
		render (session, "moved")
		hardness ("moved", "after a render with CC 21 = 40")
		if session:save_state ("", false, false, false, false, false) ~= 0 then fail ("could not save the session") end
		print ("real-host: step done")
		close_session ()
		return
	end
	if mode == "learn-again" then
		write_value (instrument, "Hammer Hardness", "learn.txt", "again", "after reopening the session saved after CC 21 = 40")
		print ("real-host: step done")
		close_session ()
		return
	end
	if mode == "ride-reload" then
		if plugin_named (track, "Norvak Test Ride") then fail ("the ride is still in the session") end
		write_volume (instrument, "reopened", "after reopening")
		render (session, "reopened")
		write_volume (instrument, "rendered", "after the reopened render")
		print ("real-host: step done")
		close_session ()
		return
	end
	for _, s in ipairs (settings_of (instrument)) do
		local restored = ARDOUR.LuaAPI.get_processor_param (instrument, s.index)
		print (string.format ("real-host: %s after reload %.4f (set %.4f)", s.label, restored, s.value))
		if math.abs (restored - s.value) > 1e-3 * math.max (1, math.abs (s.value)) then fail ("the instrument did not restore " .. s.label) end
	end
	render (session, "second")
end
print ("real-host: step done")
close_session ()
