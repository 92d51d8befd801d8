// The host transport handed down with every audio slice.
#pragma once

struct TransportInfo {
  bool playing = false;
  double position = 0.0;  // quarter notes
  double tempo = 120.0;   // beats (quarter notes) per minute
};
