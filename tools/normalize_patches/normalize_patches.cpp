// Rewrites patch files as the engine saves them: each file is loaded into an
// engine (it must load without a message) and replaced by the engine's own
// patch text, so that a factory patch opened and saved again gives the same
// bytes. Used by scripts/factory-patches.py.
//
//   quorvane_normalize_patches <patch file>...

#include <cstdio>
#include <string>

#include "document/document.h"
#include "document/patch_files.h"
#include "engine/facade/synth.h"

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const Quorvane::PatchFiles::ReadResult read = Quorvane::PatchFiles::Read(path);
    if (!read.ok) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), read.error.c_str());
      ++failures;
      continue;
    }
    Quorvane::Synth synth;
    synth.Init(48000.0f);
    std::string text = read.text;
    std::string message;
    if (synth.SpecialRequest(Quorvane::Synth::kRequestLoadPatchText, &text, &message) != 1 ||
        !message.empty() || !synth.GetRunningDocument()->GetLoadMessages().empty()) {
      std::fprintf(stderr, "%s: does not load cleanly: %s\n", path.c_str(), message.c_str());
      ++failures;
      continue;
    }
    std::string saved;
    synth.SpecialRequest(Quorvane::Synth::kRequestGetPatchText, nullptr, &saved);
    const std::string error = Quorvane::PatchFiles::WriteSafely(path, saved);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
