// WebView2.h includes <EventToken.h>; Debian's mingw-w64 ships the header
// under its lower-case name only, and the file system here tells the two
// apart.
#pragma once

#include <eventtoken.h>
