// The shell's parts that need no window: serving the embedded page and its
// policy, the permission table and its judgement, the configuration, the
// preferred language and the set-up thread.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "shell/page_assets.hpp"
#include "page_embed.hpp"
#include "app/permissions.hpp"
#include "shell/locale_tag.hpp"
#include "shell/page_serving.hpp"
#include "shell/setup_thread.hpp"

namespace orvel {
namespace {

// Compresses with the build tools' Brotli encoder; value() throws if the encoder reports failure,
// so a broken helper fails the test instead of silently storing an empty file.
std::string compressed(std::string_view text) {
    return tools::brotli_compress(text).value();
}

// Reads the whole file in binary mode so CR LF line ends reach the comparisons unchanged; a file
// that cannot be opened yields an empty string, which the comparisons then reject.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A page file from the page folder that config/app.json names.
std::string read_page_file(const std::string& name) { return read_file(std::string(ORVEL_PAGE_DIR) + "/" + name); }

// The files stored as a build with a Brotli decoder stores them, or as they
// are, as a build without one does.
PageAssets small_site(PageEncoding encoding = PageEncoding::brotli) {
    // The encoding is stored with the files so serving knows whether to decompress before
    // returning bytes.
    PageAssets assets;
    assets.encoding = encoding;
    const auto stored = [encoding](std::string_view text) {
        return encoding == PageEncoding::brotli ? compressed(text) : std::string(text);
    };
    // Exactly these four keys exist, and the resolution cases below depend on that: "/about" works
    // only because "/about.html" is present, and "/docs" only because "/docs/index.html" is.
    assets.files.emplace("/index.html", stored("<p>home</p>\n"));
    // Stored with CR LF so the serving test can show that line ends come back exactly as stored.
    assets.files.emplace("/app.js", stored("go();\r\n"));
    assets.files.emplace("/about.html", stored("<p>about</p>\n"));
    assets.files.emplace("/docs/index.html", stored("<p>docs</p>\n"));
    // A common hash is added to every HTML document's policy, while a page hash is added only to
    // the document it is keyed by; this is why "/about" later gets only 'sha256-common'.
    assets.common_hashes.push_back({PolicyDirective::script, "'sha256-common'"});
    assets.page_hashes.emplace("/index.html", std::vector<PolicyHash>{{PolicyDirective::script, "'sha256-own'"}});
    return assets;
}

// ---- Serving the page -------------------------------------------------------

TEST(PageServing, EveryPathFindsAFile) {
    // The cases show the resolution order: an exact key, then "" or "/" as /index.html, then the
    // request with ".html" appended, then a folder's index.html. Anything else, including a case
    // mismatch such as "/App.js" or a deeper missing path, falls back to /index.html.
    const PageAssets assets = small_site();
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/app.js", "/app.js"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index.html"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/missing.js", "/index.html"},
        {"/App.js", "/index.html"},
        {"/docs/deeper/thing.css", "/index.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::resolve_page_path(assets, c.request), c.served) << c.request;
    }
    // With no files at all, even "/" resolves to the empty string rather than "/index.html", so
    // callers must treat "" as "nothing to serve".
    EXPECT_EQ(shell::resolve_page_path(PageAssets{}, "/"), "");
}

TEST(PageServing, ServesDecompressedBytesWithTypeAndDocumentPolicy) {
    // Both encodings must give identical results, so only the stored form differs between a build
    // with a Brotli decoder and one without.
    for (const PageEncoding encoding : {PageEncoding::brotli, PageEncoding::none}) {
        SCOPED_TRACE(encoding == PageEncoding::brotli ? "brotli" : "as they are");
        const PageAssets assets = small_site(encoding);
        const std::string policy = "default-src 'self'; img-src 'self' data:";

        // "/nowhere" goes through the fallback, checking that the fallback document is served with
        // the HTML type and the completed policy, not merely its bytes.
        const auto document = shell::serve_page_file(assets, policy, "/nowhere");
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(document->path, "/index.html");
        EXPECT_EQ(document->body, "<p>home</p>\n");
        EXPECT_EQ(document->content_type, "text/html; charset=utf-8");
        // Common hashes first, then the document's own, after what default-src allowed.
        EXPECT_EQ(document->policy,
                  "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-common' 'sha256-own'");

        // A script gets no policy of its own; only HTML documents carry one, hence the empty
        // string expected below.
        const auto script = shell::serve_page_file(assets, policy, "/app.js");
        ASSERT_TRUE(script) << script.error();
        EXPECT_EQ(script->body, "go();\r\n");  // line ends as stored
        EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
        EXPECT_EQ(script->policy, "");

        // /about.html has no page_hashes entry, so its script-src holds 'self' from default-src
        // plus the common hash only.
        const auto other_page = shell::serve_page_file(assets, policy, "/about");
        ASSERT_TRUE(other_page);
        EXPECT_EQ(other_page->policy, "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-common'");
    }
}

// Each case gives a configured policy plus script and style sources, and expects the completed
// policy string.
TEST(PageServing, CompletesThePolicy) {
    const std::vector<std::string> none;
    const struct {
        const char* policy;
        std::vector<std::string> scripts;
        std::vector<std::string> styles;
        const char* expected;
    } cases[] = {
        // Nothing to add: the policy as configured.
        {"default-src 'self'; style-src 'self' 'unsafe-inline'", {}, {},
         "default-src 'self'; style-src 'self' 'unsafe-inline'"},
        // A missing script-src starts from default-src's sources, or 'self'
        // would be lost and the page's own script refused.
        {"default-src 'self'; style-src 'self' 'unsafe-inline'", {"'sha256-a'", "'nonce-b'"}, {},
         "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-a' 'nonce-b'"},
        {"default-src 'self'; script-src 'none'", {"'sha256-a'"}, {}, "default-src 'self'; script-src 'none' 'sha256-a'"},
        {"default-src 'self'; style-src 'self'", {}, {"'sha256-s'"}, "default-src 'self'; style-src 'self' 'sha256-s'"},
        {"img-src data:", {"'sha256-a'"}, {}, "img-src data:; script-src 'sha256-a'"},
        {" default-src  'self' ;; ", {}, {}, "default-src 'self'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::complete_policy(c.policy, c.scripts, c.styles), c.expected) << c.policy;
    }
}

TEST(PageServing, RefusesBrokenStreams) {
    // The text is long enough that compression produces a real multi-byte stream to cut in half.
    const std::string good = compressed("some page text that is long enough to compress");
    EXPECT_EQ(shell::brotli_decompress(good).value(), "some page text that is long enough to compress");
    // An empty text still compresses to a non-empty stream, so "" decoding to "" differs from the
    // empty input below, which is refused.
    EXPECT_EQ(shell::brotli_decompress(compressed("")).value(), "");
    // Four refusals: a truncated stream, bytes that are not Brotli, a valid stream followed by an
    // extra byte, and no bytes at all.
    for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("\xff\xff\xff\xff"), good + "x",
                                   std::string()}) {
        EXPECT_FALSE(shell::brotli_decompress(bad)) << bad.size();
    }
    PageAssets broken;
    broken.files.emplace("/index.html", "not brotli");
    // The request "/" resolves to /index.html, and the error is expected to name that resolved
    // path so a broken stored file can be traced.
    const auto served = shell::serve_page_file(broken, "", "/");
    ASSERT_FALSE(served);
    EXPECT_NE(served.error().find("/index.html"), std::string::npos);
}

// What the build embedded is the page exactly as written in the page folder
// the configuration names, with the window icon the configuration's bundle
// icons give, and the policy's script hash is that of app.js read with LF
// line ends.
TEST(EmbeddedPage, HoldsThePageFilesAndTheirScriptHash) {
    // Collects the embedded keys first so a missing or extra page file shows up as one set
    // difference.
    const PageAssets assets = embedded_page_assets();
    std::set<std::string> keys;
    for (const auto& [key, bytes] : assets.files) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/app.js", "/style.css"}));
    for (const char* name : {"index.html", "app.js", "style.css"}) {
        // Each stored file must decompress to exactly the bytes on disk, with no line-end or
        // encoding change.
        const auto served = shell::brotli_decompress(assets.files.find(std::string("/") + name)->second);
        ASSERT_TRUE(served) << name;
        EXPECT_EQ(*served, read_page_file(name)) << name;
    }
    const std::string script = read_page_file("app.js");
    // This precondition matters: if app.js held only LF, the CR LF stripping below would change
    // nothing and the hash check would not prove that the build normalises line ends.
    ASSERT_NE(script.find("\r\n"), std::string::npos) << "app.js is stored with CR LF line ends";
    EXPECT_EQ(read_page_file("index.html").find('\r'), std::string::npos);
    // The icon path must be configured, otherwise reading it would yield "" and could match an
    // empty embedded icon.
    ASSERT_NE(std::string_view(ORVEL_WINDOW_ICON), "");
    EXPECT_EQ(embedded_window_icon_png(), read_file(ORVEL_WINDOW_ICON));

    // Independently of the build's helper: SHA-256 of the LF text, Base64.
    std::string lf;
    // Drops each CR that is directly followed by LF; a lone CR, or a CR at the very end, is kept.
    // For example, "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (!(script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n')) {
            lf.push_back(script[i]);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    // EVP_Digest returns 1 on success and writes the digest length, 32 bytes for SHA-256, into
    // digest_size.
    ASSERT_EQ(EVP_Digest(lf.data(), lf.size(), digest, &digest_size, EVP_sha256(), nullptr), 1);
    // Base64 of 32 bytes is 44 characters, and EVP_EncodeBlock adds a terminating NUL, so 45 bytes
    // fit easily in 64.
    unsigned char base64[64];
    const int base64_size = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    const std::string expected =
        "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(base64_size)) + "'";

    ASSERT_EQ(assets.common_hashes.size(), 1u);
    EXPECT_EQ(assets.common_hashes[0].kind, PolicyDirective::script);
    EXPECT_EQ(assets.common_hashes[0].source, expected);
    // 53 = 8 for "'sha256-" + 44 Base64 characters + 1 closing quote.
    EXPECT_EQ(assets.common_hashes[0].source.size(), 53u);
    ASSERT_EQ(assets.page_hashes.size(), 1u);
    // index.html has an entry but no hashes of its own, so its policy gets only the common script
    // hash.
    EXPECT_TRUE(assets.page_hashes.at("/index.html").empty());
}

// The build's embedder refuses a page that lacks one of its files rather
// than embedding it as empty; only the window icon may be missing.
TEST(EmbeddedPage, TheEmbedderNeedsEveryPageFile) {
    // mkdtemp replaces the XXXXXX in place and creates the folder, so dir_template then holds the
    // real path.
    char dir_template[] = "/tmp/orvel-embed-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // before the embedder runs.
    const auto write = [](const std::string& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    // Both configuration files are empty objects; only the page files and the icon vary between
    // cases.
    write(dir + "/app.json", "{}");
    write(dir + "/capability.json", "{}");
    const struct {
        const char* missing;  // the page file left out, or nothing
        bool with_icon;
        bool builds;
    } cases[] = {
        {nullptr, true, true},
        {nullptr, false, true},
        {"index.html", true, false},
        {"app.js", true, false},
        {"style.css", true, false},
    };
    for (const auto& c : cases) {
        const std::string ui = dir + "/ui";
        // The ui folder is rebuilt for each case so a file written by an earlier case cannot
        // satisfy a later one.
        std::filesystem::remove_all(ui);
        std::filesystem::create_directories(ui);
        for (const char* name : {"index.html", "app.js", "style.css"}) {
            if (c.missing == nullptr || std::string_view(name) != c.missing) {
                write(ui + "/" + name, "page file\n");
            }
        }
        const std::string out = dir + "/embedded.cpp";
        // The output is removed first so the existence check reflects only this run of the
        // embedder.
        std::filesystem::remove(out);
        std::string command = std::string(ORVEL_EMBED_PAGES) + " --out " + out + " --ui-dir " + ui + " --config " +
                              dir + "/app.json --capability " + dir + "/capability.json";
        if (c.with_icon) {
            command += " --icon " + std::string(ORVEL_SOURCE_DIR) + "/config/icons/32x32.png";
        }
        // stderr is discarded because the refusing cases are expected to complain; a zero status
        // means the command exited successfully.
        const int status = std::system((command + " 2>/dev/null").c_str());
        const std::string what = c.missing != nullptr ? std::string("without ") + c.missing : "all files";
        // Status and output must agree: a refusal must leave no generated file behind, and success
        // must write one.
        EXPECT_EQ(status == 0, c.builds) << what;
        EXPECT_EQ(std::filesystem::exists(out), c.builds) << what;
    }
    std::filesystem::remove_all(dir);
}

// ---- What the build reads from the configuration ---------------------------

struct CommandResult {
    // Stays -1 when popen fails, so any case expecting status 0 then fails.
    int status = -1;
    std::string output;  // standard output and standard error
};

CommandResult run_command(const std::string& command) {
    CommandResult result;
    // 2>&1 merges error output into the pipe so refusal messages can be searched in output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    // pclose returns the wait status, not the plain exit code; the tests only compare it with
    // zero.
    result.status = pclose(pipe);
    return result;
}

// The page folder and the window icon come from the configuration file,
// relative to its own folder; the window takes the largest PNG bundle icon of
// at most 128 pixels (whatever its name says), and a configuration that lacks
// a value or lists an icon that is not there stops the configure step.
TEST(BuildConfiguration, TakesThePageFolderAndWindowIconFromTheConfiguration) {
    char dir_template[] = "/tmp/orvel-app-config-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string config = dir + "/config";
    std::filesystem::create_directories(config + "/icons");
    const std::string source_icons = std::string(ORVEL_SOURCE_DIR) + "/config/icons/";
    for (const char* icon : {"32x32.png", "64x64.png", "128x128.png", "128x128@2x.png", "256x256.png", "icon.ico"}) {
        std::filesystem::copy_file(source_icons + icon, config + "/icons/" + icon);
    }
    // A 256-pixel image under a small image's name.
    std::filesystem::copy_file(source_icons + "256x256.png", config + "/icons/small.png");

    const struct {
        const char* json;
        bool reads;
        std::string page_dir;     // when it reads
        std::string window_icon;  // when it reads; empty for none
        const char* message;      // a part of the message when it does not
    } cases[] = {
        {R"({"build": {"frontendDist": "../ui"}, "bundle": {"icon": ["icons/32x32.png", "icons/128x128.png",
            "icons/128x128@2x.png", "icons/icon.ico"]}})",
         true, dir + "/ui", config + "/icons/128x128.png", ""},
        {R"({"build": {"frontendDist": "site/"}, "bundle": {"icon": ["icons/64x64.png", "icons/32x32.png"]}})", true,
         config + "/site", config + "/icons/64x64.png", ""},
        {R"({"build": {"frontendDist": "../web"}, "bundle": {"icon": ["icons/small.png", "icons/32x32.png"]}})", true,
         dir + "/web", config + "/icons/32x32.png", ""},
        {R"({"build": {"frontendDist": "../ui"}, "bundle": {"icon": ["icons/128x128@2x.png", "icons/icon.ico"]}})",
         true, dir + "/ui", "", ""},
        {R"({"build": {"frontendDist": "../ui"}, "bundle": {"icon": []}})", true, dir + "/ui", "", ""},
        {R"({"build": {}, "bundle": {"icon": ["icons/32x32.png"]}})", false, "", "", "build.frontendDist"},
        {R"({"build": {"frontendDist": "../ui"}})", false, "", "", "bundle.icon"},
        {R"({"build": {"frontendDist": "../ui"}, "bundle": {"icon": ["icons/32x32.png", "icons/48x48.png"]}})", false,
         "", "", "icons/48x48.png, which is not there"},
    };
    for (const auto& c : cases) {
        // The configuration file is truncated and rewritten for each case so nothing from the
        // previous JSON remains.
        std::ofstream(config + "/app.json", std::ios::binary | std::ios::trunc) << c.json;
        // Runs CMake in script mode; the -D definitions must come before -P for the script to see
        // them. On success the script prints exactly two lines, page_dir= and window_icon=.
        const CommandResult read =
            run_command(std::string(ORVEL_CMAKE) + " -DMODULE=" + ORVEL_APP_CONFIG_MODULE + " -DAPP_JSON=" + config +
                        "/app.json -P " + ORVEL_READ_APP_CONFIG);
        if (c.reads) {
            EXPECT_EQ(read.status, 0) << c.json << "\n" << read.output;
            EXPECT_EQ(read.output, "page_dir=" + c.page_dir + "\nwindow_icon=" + c.window_icon + "\n") << c.json;
        } else {
            EXPECT_NE(read.status, 0) << c.json;
            EXPECT_NE(read.output.find(c.message), std::string::npos) << c.json << "\n" << read.output;
        }
    }
    std::filesystem::remove_all(dir);
}

// ---- Permissions ----------------------------------------------------------

PermissionTable program_table() {
    // Both value() calls throw if the embedded capability fails to parse or resolve, failing every
    // test that uses the table.
    return resolve_capability(parse_capability(embedded_capability_json()).value()).value();
}

TEST(Permissions, TheCapabilityResolvesToTheListedCommands) {
    const PermissionTable table = program_table();
    // 93 is the sum of the per-set counts checked below: 8+4+5+22+8+1+12+4+29.
    EXPECT_EQ(table.allowed.size(), 93u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_FALSE(table.app_declares_permissions);
    std::map<std::string, int> per_set;
    for (const auto& [name, grants] : table.allowed) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // "plugin:" is 7 characters, so this takes the text between it and '|'; for example,
        // "plugin:window|close" counts toward "window".
        ++per_set[name.substr(7, name.find('|') - 7)];
        ASSERT_EQ(grants.size(), 1u) << name;
        // Every allowed command has one grant: local origins only, no remote URLs, the window
        // labelled "main", and no webview labels.
        EXPECT_TRUE(grants[0].local) << name;
        EXPECT_TRUE(grants[0].remote_urls.empty()) << name;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << name;
        EXPECT_TRUE(grants[0].webviews.empty()) << name;
    }
    EXPECT_EQ(per_set, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                   {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 29}}));
    for (const char* listed : {"plugin:window|close", "plugin:window|title", "plugin:app|version", "plugin:app|name",
                               "plugin:tray|new", "plugin:webview|internal_toggle_devtools"}) {
        EXPECT_TRUE(table.allowed.contains(listed)) << listed;
    }
    for (const char* unlisted : {"plugin:window|set_size", "plugin:window|hide", "plugin:window|create",
                                 "plugin:window|minimize", "plugin:webview|create_webview", "plugin:app|exit"}) {
        EXPECT_FALSE(table.allowed.contains(unlisted)) << unlisted;
    }
}

TEST(Permissions, JudgesEachCall) {
    const PermissionTable table = program_table();
    // Three callers: the program's own page in the main window, a remote page in the main window,
    // and the program's own page in a window labelled "second".
    const CallSource own{true, "orvel://app/index.html", "main", "main"};
    const CallSource remote{false, "https://orvel.example/", "main", "main"};
    const CallSource other_window{true, "orvel://app/index.html", "second", "second"};
    const struct {
        const char* command;
        CallSource source;
        CallRoute route;
    } cases[] = {
        {"plugin:window|close", own, CallRoute::builtin},
        {"plugin:tray|new", own, CallRoute::builtin},  // allowed; the shell then finds no tray set
        {"plugin:window|set_size", own, CallRoute::refused},
        {"plugin:window|Close", own, CallRoute::refused},
        {"plugin:Window|close", own, CallRoute::refused},
        {"plugin:window|close ", own, CallRoute::refused},
        {"plugin:window|closeX", own, CallRoute::refused},
        {"Plugin:window|close", own, CallRoute::handler},  // not the prefix: a plain name
        {"list_apps", own, CallRoute::handler},
        {"List_apps", own, CallRoute::handler},  // the dispatcher answers "not found"
        {"list_apps", remote, CallRoute::refused},
        {"plugin:window|close", remote, CallRoute::refused},
        {"plugin:app|version", remote, CallRoute::refused},
        {"plugin:window|close", other_window, CallRoute::refused},
        {"install", other_window, CallRoute::handler},
    };
    // Routes seen in the cases: a listed plugin command is builtin; an unlisted or inexactly
    // spelled one is refused. A name without the exact lowercase "plugin:" prefix goes to the
    // handler, but only from a local origin. A remote origin is refused for everything, and
    // another window is refused only for plugin commands.
    for (const auto& c : cases) {
        EXPECT_EQ(judge_call(table, c.command, c.source), c.route) << c.command << " from " << c.source.url << " in "
                                                                   << c.source.window_label;
    }
}

TEST(Permissions, DeniedEntriesWinOverAllowedOnes) {
    Capability capability = parse_capability(embedded_capability_json()).value();
    // Adding a denial for the window close permission refuses that command while leaving its
    // neighbour "title" allowed.
    capability.permissions.push_back("core:window:deny-close");
    const PermissionTable table = resolve_capability(capability).value();
    const CallSource own{true, "orvel://app/", "main", "main"};
    EXPECT_EQ(judge_call(table, "plugin:window|close", own), CallRoute::refused);
    EXPECT_EQ(judge_call(table, "plugin:window|title", own), CallRoute::builtin);
}

// A denial is judged by the call's origin alone: it holds in every window,
// whatever labels its grant names, and only for the origins it names.
TEST(Permissions, ADenialHoldsForItsOriginInEveryWindow) {
    const CallSource own{true, "orvel://app/", "main", "main"};
    const struct {
        const char* what;
        Grant denial;
        CallRoute route;
    } cases[] = {
        {"local denial naming another window", {true, {}, {"other"}, {}}, CallRoute::refused},
        {"local denial naming no label", {true, {}, {}, {}}, CallRoute::refused},
        {"local denial naming the window", {true, {}, {"main"}, {}}, CallRoute::refused},
        {"remote-only denial", {false, {"https://*"}, {"main"}, {}}, CallRoute::builtin},
    };
    for (const auto& c : cases) {
        // A fresh table for each case, so denials from earlier cases do not accumulate.
        PermissionTable table = program_table();
        table.denied["plugin:window|close"].push_back(c.denial);
        EXPECT_EQ(judge_call(table, "plugin:window|close", own), c.route) << c.what;
        // The undenied command stays builtin in every case, showing that a denial touches only the
        // command it is filed under.
        EXPECT_EQ(judge_call(table, "plugin:window|title", own), CallRoute::builtin) << c.what;
    }
}

TEST(Permissions, RefusesCapabilitiesItCannotRead) {
    // Rejected inputs: empty text, an array instead of an object, an object without an identifier,
    // a window list given as a string, a non-string permission and a non-boolean local flag.
    for (const char* text : {"", "[]", "{\"windows\": [\"main\"]}", "{\"identifier\": \"x\", \"windows\": \"main\"}",
                             "{\"identifier\": \"x\", \"permissions\": [1]}", "{\"identifier\": \"x\", \"local\": 1}"}) {
        EXPECT_FALSE(parse_capability(text)) << text;
    }
    for (const char* unknown : {"core:window:allow-fly", "core:nosuch:default", "core:window", "window:allow-close",
                                "core:window:close", "core:default "}) {
        // Each unknown name must fail resolution with the exact name in the message, trailing
        // space included, as in "core:default ".
        Capability capability{"x", true, {}, {"main"}, {}, {unknown}};
        const auto table = resolve_capability(capability);
        ASSERT_FALSE(table) << unknown;
        EXPECT_EQ(table.error(), std::string("unknown permission ") + unknown);
    }
}

TEST(Permissions, MatchesLabelGlobs) {
    // In these cases '*' matches any run, even an empty one, '?' matches exactly one character,
    // case matters, and the whole label must match; the empty pattern matches only the empty
    // label.
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},   {"main", "Main", false}, {"main", "main2", false}, {"main", "", false},
        {"*", "", true},          {"m*", "main", true},    {"*n", "main", true},     {"m?in", "main", true},
        {"m*i*n", "main", true},  {"m*x", "main", false},  {"", "", true},           {"**", "a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
    }
}

// ---- The configuration ----------------------------------------------------

TEST(AppContext, CarriesTheProgramsRecords) {
    // Empty page assets suffice here, since only the configuration, the capability and the icon
    // are checked.
    const auto context = build_context(PageAssets{}, embedded_app_config_json(), embedded_capability_json(),
                                       embedded_window_icon_png());
    ASSERT_TRUE(context) << context.error();
    const AppConfig& config = context->config;
    EXPECT_EQ(config.product_name, "orvel Setup");
    EXPECT_EQ(config.executable_name, "orvel-setup");
    EXPECT_EQ(config.version, "0.2.0");
    // Only the suffix of the identifier is checked.
    EXPECT_TRUE(config.identifier.ends_with(".setup"));
    EXPECT_EQ(config.description, "orvel Setup: installs orvel desktop apps");
    EXPECT_EQ(config.security.csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& window = config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "orvel Setup");
    EXPECT_EQ(window.width, 560.0);
    EXPECT_EQ(window.height, 660.0);
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.resizable);
    EXPECT_FALSE(window.maximizable);
    EXPECT_EQ(context->package.name, "orvel Setup");
    EXPECT_EQ(context->package.package_name, "orvel-setup");
    EXPECT_EQ(context->package.version.major, 0u);
    EXPECT_EQ(context->package.version.minor, 2u);
    EXPECT_EQ(context->package.version.patch, 0u);
    ASSERT_TRUE(context->default_window_icon.has_value());
    // The default icon keeps the PNG bytes as embedded, beginning with the standard PNG signature.
    EXPECT_TRUE(context->default_window_icon->png.starts_with("\x89PNG\r\n\x1a\n"));
    // The same 93 allowed commands as resolving the capability directly, so the context resolves
    // the same capability.
    EXPECT_EQ(context->permissions.allowed.size(), 93u);
}

TEST(AppContext, AnUnreadableRecordIsAnError) {
    const std::string config(embedded_app_config_json());
    std::string bad_version = config;
    // 7 is the length of "\"0.2.0\"" with its quotes; the find must succeed for the replacement to
    // hit the version field.
    bad_version.replace(bad_version.find("\"0.2.0\""), 7, "\"0.2\"");
    const struct {
        std::string config;
        std::string capability;
    } cases[] = {
        {"{", std::string(embedded_capability_json())},
        {"{\"productName\": \"x\"}", std::string(embedded_capability_json())},
        {bad_version, std::string(embedded_capability_json())},
        {config, "{\"identifier\": \"x\", \"permissions\": [\"core:nope\"]}"},
    };
    for (const auto& c : cases) {
        // The cases cover an unparseable configuration, one missing required fields, a two-part
        // version, and a capability with an unknown permission; each must make the whole context
        // fail.
        EXPECT_FALSE(build_context(PageAssets{}, c.config, c.capability, "")) << c.config.substr(0, 40);
    }
    // No icon is no failure.
    const auto without_icon = build_context(PageAssets{}, config, embedded_capability_json(), "");
    // Empty icon bytes give a context without a default icon instead of an error.
    ASSERT_TRUE(without_icon);
    EXPECT_FALSE(without_icon->default_window_icon.has_value());
}

TEST(AppContext, ParsesSemanticVersions) {
    // Three dot-separated numbers are required. The rejected cases show no leading zeros other
    // than a lone 0, no sign, no surrounding space, no suffix, no empty part, and no value too
    // large to hold.
    const auto v = parse_semantic_version("10.2.345");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 10u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 345u);
    EXPECT_TRUE(parse_semantic_version("0.0.0"));
    for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.0", "0.2.x", "0.2.0-", " 0.2.0", "0..0", "-1.2.0",
                            "0.2.99999999999999999999"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

// ---- Preferred language ------------------------------------------------------

TEST(LocaleTag, FollowsTheFirstSetLocaleVariable) {
    // The first non-empty of LC_ALL, LC_MESSAGES and LANG decides, even when it is "C". The
    // codeset after '.' and the modifier after '@' are dropped, the language is lowercased and the
    // region uppercased, a numeric region such as 419 is kept, and C, POSIX, empty or malformed
    // values give en-US.
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* tag;
    } cases[] = {
        {"", "", "ko_KR.UTF-8", "ko-KR"},
        {"", "", "C.UTF-8", "en-US"},
        {"", "", "C", "en-US"},
        {"", "", "POSIX", "en-US"},
        {"", "", "", "en-US"},
        {"de_DE.UTF-8", "fr_FR.UTF-8", "ko_KR.UTF-8", "de-DE"},
        {"", "fr_FR.UTF-8", "ko_KR.UTF-8", "fr-FR"},
        {"C", "", "ko_KR.UTF-8", "en-US"},  // LC_ALL=C overrides a Korean LANG
        {"", "", "ko", "ko"},
        {"", "", "KO_kr", "ko-KR"},
        {"", "", "sr_RS@latin", "sr-RS"},
        {"", "", "es_419.UTF-8", "es-419"},
        {"", "", "ko_", "en-US"},
        {"", "", "k-o", "en-US"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::locale_language_tag(c.lc_all, c.lc_messages, c.lang), c.tag)
            << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
    }
}

// ---- The set-up thread ------------------------------------------------------

TEST(SetupThread, RunsTheWorkOnAThreadWithAnEightMebibyteStack) {
    // These locals are written by the work on the other thread and read after the call returns.
    std::size_t stack_size = 0;
    bool other_thread = false;
    char name[32] = {};
    const pthread_t caller = pthread_self();
    int runs = 0;
    const auto ran = shell::run_on_setup_thread([&] {
        ++runs;
        other_thread = pthread_equal(pthread_self(), caller) == 0;
        pthread_attr_t attributes;
        // ASSERT inside the lambda returns only from the lambda; the missing stack size then fails
        // the expectation below.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        // pthread_getattr_np reports the attributes of the running thread, so this is the stack
        // size the thread really has.
        ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack_size), 0);
        pthread_attr_destroy(&attributes);
        // Linux thread names hold at most 15 characters plus NUL; "orvel-setup" has 11, so it is
        // not cut short.
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(ran) << ran.error();
    // The work has ended when the call returns.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(other_thread);
    // 8 MiB = 8,388,608 bytes.
    EXPECT_EQ(stack_size, 8u * 1024u * 1024u);
    EXPECT_STREQ(name, "orvel-setup");
}

// With no address space left for the stack, the thread cannot be made: the
// caller hears why and the work does not run.
TEST(SetupThread, ReportsAThreadItCannotCreate) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The address-space limit is set in a forked child so it cannot disturb the rest of the test
    // process; the result comes back as text through the pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        // The first field of /proc/self/statm is the total program size in pages; times the page
        // size, that is the address space already in use.
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        const rlim_t in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        // The limit allows only 1 MiB beyond current use, far less than the 8 MiB stack the thread
        // needs.
        const rlimit limit{in_use + 1024 * 1024, in_use + 1024 * 1024};
        setrlimit(RLIMIT_AS, &limit);
        // The C library keeps the stacks of ended threads for reuse, and an
        // earlier test's may still be at hand; a thread started while that
        // one is in use needs fresh address space.
        bool ran = false;
        std::expected<void, std::string> inner;
        const auto outer = shell::run_on_setup_thread([&] { inner = shell::run_on_setup_thread([&] { ran = true; }); });
        // If the outer thread could not be made, its error is reported; otherwise the inner call's
        // result is.
        const auto& result = outer ? inner : outer;
        const std::string report = (ran ? "ran;" : "did not run;") + (result ? std::string("ok") : result.error());
        (void)!write(pipe_fds[1], report.data(), report.size());
        // _exit leaves the child without running exit handlers or test-framework teardown
        // inherited from the parent.
        _exit(0);
    }
    // The parent must close its write end, or read would never see end of file once the child
    // exits.
    close(pipe_fds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(report.starts_with("did not run;unable to create thread with 8MiB stack: ")) << report;
    // Beyond the fixed prefix, the message must carry a reason for the failure.
    EXPECT_GT(report.size(), std::string("did not run;unable to create thread with 8MiB stack: ").size());
}

}  // namespace
}  // namespace orvel
