#!/usr/bin/env python3
"""Writes the factory patch library (product/Patches/Factory/<Category>/<Name>.rk3patch).

Each patch is described below as modules (a local name, the type, its knob
values) and cables between them; this script gives every module an
identifier, places the modules in racks and writes the patch text in the
shape the document saves. Run it after changing a patch and commit the
files; the factory-library test loads and renders every file it finds.

    scripts/factory-patches.py [output folder]

Then the files are rewritten as the engine saves them, when the build folder
has the tool (ninja -C build quorvane_normalize_patches), so that a factory
patch opened and saved again gives the same bytes.
"""

import glob
import hashlib
import os
import re
import subprocess
import sys

RACK_WIDTH = 1500
# The document's table of panel start sizes, one row per module type:
# {"<type>", <width>, <one unit high>}.
PANEL_SIZES = os.path.join("document", "panel_sizes.cpp")
PANEL_ROW = re.compile(r'\{"(\w+)",\s*(\d+),\s*(?:true|false)\}')
VERSIONS = {"ClassicVCO": 2, "Quantizer": 2, "MultiLogic": 2}
NAMES = {
    "CompactVCO": "Compact VCO", "ClassicVCO": "Classic VCO", "NoiseSource": "Noise",
    "GateSequencer8": "Gate Seq", "GateCVSequencer8": "Gate CV Seq", "DualVCA": "Dual VCA",
    "SarvelFilter": "Sarvel", "Mixer5": "Mixer", "PolarizingMixer5": "Polarizing Mixer",
    "MiniMixer": "Mini Mixer", "DualMixer": "Dual Mixer", "AudioDelay": "Delay",
    "DualAudioDelay": "Dual Delay", "SampleAndHold": "S&H", "SlewLimiter": "Slew",
    "MultiLogic": "Logic", "MultiInverter": "Inverter", "PatchInfo": "Patch Info",
}


def quote(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def number(v):
    if float(v).is_integer():
        return str(int(v))
    return repr(float(v))


def values_table(values):
    # values: {port: number or (value, mod1, mod2, ...)}
    parts = []
    for port in sorted(values):
        v = values[port]
        if not isinstance(v, (tuple, list)):
            v = (v,)
        parts.append(port + "={" + ",".join(number(x) for x in v) + "}")
    return "{" + ",".join(parts) + "}"


def panel_widths(root):
    """The panels' start widths by module type, as the document places them."""
    path = os.path.join(root, PANEL_SIZES)
    with open(path, encoding="utf-8") as f:
        rows = PANEL_ROW.findall(f.read())
    if not rows:
        sys.exit(f"{path}: no panel size rows found")
    return {kind: int(width) for kind, width in rows}


def patch_text(name, patch, widths):
    seed = int(hashlib.sha1(name.encode()).hexdigest()[:6], 16)
    ids = {}
    next_id = 100000000 + (seed % 700000) * 1000

    def new_id(local):
        nonlocal next_id
        next_id += 7
        ids[local] = next_id
        return next_id

    delay = patch.get("delay", {"inWet": 0, "inFeedback": 3, "inDelay": -1})
    reverb = patch.get("reverb", {"inMix": 3, "inDecay": 5})
    # The Output's FX 1 and FX 2 show the amounts that play: the output
    # delay's Wet and the reverb's Mix.
    output = dict(patch.get("output", {"inGain": 5}))
    for fx, amount in (("inEffectAmount1", delay.get("inWet", 0)),
                       ("inEffectAmount2", reverb.get("inMix", 0))):
        if output.setdefault(fx, amount) != amount:
            raise SystemExit(f"{name}: the Output's {fx} is {output[fx]}, its effect plays {amount}")

    fixed = [
        ("midi", "MasterMidiToCV", {}),
        ("out", "StereoAudioOut", output),
        ("macros", "Macros4Small", patch.get("macros", {})),
        ("master", "MasterClock", patch.get("clock", {})),
    ]
    modules = patch["modules"] + [
        ("info", "PatchInfo", {}, {"Description": patch["description"], "SoundDesigner": "Kestrune Audio"})
    ]
    racks = [[]]
    for local, kind, values in fixed:
        racks[0].append((local, kind, values, {}))
    width = 0
    current = []
    for row in modules:
        local, kind, values = row[0], row[1], row[2]
        strings = row[3] if len(row) > 3 else {}
        if kind not in widths:
            sys.exit(f"{name}: no panel size for the module type {kind} in {PANEL_SIZES}")
        w = widths[kind]
        if current and width + w > RACK_WIDTH - 100:
            racks.append(current)
            current, width = [], 0
        current.append((local, kind, values, strings))
        width += w
    if current:
        racks.append(current)

    text = '{version={1,"Quorvane RK-3","1.0.0"},racks={'
    for index, rack in enumerate(racks):
        text += "{size=" + ("0" if index == 0 else "1") + ",contents={"
        for local, kind, values, strings in rack:
            if local in ids:
                raise SystemExit(f"{name}: module name {local} used twice")
            text += ('{"Module",' + quote(kind) + "," + str(VERSIONS.get(kind, 1)) + "," +
                     str(new_id(local)) + "," + quote(NAMES.get(kind, kind)) + "," +
                     values_table(values) + "," + values_table(patch.get("levels", {}).get(local, {})) +
                     ",{" + ",".join(k + "=" + quote(v) for k, v in sorted(strings.items())) + '},""},')
        text += "}},"
    text += "},connections={"
    for cable in patch["cables"]:
        src, out, dst, inp = cable[:4]
        slot = cable[4] if len(cable) > 4 else 0
        if src not in ids or dst not in ids:
            raise SystemExit(f"{name}: cable between unknown modules {src} -> {dst}")
        text += "{%d,%s,%d,%s,%d}," % (ids[src], quote(out), ids[dst], quote(inp), slot)
    text += "},effects={"
    text += '{"Module","OutputEffectDelay",1,90000000,"Delay",' + values_table(delay) + ',{},{},""},'
    text += '{"Module","OutputEffectReverb",1,90000001,"Reverb",' + values_table(reverb) + ',{},{},""}'
    text += "}}"
    return text


# A plain voice: the keyboard's pitch and gate.
def keyboard(pitch_to, gate_to):
    cables = [("midi", "outPitch", m, "inModularPitch") for m in pitch_to]
    cables += [("midi", "outGate", m, "inGate") for m in gate_to]
    return cables


# A mono signal to both sides of the output.
def to_output(module, port):
    return [(module, port, "out", "inAudioLeft"), (module, port, "out", "inAudioRight")]


# The Quantizer's note switches (1 is C): these notes on, the rest off (a
# switch left out would stay on).
def scale_notes(*notes):
    return {"inActive%d" % k: 10 if k in notes else 0 for k in range(1, 13)}


# A clock module following the master clock.
def clock_from_master(clock="clock"):
    return [("master", "outTempo", clock, "inMasterTempo"),
            ("master", "outPlayGate", clock, "inMasterPlay")]


PATCHES = {}

# Filter sweeps go into the SVF's FM jack (the "FM" knob sets the depth; at
# a cutoff of 0 V, 10 on the knob is one octave per volt): the panel has no
# jack for a cutoff modulation. Oscillators play saws and squares, whose mean
# is zero; the narrow pulses in between would put DC on the output. So does a
# saw that drives a filter's soft limiter (a loud resonant peak) or its Growl,
# which bend it unevenly: keep the drive low, give a limited filter a
# symmetric wave (square, triangle) or follow it with a high-pass at the
# lowest cutoff.
#
# Patch Info shows the description in a narrow column that breaks a word
# wider than about five letters in the middle: the texts use short words.

PATCHES[("Basses", "Round Bass")] = {
    "description": "A VCO saw goes into the SV Filter (low pass) and then a VCA.\nThe ADSR env lifts both: the filter by its FM jack.\nPlay it in the low keys.",
    "modules": [
        ("osc", "CompactVCO", {"inFrequency": -1, "inWaveshape": 0}),
        ("env", "ADSR", {"inAttack": -7, "inDecay": -2, "inSustain": 5, "inRelease": -3}),
        ("filter", "SVF", {"inCutoff": -1, "inQ": 1, "inFMAmount": 3}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("osc", "outAudio", "filter", "inAudio"),
        ("env", "outEnvelope", "filter", "inFM"),
        ("filter", "outLowpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
}

PATCHES[("Basses", "Growl Bass")] = {
    "description": "A VCO saw and its sub go into the SV Filter. Its Growl knob lets the out push the filter up and down as it goes.\nHold a key and play the next one: Glide takes the pitch there.\nA 2nd SV Filter (high pass, set as low as it goes) takes out the DC the growl adds.\nTurn Growl for more bite.",
    "modules": [
        ("glide", "Portamento", {"inRate": -4}),
        ("osc", "ClassicVCO", {"inFrequency": 0}),
        ("mix", "Mixer5", {"inVolume1": 5, "inVolume2": 4}),
        ("env", "ADSR", {"inAttack": -8, "inDecay": -1.5, "inSustain": 3, "inRelease": -3}),
        ("filter", "SVF", {"inCutoff": -0.5, "inQ": 2, "inSelfModulation": 2, "inFMAmount": 3.5}),
        # The growl pushes the cutoff up more than down: a high-pass at 16 Hz
        # takes out the DC it leaves.
        ("dcblock", "SVF", {"inCutoff": -4, "inQ": -0.5}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": [
        ("midi", "outPitch", "glide", "inSignal"),
        ("midi", "outGate", "glide", "inActive"),
        ("glide", "outSignal", "osc", "inModularPitch"),
        ("midi", "outGate", "env", "inGate"),
        ("osc", "outSaw", "mix", "inSignal1"),
        ("osc", "outSub", "mix", "inSignal2"),
        ("mix", "outMix", "filter", "inAudio"),
        ("env", "outEnvelope", "filter", "inFM"),
        ("filter", "outLowpass", "dcblock", "inAudio"),
        ("dcblock", "outHighpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
}

PATCHES[("Leads", "Vibrato Lead")] = {
    "description": "A VCO box wave with a soft sway in pitch: the LFO goes to its FM jack, with the FM knob set low.\nThe FX Delay gives it an echo.",
    "modules": [
        ("osc", "ClassicVCO", {"inPulseWidth": 5, "inFMAmount": 0.035}),
        ("lfo", "LFO", {"inFrequency": 2.3}),
        ("env", "ADSR", {"inAttack": -6, "inDecay": -1, "inSustain": 7, "inRelease": -2}),
        ("filter", "SVF", {"inCutoff": 1.5, "inQ": 0, "inFMAmount": 2}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("lfo", "outSine", "osc", "inFM"),
        ("osc", "outRect", "filter", "inAudio"),
        ("env", "outEnvelope", "filter", "inFM"),
        ("filter", "outLowpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
    "output": {"inGain": 5, "inEffectAmount1": 4, "inEffectAmount2": 3},
    "delay": {"inWet": 4, "inFeedback": 4, "inDelay": -1},
}

PATCHES[("Leads", "FM Lead")] = {
    "description": "One VCO plays into the FM jack of the other by way of a VCA.\nThe ADSR env lifts that VCA: a bright start, a soft tail.\nSine on the L side, tri on the R side.",
    "modules": [
        ("mod", "CompactVCO", {"inFrequency": 1, "inWaveshape": 0}),
        ("depth", "VCA", {"inBias": 0}),
        ("car", "ClassicVCO", {"inFMAmount": 2}),
        ("env", "ADSR", {"inAttack": -7, "inDecay": 0, "inSustain": 4, "inRelease": -1}),
        ("vca", "DualVCA", {"inBias": 0}),
    ],
    "cables": keyboard(["mod", "car"], ["env"]) + [
        ("mod", "outAudio", "depth", "inSignal"),
        ("env", "outEnvelope", "depth", "inAmplitude1"),
        ("depth", "outSignal", "car", "inFM"),
        ("car", "outSine", "vca", "inSignal1"),
        ("car", "outTri", "vca", "inSignal2"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
        ("vca", "outSignal1", "out", "inAudioLeft"),
        ("vca", "outSignal2", "out", "inAudioRight"),
    ],
}

PATCHES[("Leads", "Resonator Pluck")] = {
    "description": "Each key fires a click from Pulse (its LP out, so a soft one) into the ring filter, and it rings at the key's pitch.\nScale cuts down how hard the keys hit: a hard key is twice as loud as a mid one.",
    "modules": [
        # A soft click keeps the resonator below its limiter, so the velocity
        # sets the level; the Sarvel's Out Gain makes up for the small click.
        ("pulse", "Pulse", {"inPulseLength": 9, "inCutoff": 1, "inAmplitude": 2}),
        ("vel", "Scale", {}),
        ("res", "SarvelFilter", {"inResonator": 6, "inQ": 10, "inOutputGain": 2}),
    ],
    "cables": [
        ("midi", "outTrig", "pulse", "inTrig"),
        ("midi", "outVelocity", "vel", "inSignal"),
        ("vel", "outDiv5", "pulse", "inDynamics"),
        ("midi", "outPitch", "res", "inModularPitch"),
        ("pulse", "outLP", "res", "inAudio"),
    ] + to_output("res", "outAudio"),
    "output": {"inGain": 5, "inEffectAmount2": 4},
    "reverb": {"inMix": 4, "inDecay": 6},
}

PATCHES[("Pads", "Slow Strings")] = {
    "description": "Two VCOs tuned a hair apart and a 3rd VCO saw meet in Mix 8, then go to the SV Filter; a slow LFO sets its tone. A slow env plays it.\nLow pass on the L side, band pass on the R side.\nFX 2 gives it a long tail.",
    "modules": [
        ("osc1", "CompactVCO", {"inFrequencyFine": 0.6, "inWaveshape": 0}),
        ("osc2", "CompactVCO", {"inFrequencyFine": -0.6, "inWaveshape": 0}),
        ("osc3", "ClassicVCO", {"inFrequency": 0}),
        ("mix", "MiniMixer", {"inVolume1": 4, "inVolume2": 4, "inVolume3": 3}),
        ("lfo", "LFO", {"inFrequency": -3}),
        ("filter", "SVF", {"inCutoff": 1, "inQ": 0, "inFMAmount": 2}),
        ("env", "ADSR", {"inAttack": 0, "inDecay": 0, "inSustain": 8, "inRelease": 1}),
        ("vca", "DualVCA", {"inBias": 0}),
    ],
    "cables": keyboard(["osc1", "osc2", "osc3"], ["env"]) + [
        ("osc1", "outAudio", "mix", "inSignal1"),
        ("osc2", "outAudio", "mix", "inSignal2"),
        ("osc3", "outSaw", "mix", "inSignal3"),
        ("mix", "outMix", "filter", "inAudio"),
        ("lfo", "outSine", "filter", "inFM"),
        ("filter", "outLowpass", "vca", "inSignal1"),
        ("filter", "outBandpass", "vca", "inSignal2"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
        ("vca", "outSignal1", "out", "inAudioLeft"),
        ("vca", "outSignal2", "out", "inAudioRight"),
    ],
    "output": {"inGain": 5, "inEffectAmount2": 6},
    "reverb": {"inMix": 6, "inDecay": 8},
}

PATCHES[("Pads", "Wind Choir")] = {
    "description": "Noise goes into an SV Filter at full Q: it rings at the key's pitch and the noise gives it air. The keys reach the filter by its FM jack (FM at 10: 1 V per oct).\nOne note at a time: the last key you press is the one you hear.",
    "modules": [
        ("noise", "NoiseSource", {}),
        ("filter", "SVF", {"inCutoff": 0, "inQ": 7, "inFMAmount": 10}),
        ("env", "ADSR", {"inAttack": -1, "inDecay": 0, "inSustain": 9, "inRelease": 0}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": [
        ("midi", "outGate", "env", "inGate"),
        ("midi", "outPitch", "filter", "inFM"),
        ("noise", "outNoise", "filter", "inAudio"),
        ("filter", "outBandpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
    "output": {"inGain": 3.5, "inEffectAmount2": 4},
    "reverb": {"inMix": 4, "inDecay": 7},
}

PATCHES[("Sequences", "Eight Step Run")] = {
    "description": "It plays on its own: the Clock steps the Gate + CV Seq, and a box that puts the CV on C, Eb, F, G or Bb sets the pitch.\nMove the step CVs for a new tune.",
    "clock": {"inPlay": 10, "inTempo": 1.2},
    "modules": [
        ("clock", "Clock", {"inPlay": 10, "inDiv": 4}),
        # CV Start at 0 V: the steps (0.4 to 1.6 V at Width 2) lift the VCO's
        # C3 to F3 .. G4. Left out, the port starts at -5 V, five octaves
        # below hearing.
        ("seq", "GateCVSequencer8", {
            "inStepCV1": 2, "inStepCV2": 5, "inStepCV3": 3, "inStepCV4": 7,
            "inStepCV5": 4, "inStepCV6": 8, "inStepCV7": 2.5, "inStepCV8": 6,
            "inStepGate1": 10, "inStepGate2": 10, "inStepGate3": 10, "inStepGate5": 10,
            "inStepGate6": 10, "inStepGate8": 10, "inSequenceLength": 10, "inCVRangeWidth": 2,
            "inCVRangeStart": 0}),
        ("quant", "Quantizer", scale_notes(1, 4, 6, 8, 11)),
        ("osc", "CompactVCO", {"inFrequency": -1, "inWaveshape": 10}),
        ("env", "ADSR", {"inAttack": -8, "inDecay": -2, "inSustain": 2, "inRelease": -3}),
        ("filter", "SVF", {"inCutoff": 0.5, "inQ": 2, "inFMAmount": 3}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": clock_from_master() + [
        ("clock", "outClock", "seq", "inClock"),
        ("clock", "outReset", "seq", "inReset"),
        ("seq", "outCV", "quant", "inSignal"),
        ("quant", "outQuantized", "osc", "inModularPitch"),
        ("seq", "outLongGate", "env", "inGate"),
        ("osc", "outAudio", "filter", "inAudio"),
        ("env", "outEnvelope", "filter", "inFM"),
        ("filter", "outLowpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
    "output": {"inGain": 5, "inEffectAmount1": 3},
    "delay": {"inWet": 3, "inFeedback": 4, "inDelay": -1},
}

PATCHES[("Sequences", "Drum Machine")] = {
    "description": "It plays on its own: two Gate Seqs fire a Pulse kick (its band pass rings low) and a noise hat; Logic lifts the kick when both play.\nFlip the step keys on and off.",
    "clock": {"inPlay": 10, "inTempo": 1},
    "modules": [
        ("clock", "Clock", {"inPlay": 10, "inDiv": 4}),
        ("kicks", "GateSequencer8", {"inStep1": 10, "inStep4": 10, "inStep5": 10, "inStep7": 10,
                                      "inSequenceLength": 10}),
        ("hats", "GateSequencer8", {"inStep2": 10, "inStep3": 10, "inStep4": 10, "inStep6": 10,
                                     "inStep8": 10, "inSequenceLength": 10}),
        ("kick", "Pulse", {"inPulseLength": 11, "inCutoff": -2, "inAmplitude": (6, 0.3),
                           "inFilterGain": 1}),
        ("noise", "NoiseSource", {"inHighpassFreq": 3}),
        ("hatenv", "ADSR", {"inAttack": -8, "inDecay": -4, "inSustain": 0, "inRelease": -4}),
        ("hatvca", "VCA", {"inBias": 0}),
        ("accent", "MultiLogic", {}),
        ("mix", "Mixer5", {"inVolume1": 5, "inVolume2": 4}),
    ],
    "cables": clock_from_master() + [
        ("clock", "outClock", "kicks", "inClock"),
        ("clock", "outClock", "hats", "inClock"),
        ("clock", "outReset", "kicks", "inReset"),
        ("clock", "outReset", "hats", "inReset"),
        ("kicks", "outShortGate", "kick", "inTrig"),
        ("hats", "outShortGate", "hatenv", "inTrig"),
        ("noise", "outNoise", "hatvca", "inSignal"),
        ("hatenv", "outEnvelope", "hatvca", "inAmplitude1"),
        ("kicks", "outLongGate", "accent", "inA"),
        ("hats", "outLongGate", "accent", "inB"),
        ("accent", "outAnd", "kick", "inAmplitude", 1),
        ("kick", "outBP", "mix", "inSignal1"),
        ("hatvca", "outSignal", "mix", "inSignal2"),
    ] + to_output("mix", "outMix"),
    "output": {"inGain": 5},
}

PATCHES[("Sequences", "Random Walk")] = {
    "description": "It plays on its own: S & H picks a noise value on each clock, a box puts it on C, D, E, G or A and Slew goes from one note to the next.",
    "clock": {"inPlay": 10, "inTempo": 0.8},
    "modules": [
        ("clock", "Clock", {"inPlay": 10, "inDiv": 3}),
        # The noise CV spans -5 to 5 V: at Level -2.32 (times 0.2) the notes
        # walk an octave either side of the VCO's C3 instead of five, whose
        # lower half played sub-audio saw ramps.
        ("noise", "NoiseSource", {"inOutputLevel": -2.32}),
        ("sh", "SampleAndHold", {}),
        ("quant", "Quantizer", scale_notes(1, 3, 5, 8, 10)),
        ("slew", "SlewLimiter", {"inRate": -3}),
        ("osc", "ClassicVCO", {"inFrequency": -1}),
        ("env", "ADSR", {"inAttack": -6, "inDecay": -1, "inSustain": 4, "inRelease": -2}),
        ("filter", "SVF", {"inCutoff": 1, "inQ": 1, "inFMAmount": 2}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": clock_from_master() + [
        ("noise", "outNoiseCV", "sh", "inSignal"),
        ("clock", "outClock", "sh", "inHold"),
        ("sh", "outSignal", "quant", "inSignal"),
        ("quant", "outQuantized", "slew", "inSignal"),
        ("slew", "outExp", "osc", "inModularPitch"),
        ("clock", "outClock", "env", "inGate"),
        ("osc", "outSaw", "filter", "inAudio"),
        ("env", "outEnvelope", "filter", "inFM"),
        ("filter", "outLowpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
    "output": {"inGain": 5, "inEffectAmount1": 4, "inEffectAmount2": 3},
    "delay": {"inWet": 4, "inFeedback": 5, "inDelay": -0.5},
}

PATCHES[("Effects", "Dub Echo")] = {
    "description": "A short pluck goes into a Delay and its out runs back to its FB In by way of Scale (half level), so the echo dies away.\nL: dry and wet, R: wet.",
    "modules": [
        ("osc", "CompactVCO", {"inWaveshape": 10}),
        ("env", "ADSR", {"inAttack": -8, "inDecay": -2.5, "inSustain": 0, "inRelease": -3}),
        ("vca", "VCA", {"inBias": 0}),
        ("delay", "AudioDelay", {"inDelayTime": -1.5, "inFeedbackAmount": 8}),
        ("half", "Scale", {}),
        ("mix", "MiniMixer", {"inVolume1": 6, "inVolume2": 6}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("osc", "outAudio", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
        ("vca", "outSignal", "delay", "inSignal1"),
        ("delay", "outDelayedSignal1", "half", "inSignal"),
        ("half", "outDiv2", "delay", "inFeedbackSignal1"),
        ("vca", "outSignal", "mix", "inSignal1"),
        ("delay", "outDelayedSignal1", "mix", "inSignal2"),
        ("mix", "outMix", "out", "inAudioLeft"),
        ("delay", "outDelayedSignal1", "out", "inAudioRight"),
    ],
}

PATCHES[("Effects", "Ping Pong Bells")] = {
    "description": "A sine bell goes into the Dual Dly. Each line's out goes to the FB In of the other: the echo goes from side to side.\nPlay a few notes with gaps.",
    "modules": [
        ("osc", "ClassicVCO", {"inFrequency": 1}),
        ("env", "ADSR", {"inAttack": -8, "inDecay": -1, "inSustain": 0, "inRelease": -1,
                         "inLinExp": 3}),
        ("vca", "VCA", {"inBias": 0}),
        ("delay", "DualAudioDelay", {"inDelayTime": -1.2, "inFeedbackAmount": 6}),
        ("mix", "DualMixer", {"inVolume1_1": 6, "inVolume2_1": 6, "inVolume1_2": 6, "inVolume2_2": 6}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("osc", "outSine", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
        ("vca", "outSignal", "delay", "inSignal1"),
        ("delay", "outDelayedSignal1", "delay", "inFeedbackSignal2"),
        ("delay", "outDelayedSignal2", "delay", "inFeedbackSignal1"),
        ("vca", "outSignal", "mix", "inSignal1_1"),
        ("delay", "outDelayedSignal1", "mix", "inSignal2_1"),
        ("vca", "outSignal", "mix", "inSignal1_2"),
        ("delay", "outDelayedSignal2", "mix", "inSignal2_2"),
        ("mix", "outMix_1", "out", "inAudioLeft"),
        ("mix", "outMix_2", "out", "inAudioRight"),
    ],
    "output": {"inGain": 5, "inEffectAmount2": 3},
}

PATCHES[("Tutorials", "01 Oscillators")] = {
    "description": "Two VCOs play the key: one a box wave, one a saw and a tri. Knob 1 of the volt box (jack Bi 1) sets the saw a bit off the key; Mix 8 adds it to the pitch. Mix 5 sets each wave: turn a knob, hear it.",
    "modules": [
        ("osc1", "CompactVCO", {"inWaveshape": 10}),
        ("osc2", "ClassicVCO", {}),
        ("volts", "Voltage4", {"inValue1": 5.05}),
        ("pitch", "MiniMixer", {"inVolume1": 5, "inVolume2": 5}),
        ("mix", "Mixer5", {"inVolume1": 5, "inVolume2": 4, "inVolume3": 3}),
        ("env", "ADSR", {"inAttack": -6, "inDecay": 0, "inSustain": 8, "inRelease": -2}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": keyboard(["osc1"], ["env"]) + [
        ("midi", "outPitch", "pitch", "inSignal1"),
        ("volts", "outValueBi1", "pitch", "inSignal2"),
        ("pitch", "outMix", "osc2", "inModularPitch"),
        ("osc1", "outAudio", "mix", "inSignal1"),
        ("osc2", "outSaw", "mix", "inSignal2"),
        ("osc2", "outTri", "mix", "inSignal3"),
        ("mix", "outMix", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
}

PATCHES[("Tutorials", "02 Envelopes and VCAs")] = {
    "description": "Hold a key: the ADSR lifts the VCA (L side) and shuts it when you let go. Invert turns the env on its head; the Dual VCA (R side) plays the L side times the flip, so the R side dips at the peak. Level reads the L side.",
    "modules": [
        ("osc", "CompactVCO", {"inWaveshape": 10}),
        ("env", "ADSR", {"inAttack": -1, "inDecay": -1, "inSustain": 5, "inRelease": -2}),
        ("inv", "MultiInverter", {}),
        ("vca", "VCA", {"inBias": 0}),
        ("dual", "DualVCA", {"inBias": 5}),
        ("meter", "Level", {}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("env", "outEnvelope", "inv", "inEnv"),
        ("osc", "outAudio", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
        ("vca", "outSignal", "dual", "inSignal1"),
        ("inv", "outEnv", "dual", "inAmplitude1"),
        ("vca", "outSignal", "meter", "inSignal"),
        ("vca", "outSignal", "out", "inAudioLeft"),
        ("dual", "outSignal1", "out", "inAudioRight"),
    ],    "reverb": {"inMix": 0, "inDecay": 5},
}

PATCHES[("Tutorials", "03 Modulation")] = {
    "description": "The LFO turns the SVF up and down (FM jack). Bias +5 lifts the LFO over 0 V; the Polar Mix 5 adds knob 1 of the box at the top left. Turn that knob.",
    "macros": {"inValue1": 6},
    "modules": [
        ("osc", "ClassicVCO", {}),
        ("lfo", "LFO", {"inFrequency": 0}),
        ("bias", "Bias", {}),
        ("pmix", "PolarizingMixer5", {"inVolume1": 5, "inVolume2": 3}),
        ("filter", "SVF", {"inCutoff": -1, "inQ": 3, "inFMAmount": 3}),
        ("env", "ADSR", {"inAttack": -6, "inDecay": 0, "inSustain": 8, "inRelease": -2}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("lfo", "outTriangle", "bias", "inSignal"),
        ("bias", "outPlus5", "pmix", "inSignal1"),
        ("macros", "outValueBi1", "pmix", "inSignal2"),
        ("pmix", "outMix", "filter", "inFM"),
        ("osc", "outSaw", "filter", "inAudio"),
        ("filter", "outLowpass", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
}

PATCHES[("Tutorials", "04 Clocks and Sequencers")] = {
    "description": "It plays on its own. The top clock sets the pace, the Clock cuts it in steps and the Gate Seq gives a gate on each step that is on; the ADSR and VCA play them. Flip the step keys on and off.",
    "clock": {"inPlay": 10, "inTempo": 1},
    "modules": [
        ("clock", "Clock", {"inPlay": 10, "inDiv": 4}),
        ("seq", "GateSequencer8", {"inStep1": 10, "inStep2": 10, "inStep4": 10, "inStep5": 10,
                                   "inStep7": 10, "inSequenceLength": 10}),
        ("osc", "CompactVCO", {"inFrequency": -1}),
        ("env", "ADSR", {"inAttack": -8, "inDecay": -2, "inSustain": 3, "inRelease": -3}),
        ("vca", "VCA", {"inBias": 0}),
    ],
    "cables": clock_from_master() + [
        ("clock", "outClock", "seq", "inClock"),
        ("clock", "outReset", "seq", "inReset"),
        ("seq", "outLongGate", "env", "inGate"),
        ("midi", "outPitch", "osc", "inModularPitch"),
        ("osc", "outAudio", "vca", "inSignal"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal"),
}

PATCHES[("Tutorials", "05 Logic and Utilities")] = {
    "description": "Hold a key. Two LFOs meet in Logic and its XOR gate fires the ADSR env. S & H takes a noise value when both are high, Slew goes to it, Scale cuts it down and Mix 8 adds it to the pitch. A VCA lets it out while you hold the key.",
    "modules": [
        ("lfo1", "LFO", {"inFrequency": 1}),
        ("lfo2", "LFO", {"inFrequency": 1.6}),
        ("logic", "MultiLogic", {}),
        ("noise", "NoiseSource", {}),
        ("sh", "SampleAndHold", {}),
        ("slew", "SlewLimiter", {"inRate": -2}),
        ("scale", "Scale", {}),
        ("pitch", "MiniMixer", {"inVolume1": 5, "inVolume2": 2}),
        ("osc", "CompactVCO", {}),
        ("env", "ADSR", {"inAttack": -8, "inDecay": -2, "inSustain": 5, "inRelease": -3}),
        ("gate", "VCA", {"inBias": 0}),
        ("vca", "DualVCA", {"inBias": 0}),
    ],
    "cables": [
        ("midi", "outPitch", "pitch", "inSignal1"),
        ("lfo1", "outRectangle", "logic", "inA"),
        ("lfo2", "outRectangle", "logic", "inB"),
        ("logic", "outXor", "env", "inGate"),
        ("noise", "outNoiseCV", "sh", "inSignal"),
        ("logic", "outAnd", "sh", "inHold"),
        ("sh", "outSignal", "slew", "inSignal"),
        ("slew", "outLin", "scale", "inSignal"),
        ("scale", "outDiv10", "pitch", "inSignal2"),
        ("pitch", "outMix", "osc", "inModularPitch"),
        ("osc", "outAudio", "gate", "inSignal"),
        ("midi", "outGate", "gate", "inAmplitude1"),
        ("gate", "outSignal", "vca", "inSignal1"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
    ] + to_output("vca", "outSignal1"),
}

PATCHES[("Tutorials", "06 Filters")] = {
    "description": "A saw goes into the SVF (L side) and a tri into the ring filter (R side). The SVF's In knob is low, so the saw does not clip it. The mod wheel lifts the SVF (FM jack). On the ring filter, turn the knob that picks the kind of ring.",
    "modules": [
        ("osc", "ClassicVCO", {}),
        ("svf", "SVF", {"inCutoff": 0.5, "inQ": 3, "inFMAmount": 4, "inAudioInAttenuator": 4}),
        ("res", "SarvelFilter", {"inResonator": 4}),
        ("env", "ADSR", {"inAttack": -6, "inDecay": -1, "inSustain": 7, "inRelease": -2}),
        ("vca", "DualVCA", {"inBias": 0}),
    ],
    "cables": keyboard(["osc"], ["env"]) + [
        ("midi", "outCV1", "svf", "inFM"),
        ("midi", "outPitch", "res", "inModularPitch"),
        ("osc", "outSaw", "svf", "inAudio"),
        ("osc", "outTri", "res", "inAudio"),
        ("svf", "outLowpass", "vca", "inSignal1"),
        ("res", "outAudio", "vca", "inSignal2"),
        ("env", "outEnvelope", "vca", "inAmplitude1"),
        ("vca", "outSignal1", "out", "inAudioLeft"),
        ("vca", "outSignal2", "out", "inAudioRight"),
    ],
    "output": {"inGain": 6},
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "product", "Patches", "Factory")
    widths = panel_widths(root)
    for (category, name), patch in PATCHES.items():
        os.makedirs(os.path.join(folder, category), exist_ok=True)
        with open(os.path.join(folder, category, name + ".rk3patch"), "w", encoding="utf-8") as f:
            f.write(patch_text(name, patch, widths))
    print(f"{len(PATCHES)} patches in {folder}")
    tool = os.path.join(root, "build", "tools", "normalize_patches", "quorvane_normalize_patches")
    if os.path.exists(tool):
        files = sorted(glob.glob(os.path.join(folder, "*", "*.rk3patch")))
        subprocess.run([tool] + files, check=True)
        print("rewritten as the engine saves them")
    else:
        print("not rewritten: build quorvane_normalize_patches first")


if __name__ == "__main__":
    main()
