// fontconfig, which pango asks for fonts, keeps its configuration and font
// caches until the process ends and frees them through pointers the leak
// checker cannot follow; in the sanitizer builds the leak report at exit
// leaves them out. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
