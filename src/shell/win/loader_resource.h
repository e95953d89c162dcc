/* The resource that carries Microsoft's WebView2 loader inside the program
   (type RCDATA). Read by the resource compiler and by webview2_start.cpp. */
#pragma once

#define ORVEL_WEBVIEW2_LOADER_RESOURCE 101
