#pragma once
// Hands X events that wait in Xlib's queue to the toolkit's X reader.
//
// The toolkit reads X events only when the X connection's socket becomes
// readable. A request that waits for a reply, or the toolkit's own check for
// finished paints, makes Xlib read everything that has arrived into its queue,
// and the socket is then empty: an event read that way (a mouse button
// released at the end of a cable drag) stays unhandled until some later event
// happens to arrive, which may be never while the user keeps still. This
// watch looks at the queue on the message thread and lets the toolkit's
// reader take whatever waits there. The standalone program's own tick calls
// it every kIntervalMilliseconds; the plug-in's editor at each idle call of
// its host, before and after the messages that call dispatches (a window just
// shown gets its map and expose events read this way by its first paint).
// Message thread only; nothing without an X connection.

namespace quorvane {

class XEventQueuePump {
 public:
  // Often enough that a queued event is handled before a user could tell (a
  // frame at 30 Hz, the panels' own repaint period), rarely enough that the
  // idle program barely wakes for it.
  static constexpr int kIntervalMilliseconds = 33;

  // Hands the events waiting in Xlib's queue, if any, to the toolkit's
  // reader; true when there were some.
  static bool HandleQueuedEvents();
};

}  // namespace quorvane
