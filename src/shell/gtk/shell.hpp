// Our web-view application shell on GTK 3 and WebKitGTK 4.1: the one window,
// the embedded page served under orvel://app/, the page bridge, the
// permission check of every page call, the built-in commands and the
// channels to the page.
#pragma once

#include <expected>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/application.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"

namespace orvel::shell {

// The origin of our own pages.
inline constexpr std::string_view page_origin = "orvel://app";

// True for an address of a page served from the embedded assets.
bool is_own_page_uri(std::string_view uri);

struct Application;

// Builds the application: the toolkit (an error when there is no display),
// the web view's context, the window and its web view, not yet shown.
// `language` is the web view's preferred language, a BCP 47 tag. The
// application lives until the process ends.
std::expected<Application*, std::string> build_application(AppContext context, CommandHandler handler,
                                                           const std::string& language);

GtkWindow* application_window(Application& app);
WebKitWebView* application_web_view(Application& app);

// Shows the window and loads the configured page into it.
void open_main_window(Application& app);

}  // namespace orvel::shell
