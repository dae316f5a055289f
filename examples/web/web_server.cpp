// web_server: serves the table `site` over HTTP, or HTTPS with a certificate. Each file goes out
// in the coding the client takes best, as carray-embed stored it at build time, so that nothing
// is encoded while the server runs, with its entity-tag, media type and byte ranges.
//
//   web_server [--host <address>] [--port <n>] [--cert <pem> --key <pem>]
#include "carray/site.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct server_options {
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string cert;
    std::string key;
};

bool parse_options(int argc, char **argv, server_options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        if (option == "--host") {
            options->host = value;
        } else if (option == "--port") {
            char *end = nullptr;
            const long port = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || port < 0 || port > 65535) {
                return false;
            }
            options->port = static_cast<int>(port);
        } else if (option == "--cert") {
            options->cert = value;
        } else if (option == "--key") {
            options->key = value;
        } else {
            return false;
        }
    }
    return options->cert.empty() == options->key.empty();
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the request's path, as sent and as decoded, is one a table can answer: every `%`
// followed by two hex digits, no NUL, and no `.` or `..` segment, which no table path holds.
bool is_clean_path(std::string_view target, std::string_view decoded) {
    target = target.substr(0, target.find('?'));
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && (i + 2 >= target.size() || !is_hex_digit(target[i + 1]) ||
                                 !is_hex_digit(target[i + 2]))) {
            return false;
        }
    }
    if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string_view::npos) {
        return false;
    }
    for (size_t start = 1; start <= decoded.size();) {
        size_t end = decoded.find('/', start);
        end = end == std::string_view::npos ? decoded.size() : end;
        const std::string_view segment = decoded.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The one byte range of a Range value `bytes=a-b`, `bytes=a-` or `bytes=-n` within `size`
// bytes: 1 when it is one that fits, 0 when it can't be met (416), -1 when the value is not one
// range, which the whole file answers.
int single_range(const std::string &value, size_t size, size_t *first, size_t *last) {
    if (value.compare(0, 6, "bytes=") != 0 || value.find(',') != std::string::npos) {
        return -1;
    }
    const std::string range = value.substr(6);
    const size_t dash = range.find('-');
    if (dash == std::string::npos || range.find_first_not_of("0123456789-") != std::string::npos ||
        range.find('-', dash + 1) != std::string::npos || range.size() == 1) {
        return -1;
    }
    const std::string from = range.substr(0, dash), to = range.substr(dash + 1);
    if (from.empty()) { // the last n bytes
        const unsigned long long count = std::strtoull(to.c_str(), nullptr, 10);
        if (count == 0 || size == 0) {
            return 0;
        }
        *first = count >= size ? 0 : size - static_cast<size_t>(count);
        *last = size - 1;
        return 1;
    }
    const unsigned long long start = std::strtoull(from.c_str(), nullptr, 10);
    const unsigned long long end = to.empty() ? size - 1 : std::strtoull(to.c_str(), nullptr, 10);
    if (!to.empty() && end < start) {
        return -1;
    }
    if (start >= size) {
        return 0;
    }
    *first = static_cast<size_t>(start);
    *last = end >= size ? size - 1 : static_cast<size_t>(end);
    return 1;
}

// The body: the `size` bytes at `data`, sent as they are, which the library neither encodes nor
// cuts, since it is given their length.
void send_bytes(httplib::Response &response, const unsigned char *data, size_t size,
                const char *media_type) {
    if (size == 0) {
        response.set_header("Content-Type", media_type);
        return;
    }
    response.set_content_provider(
        size, media_type, [data](size_t offset, size_t length, httplib::DataSink &sink) {
            return sink.write(reinterpret_cast<const char *>(data) + offset, length);
        });
}

void serve(const httplib::Request &request, httplib::Response &response) {
    if (!is_clean_path(request.target, request.path)) {
        response.status = 400;
        return;
    }
    std::string path = request.path.substr(1);
    if (path.empty() || path.back() == '/') {
        path += "index.html";
    }
    const carray_file *file = site_find(path);
    if (file == nullptr) {
        // A folder's path without its slash goes to the folder, whose links are relative to it.
        if (!site_list(path + "/").empty()) {
            response.status = 301;
            response.set_header("Location", request.path + "/");
        } else {
            response.status = 404;
        }
        return;
    }
    response.set_header("Accept-Ranges", "bytes");
    if (file->metadata->variant_count > 1) {
        response.set_header("Vary", "Accept-Encoding");
    }
    const std::string accept = request.get_header_value("Accept-Encoding");
    const carray_variant *variant =
        site_negotiate(file, request.has_header("Accept-Encoding") ? accept.c_str() : nullptr);
    if (variant == nullptr) {
        response.status = 406;
        return;
    }
    if (site_matches(file, request.get_header_value("If-None-Match").c_str())) {
        response.status = 304;
        response.set_header("ETag", variant->etag);
        return;
    }
    // A range is of the file's own bytes, which every client can cut; a list of ranges gets the
    // whole file.
    size_t first = 0, last = 0;
    const std::string size = std::to_string(file->size);
    switch (request.has_header("Range")
                ? single_range(request.get_header_value("Range"), file->size, &first, &last)
                : -1) {
    case 0:
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + size);
        return;
    case 1:
        response.status = 206;
        response.set_header("ETag", file->metadata->etag);
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" + size);
        send_bytes(response, file->data + first, last - first + 1, file->metadata->media_type);
        return;
    }
    response.status = 200;
    response.set_header("ETag", variant->etag);
    if (std::string_view(variant->encoding) != "identity") {
        response.set_header("Content-Encoding", variant->encoding);
    }
    send_bytes(response, variant->data, variant->size, file->metadata->media_type);
}

void refuse_method(const httplib::Request &, httplib::Response &response) {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
}

// One line a request: method, path, status, and the coding served.
void log_request(const httplib::Request &request, const httplib::Response &response) {
    const std::string encoding = response.get_header_value("Content-Encoding");
    std::fprintf(
        stderr, "%s %s %d %s\n", request.method.c_str(), request.path.c_str(), response.status,
        encoding.empty() ? (response.status == 200 || response.status == 206 ? "identity" : "-")
                         : encoding.c_str());
}

} // namespace

int main(int argc, char **argv) {
    server_options options;
    if (!parse_options(argc, argv, &options)) {
        std::fprintf(stderr, "usage: web_server [--host <address>] [--port <n>] "
                             "[--cert <pem> --key <pem>]\n");
        return 2;
    }
    // SIGINT and SIGTERM are taken by one thread, which stops the server, so that the server's
    // own threads never see them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (options.cert.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        server = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
    }
    if (!server->is_valid()) {
        std::fprintf(stderr, "web_server: can't use the certificate %s and key %s\n",
                     options.cert.c_str(), options.key.c_str());
        return 1;
    }
    // Without it, each request on a kept connection waits out a delayed acknowledgement.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(1000);
    // The library's own reading of a Range would cut the bytes a second time.
    server->set_pre_routing_handler([](const httplib::Request &request, httplib::Response &) {
        const_cast<httplib::Request &>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server->Get(".*", serve);
    server->Post(".*", refuse_method);
    server->Put(".*", refuse_method);
    server->Patch(".*", refuse_method);
    server->Delete(".*", refuse_method);
    server->Options(".*", refuse_method);
    server->set_logger(log_request);

    int port = options.port;
    if (port == 0) {
        port = server->bind_to_any_port(options.host);
    } else if (!server->bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "web_server: can't listen on %s port %d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    std::printf("%s://%s:%d/\n", options.cert.empty() ? "http" : "https", options.host.c_str(),
                port);
    std::fflush(stdout);
    std::thread stopper([&server, &stops]() {
        int signal = 0;
        sigwait(&stops, &signal);
        server->stop();
    });
    const bool served = server->listen_after_bind();
    if (!served) {
        std::fprintf(stderr, "web_server: the server failed\n");
        stopper.detach();
        return 1;
    }
    stopper.join();
    return 0;
}
