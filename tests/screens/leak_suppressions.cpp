// What the leak report at exit leaves out in the sanitizer builds: the
// allocations Qt's PDF module and QScroller keep for the process's life (the
// report preview's document loader and its gesture recogniser, as in
// tests/support/lsan-suppressions.txt), and fontconfig's configuration and
// font caches, which a report's PDF render fills and which are freed through
// pointers the leak checker cannot follow. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Pdf.so\nleak:QScroller::grabGesture\nleak:libfontconfig.so\n";
}
