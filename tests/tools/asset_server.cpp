// orlo-test-asset-server: serves the application's compiled-in pages over loopback for the page
// tests, with the bytes, content type and Content-Security-Policy the shell sends with each
// asset. Listens on 127.0.0.1 on a port the system chooses, prints its base URL as the first
// line of standard output, and serves until it is terminated.

#include <cstdio>
#include <string>

#include <httplib.h>

#include "shell/assets.hpp"

int main() {
    httplib::Server server;
    server.Get(R"(/(.*))", [](const httplib::Request& request, httplib::Response& response) {
        const shell::Asset* asset = shell::find_asset(shell::ui_assets(), request.matches[1].str());
        if (asset == nullptr) {
            response.status = 404;
            return;
        }
        if (!asset->csp.empty()) response.set_header("Content-Security-Policy", std::string(asset->csp));
        response.set_content(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size(),
                             std::string(asset->content_type));
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fputs("orlo-test-asset-server: no loopback port\n", stderr);
        return 1;
    }
    std::printf("http://127.0.0.1:%d/\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
