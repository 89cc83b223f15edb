ardour {
	["type"] = "dsp",
	name = "Norvak Test Controller",
	category = "Utility",
	license = "MIT",
	author = "Norvak",
	description = [[Sends MIDI controller 7 (channel volume) with the value 100 on channel 1 at 0.25 s while the transport rolls, at 48 kHz, as a keyboard's volume fader set to 100 would before the first note. MIDI arriving at its input passes through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local at = 12000

function dsp_run (_, _, n_samples)
	local n = 1
	for _, e in pairs (midiin) do
		midiout[n] = e
		n = n + 1
	end
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	if at >= pos and at < pos + n_samples then
		midiout[n] = { time = at - pos + 1, data = { 0xB0, 7, 100 } }
	end
end
