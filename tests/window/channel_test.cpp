// The shell's channels from inside one process: accepted from any thread
// while the page is there, refused once the window has gone.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/app_context.hpp"
#include "page_embed.hpp"
#include "shell/gtk/shell.hpp"
#include "support/test_deadline.hpp"

namespace orvel {
namespace {

PageAssets holding_page() {
    // The page hands the backend a channel as soon as it runs.
    const std::string script = "window.shell.invoke('hold', { onEvent: new window.shell.Channel() });\r\n";
    PageAssets assets;
    assets.files.emplace("/index.html",
                         tools::brotli_compress("<!doctype html><body><script src=\"app.js\"></script></body>").value());
    assets.files.emplace("/app.js", tools::brotli_compress(script).value());
    assets.common_hashes.push_back({PolicyDirective::script, tools::script_hash_source(script)});
    return assets;
}

bool send_from_worker(shell::Channel& channel, std::string message) {
    bool sent = false;
    std::thread([&] { sent = channel.send(std::move(message)); }).join();
    return sent;
}

TEST(ShellChannel, RefusesMessagesOnceTheWindowHasGone) {
    auto context = build_context(holding_page(), embedded_app_config_json(), embedded_capability_json(), "");
    ASSERT_TRUE(context) << context.error();

    std::shared_ptr<shell::Channel> channel;
    shell::Responder held;
    bool sent_while_open = false;
    bool sent_unparsable = true;
    shell::Application* app = nullptr;
    auto handler = [&](shell::CommandCall& call) {
        if (call.name != "hold") {
            return false;
        }
        channel = call.open_channel(call.args["onEvent"]);
        held = std::move(call.responder);
        if (channel) {
            sent_while_open = send_from_worker(*channel, R"({"kind":"progress","id":"pdf"})");
            // The message is evaluated in the page: anything but JSON stays out.
            sent_unparsable = send_from_worker(*channel, "alert(1)");
        }
        // Close once this call's handling is over, as a user would.
        g_timeout_add(
            50,
            [](gpointer window) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(window));
                return G_SOURCE_REMOVE;
            },
            shell::application_window(*app));
        return true;
    };
    auto built = shell::build_application(std::move(*context), handler, "en-US");
    ASSERT_TRUE(built) << built.error();
    app = *built;
    // However long the machine takes, within the test's time limit.
    const guint give_up = g_timeout_add(
        static_cast<guint>(test::time_left().count()),
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    shell::open_main_window(*app);
    gtk_main();  // ends when the window is destroyed
    g_source_remove(give_up);

    ASSERT_TRUE(channel) << "the page's channel never arrived";
    EXPECT_TRUE(sent_while_open);
    EXPECT_FALSE(sent_unparsable);
    EXPECT_FALSE(send_from_worker(*channel, R"({"kind":"done","id":"pdf"})"));
    // An answer after the window has gone is dropped without harm.
    std::thread([&] { held.answer(shell::Json(nullptr)); }).join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(held.answered());
}

}  // namespace
}  // namespace orvel
