// The source of the shared precompiled headers (cmake/BuildSpeed.cmake).
