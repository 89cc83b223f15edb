ardour {
	["type"] = "dsp",
	name = "Norvak Test Controller",
	category = "Utility",
	license = "MIT",
	author = "Norvak",
	description = [[Sends one MIDI controller message on channel 1 at 0.25 s while the transport rolls, at 48 kHz: controller 7 (channel volume) with the value 100 unless its two controls say otherwise, as a keyboard's fader or knob set once before the first note. MIDI arriving at its input passes through.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Controller", min = 1, max = 127, default = 7, integer = true },
		{ ["type"] = "input", name = "Value", min = 0, max = 127, default = 100, integer = true },
	}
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
		local ctrl = CtrlPorts:array ()
		midiout[n] = { time = at - pos + 1, data = { 0xB0, math.floor (ctrl[1]), math.floor (ctrl[2]) } }
	end
end
