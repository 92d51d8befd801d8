#pragma once
// The toolkit flushes each window's pending repaints from a timer of the
// window's own, at the refresh rate of the display the window is on (100 Hz
// when the display tells none), and that timer wakes the program whether or
// not anything changed. Our views change at most at their tick (meters,
// lamps and the script's timer run at 30 Hz); a flush more often only wakes.

namespace quorvane {

// The rate the toolkit's windows flush their repaints at, per second.
inline constexpr double kRepaintFlushesPerSecond = 30.0;
// The toolkit's own flush rate while a plug-in's host paces the editor:
// HostPacedTimer flushes at kRepaintFlushesPerSecond then, so this one is
// only a safety net.
inline constexpr double kHostPacedSafetyFlushesPerSecond = 1.0;

// Tells the toolkit's displays perSecond as their refresh rate: every
// window made afterwards, or moved or resized, flushes at it. The toolkit
// forgets it when it reads its displays again (a scale change), so it is
// called again before each editor window is shown. Message thread, toolkit
// started; nothing without displays.
void PaceRepaintFlushes(double perSecond = kRepaintFlushesPerSecond);

// Paints now what every toolkit window has pending, as the window's own
// flush does: not a window whose last picture the X server has not taken
// yet (its repaints wait for the next flush). Message thread.
void FlushWindowRepaints();

}  // namespace quorvane
