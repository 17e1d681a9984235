// Sanitizer settings of the programs that drive WebKitGTK: GTK, WebKit and the graphics stack keep
// caches until the process ends, and WebKit's JavaScript engine trips the vptr check inside
// libstdc++'s shared pointer code (its objects carry no type information this program knows).

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango\n"
         "leak:libharfbuzz\n"
         "leak:libcairo\n"
         "leak:libEGL\n"
         "leak:libGL\n"
         "leak:libgallium\n"
         "leak:swrast_dri\n"
         "leak:libdbus\n"
         "leak:libX11\n";
}

extern "C" const char* __ubsan_default_options() {
  return "suppressions=" ORVANE_UBSAN_SUPPRESSIONS;
}
