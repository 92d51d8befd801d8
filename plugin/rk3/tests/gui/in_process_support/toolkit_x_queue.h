// The toolkit's own X connection, for the tests that link the plug-in into
// the test program (its toolkit is then the test's own).
#pragma once

namespace Rk3 {

// Makes the toolkit's X connection read every event the server has sent it
// into Xlib's queue with a round trip, as a request waiting for its reply (or
// the toolkit's own check for finished paints) does: its socket is then empty
// and no longer wakes the toolkit's reader. True when events wait there.
bool ReadArrivedXEventsIntoXlibsQueue();

}  // namespace Rk3
