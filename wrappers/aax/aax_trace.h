// The AAX plug-in's trace texts go to this hook, which discards them.
#pragma once

__attribute__((format(printf, 1, 2))) inline void AaxTrace(const char*, ...) {}
