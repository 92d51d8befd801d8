-- The engine's special requests (synth.specialRequest and its kin) and the
-- atomic slots the synth controller shares with scripts
-- (synth.getDSPAtomicSlot, synth.setDSPAtomicSlot): the numbers of the
-- native header engine/special_requests.h, under the same names. That header
-- says what each request takes and answers and what each slot holds.
local platform = require 'platform'

return platform.guardModule('special_requests', function()
  return {
    kRequestInstallScript = 10,
    kRequestSetParameterController = 11,
    -- Shows the module browser when hidden, hides it when showing.
    kRequestToggleModuleBrowser = 2200,
    -- Only through synth.specialRequestReturningString.
    kRequestGetPatchText = 2300,
    kRequestLoadPatchText = 2400,
    kRequestSetCableOpacity = 2500,
    kRequestRebuildView = 2600,

    kDSPAtomicSlotCount = 151,
    -- 0-127: the last value of each MIDI controller.
    kSlotControllerValues = 0,
    kSlotProgram = 128,
    kSlotOutputLevel = 129,
    kSlotClipIndicator = 131,
    kSlotMidiActivity = 133,
    -- Write 1 to ask for a safe context (callbacks.safe).
    kSlotSafeRequest = 134,
    kSlotPlaying = 136,
    kSlotTempo = 137,
    kSlotLoad = 138,
    kSlotControllerEvent = 139,
    kSlotPitchBend = 140,
    kSlotChannelPressure = 141,
    kSlotSlowOutputLevel = 142,
    kSlotHeldNotes = 144,
    kHeldNoteSlotCount = 6,
    kSlotNoteOnSeen = 150,
  }
end)
