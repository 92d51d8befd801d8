// A library without a VST2 entry point, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int quorvane_loader_test_marker() {
  return 7;
}
