// The test voice every end-to-end test plays: keyboard pitch into a Compact
// VCO, keyboard gate into an ADSR (attack 0.1 s, decay 1 s, sustain 5 V,
// release 0.2 s, exponential), the ADSR as the VCA's control (unipolar, no
// bias), the VCA into the output; the fixed modules in the small rack.
#pragma once

namespace QuorvaneTest {

inline constexpr const char* kVoicePatch =
    R"({version={1,"Quorvane RK-3","1.0.0"},racks={)"
    R"({size=0,contents={{"Module","MasterMidiToCV",1,110000001,"Mono Keyboard",{},{},{},""},)"
    R"({"Module","StereoAudioOut",1,110000002,"Output",{inGain={5}},{},{},""},)"
    R"({"Module","Macros4Small",1,110000003,"Macros 4",{},{},{},""},)"
    R"({"Module","MasterClock",1,110000004,"Master Clock",{},{},{},""}}},)"
    R"({size=1,contents={{"Module","CompactVCO",1,120000001,"Compact VCO",{inFrequency={0},inWaveshape={0}},{},{},""},)"
    R"({"Module","ADSR",1,120000002,"ADSR",{inAttack={-3.3219281},inDecay={0},inSustain={5},)"
    R"(inRelease={-2.3219281},inLinExp={5}},{},{},""},)"
    R"({"Module","VCA",1,120000003,"VCA",{inBias={0},inMode={0}},{},{},""}}},)"
    R"({size=1,contents={}},{size=1,contents={}}},)"
    R"(connections={{110000001,"outPitch",120000001,"inModularPitch",0},)"
    R"({110000001,"outGate",120000002,"inGate",0},)"
    R"({120000001,"outAudio",120000003,"inSignal",0},)"
    R"({120000002,"outEnvelope",120000003,"inAmplitude1",0},)"
    R"({120000003,"outSignal",110000002,"inAudioLeft",0}}})";

}  // namespace QuorvaneTest
