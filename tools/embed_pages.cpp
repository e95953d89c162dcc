// Build-time generator: writes the C++ source that embeds the page files
// (Brotli-compressed, with the script hash of the page's policy), the window
// icon and the application's configuration records into the program.
//
//   orvel-embed-pages --out FILE.cpp --ui-dir DIR --config FILE --capability FILE [--icon FILE]
//
// Every page file must be there: a program without one would show a blank or
// broken page. The icon is optional; without it the window keeps the
// toolkit's default.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "page_embed.hpp"

namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_array(std::ostringstream& out, const std::string& name, std::string_view bytes) {
    out << "alignas(8) constexpr unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) {
            out << "\n   ";
        }
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n";
}

// A view over an embedded array, or an empty view when there are no bytes
// (C++ has no arrays of length zero).
std::string view_of(std::ostringstream& out, const std::string& name, std::string_view bytes) {
    if (bytes.empty()) {
        return "std::string_view{}";
    }
    write_array(out, name, bytes);
    return "std::string_view(reinterpret_cast<const char*>(" + name + "), sizeof " + name + ")";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    for (const char* required : {"--out", "--ui-dir", "--config", "--capability"}) {
        if (!options.contains(required)) {
            std::fprintf(stderr, "orvel-embed-pages: missing %s\n", required);
            return 2;
        }
    }
    const std::string ui_dir = options["--ui-dir"];
    // "none" for a build that has no Brotli decoder.
    const std::string encoding = options.contains("--encoding") ? options["--encoding"] : "brotli";
    if (encoding != "brotli" && encoding != "none") {
        std::fprintf(stderr, "orvel-embed-pages: --encoding is brotli or none\n");
        return 2;
    }

    std::ostringstream arrays;
    std::ostringstream body;
    struct PageFile {
        const char* request_path;
        const char* file_name;
        const char* symbol;
    };
    const PageFile pages[] = {
        {"/index.html", "index.html", "index_html"},
        {"/app.js", "app.js", "app_js"},
        {"/style.css", "style.css", "style_css"},
    };
    std::string script_hash;
    for (const PageFile& page : pages) {
        const auto read = read_file(ui_dir + "/" + page.file_name);
        if (!read) {
            std::fprintf(stderr, "orvel-embed-pages: cannot read %s/%s\n", ui_dir.c_str(), page.file_name);
            return 1;
        }
        const std::string& plain = *read;
        const auto compressed =
            encoding == "brotli" ? orvel::tools::brotli_compress(plain) : std::expected<std::string, std::string>(plain);
        if (!compressed) {
            std::fprintf(stderr, "orvel-embed-pages: %s: %s\n", page.file_name, compressed.error().c_str());
            return 1;
        }
        write_array(arrays, page.symbol, *compressed);
        body << "    assets.files.emplace(" << quoted(page.request_path) << ", std::string(reinterpret_cast<const char*>("
             << page.symbol << "), sizeof " << page.symbol << "));\n";
        if (std::string_view(page.file_name) == "app.js") {
            script_hash = orvel::tools::script_hash_source(plain);
        }
    }
    if (encoding == "none") {
        body << "    assets.encoding = PageEncoding::none;\n";
    }
    body << "    assets.common_hashes.push_back({PolicyDirective::script, " << quoted(script_hash) << "});\n";
    body << "    assets.page_hashes.emplace(\"/index.html\", std::vector<PolicyHash>{});\n";

    std::string icon;
    if (options.contains("--icon")) {
        icon = read_file(options["--icon"]).value_or("");
    }
    const auto config = read_file(options["--config"]);
    const auto capability = read_file(options["--capability"]);
    if (!config || !capability) {
        std::fprintf(stderr, "orvel-embed-pages: cannot read the configuration records\n");
        return 1;
    }
    const std::string icon_view = view_of(arrays, "window_icon_png", icon);
    const std::string config_view = view_of(arrays, "app_config_json", *config);
    const std::string capability_view = view_of(arrays, "capability_json", *capability);

    std::ostringstream out;
    out << "// Generated by orvel-embed-pages at build time. Do not edit.\n"
        << "#include <string>\n#include <string_view>\n#include <vector>\n\n"
        << "#include \"app/app_context.hpp\"\n\n"
        << "namespace orvel {\nnamespace {\n\n"
        << arrays.str() << "\n}  // namespace\n\n"
        << "PageAssets embedded_page_assets() {\n    PageAssets assets;\n" << body.str() << "    return assets;\n}\n\n"
        << "std::string_view embedded_window_icon_png() {\n    return " << icon_view << ";\n}\n\n"
        << "std::string_view embedded_app_config_json() {\n    return " << config_view << ";\n}\n\n"
        << "std::string_view embedded_capability_json() {\n    return " << capability_view << ";\n}\n\n"
        << "}  // namespace orvel\n";

    const std::string& out_path = options["--out"];
    const std::string text = out.str();
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "orvel-embed-pages: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return 0;
}
