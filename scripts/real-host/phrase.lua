ardour {
	["type"] = "dsp",
	name = "Norvak Test Phrase",
	category = "Utility",
	license = "MIT",
	author = "Norvak",
	description = [[Sends a fixed phrase to the instrument after it while the transport rolls: A4 from 0.5 s to 1.5 s, then C4, E4 and G4 together from 2.0 s to 3.0 s, at 48 kHz. MIDI arriving at its input passes through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

-- { sample, status, note, velocity }
local phrase = {
	{ 24000, 0x90, 69, 96 }, { 72000, 0x80, 69, 64 },
	{ 96000, 0x90, 60, 80 }, { 96000, 0x90, 64, 80 }, { 96000, 0x90, 67, 80 },
	{ 144000, 0x80, 60, 64 }, { 144000, 0x80, 64, 64 }, { 144000, 0x80, 67, 64 },
}

function dsp_run (_, _, n_samples)
	local n = 1
	for _, e in pairs (midiin) do
		midiout[n] = e
		n = n + 1
	end
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	for _, e in ipairs (phrase) do
		if e[1] >= pos and e[1] < pos + n_samples then
			midiout[n] = { time = e[1] - pos + 1, data = { e[2], e[3], e[4] } }
			n = n + 1
		end
	end
end
