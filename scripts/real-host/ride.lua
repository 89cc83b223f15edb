ardour {
	["type"] = "dsp",
	name = "Norvak Test Ride",
	category = "Utility",
	license = "MIT",
	author = "Norvak",
	description = [[Rides MIDI controller 7 (channel volume) on channel 1 up from 0 to 100 in 1,000 messages while the transport rolls, one every 64 samples from 0.25 s to 1.58 s (16 in each of the 1,024-sample blocks Ardour's session tool runs), at 48 kHz, as a keyboard's volume fader pushed up before the chord of the test phrase would. MIDI arriving at its input passes through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local first = 12000
local spacing = 64
local count = 1000

function dsp_run (_, _, n_samples)
	local n = 1
	for _, e in pairs (midiin) do
		midiout[n] = e
		n = n + 1
	end
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	-- the messages that fall in this block: i from the first at or after pos
	local i = math.max (0, math.ceil ((pos - first) / spacing))
	while i < count and first + i * spacing < pos + n_samples do
		midiout[n] = { time = first + i * spacing - pos + 1, data = { 0xB0, 7, math.floor ((i + 1) * 100 / count) } }
		n = n + 1
		i = i + 1
	end
end
