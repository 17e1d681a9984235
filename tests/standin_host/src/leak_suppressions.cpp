// Leak-checker suppressions for the programs that run the HEVC encoder: x265 3.5 keeps some of
// every encoder's buffers after closing it, which no caller can free. Only the leak checker of
// sanitized builds asks for this list.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}
