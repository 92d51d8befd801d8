/* The engine library links Debian's static Lua archive, whose objects were
 * built for executables: they reach stdin, stdout and stderr as if those
 * were defined in the same module. The link maps the three names onto the
 * private pointers below (--defsym), which are set from the C library's own
 * streams before anything else in the library runs. */
#include <dlfcn.h>

__attribute__((visibility("hidden"))) void* quorvane_stdin;
__attribute__((visibility("hidden"))) void* quorvane_stdout;
__attribute__((visibility("hidden"))) void* quorvane_stderr;

static void* CStream(const char* name) {
  void** stream = (void**)dlsym(RTLD_DEFAULT, name);
  return stream != 0 ? *stream : 0;
}

__attribute__((constructor(101))) static void QuorvaneTakeCStreams(void) {
  quorvane_stdin = CStream("stdin");
  quorvane_stdout = CStream("stdout");
  quorvane_stderr = CStream("stderr");
}
