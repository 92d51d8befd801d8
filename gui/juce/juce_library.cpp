// The JUCE modules are compiled into this library from their own sources (the
// build adds them); this file pins the JUCE release the toolkit is written for.
#include <juce_core/juce_core.h>

static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0,
              "the GUI toolkit is written for JUCE 7.0");
