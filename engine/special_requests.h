#pragma once
// The names of the engine's special requests (ZyqDSPInterface::
// DoSpecialRequest) and of the atomic slots that the synth controller shares
// with its scripts: one list for native code. The product's scripts name the
// same numbers in their module special_requests (lua/shared).
//
// A request carries two pointers, data and result; each entry says what they
// point to. A request answers 1 when handled, 0 when not (unknown codes too).

#include <cstdint>

#include "engine/zyq_dsp_interface.h"
#include "plugin/services/parameter_controller_interface.h"

struct lua_State;

// data: the script state (lua_State*) to install the product script API in,
// the caller holding its lock; result: unused. Answers what the installed
// handler answers (Quorvane::Synth::SetScriptApiHandler), 0 without one or
// for null data.
inline constexpr int32_t kRequestInstallScript = 10;
// data: the host's ZyqParameterControllerInterface; result: unused.
inline constexpr int32_t kRequestSetParameterController = 11;
// data, result: unused. Shows the module browser when hidden, hides it when
// showing (1 also without a document).
inline constexpr int32_t kRequestToggleModuleBrowser = 2200;
// data: unused; result: a std::string that receives the patch text (0
// without a document or result). Scripts send it only through
// synth.specialRequestReturningString.
inline constexpr int32_t kRequestGetPatchText = 2300;
// data: a const std::string of patch text; result: a std::string the load
// message is appended to (may be null). Replaces the running document; 0
// keeps it. Scripts send it only through synth.specialRequestReturningString.
inline constexpr int32_t kRequestLoadPatchText = 2400;
// data: unused; result: a const int64_t, the cable opacity in 256ths (out of
// 0-254: opaque). 1 also when result is null.
inline constexpr int32_t kRequestSetCableOpacity = 2500;
// data, result: unused. From now on documents get views (a plug-in sends it
// when its editor opens). A running document built without a view
// (headless) gets the view the view factory makes now, its modules and their
// sound untouched: 1 when it did. Made on a thread that may touch views,
// it also shows the running document's view in the rack container and
// destroys replaced documents whose views waited for such a thread.
inline constexpr int32_t kRequestRebuildView = 2600;
// data, result: unused. As kRequestRebuildView once views are wanted, and
// nothing before: what waits for a thread that may touch views is done.
inline constexpr int32_t kRequestCatchUpViews = 2601;
// data, result: unused. From now on documents get no views, until the next
// kRequestRebuildView (a plug-in sends it when its editor closes): on a
// thread that may touch views the running document's panels go (its modules
// and their sound untouched; the rack container's view position is kept for
// the next rebuild) and so do replaced documents whose views waited; 1 when
// panels went. Elsewhere that waits for such a thread (kRequestCatchUpViews).
inline constexpr int32_t kRequestDropViews = 2602;
// data: the caller's lock (an OSLockHandle) that every replacement of the
// running document holds, or null to forget it; result: unused. The
// engine's undo history takes it at each call, and the editor's gestures and
// the GUI scripts' reads of the document hold it (Quorvane::UndoRedoManager::
// EditAccess), so none meets a document that a load on another thread is
// replacing. 1 when the engine keeps a history.
inline constexpr int32_t kRequestSetEditLock = 2700;

inline int64_t RequestInstallScript(ZyqDSPInterface& engine, lua_State* scriptState) {
  return engine.DoSpecialRequest(kRequestInstallScript, scriptState, nullptr);
}

inline int64_t RequestSetParameterController(ZyqDSPInterface& engine,
                                             ZyqParameterControllerInterface* controller) {
  return engine.DoSpecialRequest(kRequestSetParameterController, controller, nullptr);
}

// The atomic slots (floats), 0-based. Scripts read and write them through
// synth.getDSPAtomicSlot and synth.setDSPAtomicSlot; the engine itself does
// not use them.
inline constexpr int kDSPAtomicSlotCount = 151;
// 0-127: the last value of each MIDI controller (-1 until one arrives).
inline constexpr int kSlotControllerValues = 0;
// The last program change (-1 until one arrives).
inline constexpr int kSlotProgram = 128;
// Output levels (129 left, 130 right), clip indicators (131, 132) and the
// slow levels of the legacy meter (142, 143).
inline constexpr int kSlotOutputLevel = 129;
inline constexpr int kSlotClipIndicator = 131;
// 1 after a note, controller, program, pressure or pitch bend arrived.
inline constexpr int kSlotMidiActivity = 133;
// A script writes 1 to ask for a safe context (callbacks.safe runs with the
// engine held); the controller sets it back to 0.
inline constexpr int kSlotSafeRequest = 134;
// The host transport: 1 while playing; the tempo in beats per minute.
inline constexpr int kSlotPlaying = 136;
inline constexpr int kSlotTempo = 137;
// The load figure: elapsed seconds x sample rate / frames of the last slice,
// or of the last span of slices shorter than ZyqSynthController::
// kLoadSpanFrames (see its Process).
inline constexpr int kSlotLoad = 138;
// The last controller event: control id + value * 256 + channel * 65536 +
// 0x100000, plus 0x200000 for the second of a 14-bit controller pair.
inline constexpr int kSlotControllerEvent = 139;
// Pitch bend in -1..1; channel pressure 0-127.
inline constexpr int kSlotPitchBend = 140;
inline constexpr int kSlotChannelPressure = 141;
inline constexpr int kSlotSlowOutputLevel = 142;
// 144-149: the held notes, 24 to a slot as bits of an integer value.
inline constexpr int kSlotHeldNotes = 144;
inline constexpr int kHeldNoteSlotCount = 6;
// 1 after a note on arrived.
inline constexpr int kSlotNoteOnSeen = 150;
