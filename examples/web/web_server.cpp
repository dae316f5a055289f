// web_server: serves the table `site` over HTTP, or HTTPS with a certificate. Each file goes out
// in the coding the client takes best, as carray-embed stored it at build time, so that nothing
// is encoded while the server runs, with its entity-tag, media type and byte ranges.
//
//   web_server [--host <address>] [--port <n>] [--cert <pem> --key <pem>]
//              [--cache-control <value>]
#include "carray/site.h"
#include "http_request.h"

#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

struct server_options {
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string cert;
    std::string key;
    // Paths that keep their names across builds: browsers may keep a copy, but ask again each
    // time, by its entity-tag, and mostly get a 304.
    std::string cache_control = "no-cache";
};

// A header's value from the command line, which the server would otherwise send broken.
bool is_field_value(std::string_view value) {
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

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
        } else if (option == "--cache-control" && is_field_value(value)) {
            options->cache_control = value;
        } else {
            return false;
        }
    }
    return options->cert.empty() == options->key.empty();
}

const char allowed_methods[] = "GET, HEAD";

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

// No body and no Content-Length, which the library would otherwise send as 0: a 304's length,
// if it had one, would be the representation's (RFC 9110 §8.6). The library gives a body with
// no Content-Type `text/plain`, which a cache would take in place of the stored one (RFC 9111
// §4.3.4): the representation's own goes instead.
void send_no_length(httplib::Response &response, const char *media_type) {
    response.set_content_provider(media_type, [](size_t, httplib::DataSink &sink) {
        sink.done();
        return true;
    });
}

std::string content_range(const byte_range &range, size_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
           std::to_string(size);
}

// Several ranges as one multipart/byteranges body (RFC 9110 §14.6), each part with its own
// Content-Range. The boundary is the entity-tag's digest, which the bytes don't hold.
void send_ranges(httplib::Response &response, const carray_variant *variant,
                 const std::vector<byte_range> &ranges, const char *media_type) {
    std::string boundary = carray_variant_etag(variant);
    boundary = "carray-" + boundary.substr(1, boundary.size() - 2);
    auto body = std::make_shared<std::string>();
    for (const byte_range &range : ranges) {
        *body += "--" + boundary + "\r\nContent-Type: " + media_type +
                 "\r\nContent-Range: " + content_range(range, carray_variant_size(variant)) +
                 "\r\n\r\n";
        body->append(reinterpret_cast<const char *>(carray_variant_data(variant)) + range.first,
                     static_cast<size_t>(range.last - range.first + 1));
        *body += "\r\n";
    }
    *body += "--" + boundary + "--\r\n";
    response.set_content_provider(body->size(), "multipart/byteranges; boundary=" + boundary,
                                  [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                      return sink.write(body->data() + offset, length);
                                  });
}

// A Range of a GET, read against the representation that negotiation selected: false when
// the whole answers instead (no Range, another unit, an If-Range that doesn't name this
// representation, or ranges that add up to more than the whole). A coded representation is
// always sent whole, as nginx's gzip_static and brotli_static do: a piece of compressed bytes
// is of use to no common client (browsers ask for ranges of media with `identity`), and the
// whole is never the identity bytes the client may have refused.
bool serve_ranges(const httplib::Request &request, httplib::Response &response,
                  const carray_variant *variant, const char *media_type) {
    if (request.method != "GET" || !request.has_header("Range") ||
        std::string_view(carray_variant_encoding(variant)) != "identity") {
        return false;
    }
    const std::string if_range = request.get_header_value("If-Range");
    if (!site_range_applies(variant, request.has_header("If-Range") ? if_range.c_str() : nullptr)) {
        return false;
    }
    std::vector<byte_range> ranges;
    const range_reading reading =
        read_range(request.get_header_value("Range"), carray_variant_size(variant), &ranges);
    // A file of no bytes has none to cut (RFC 9110 §14.1.1 leaves it only `-n`, and no
    // Content-Range can say zero bytes): the whole answers a Range that is one.
    if (carray_variant_size(variant) == 0 && reading != range_reading::invalid) {
        return false;
    }
    switch (reading) {
    case range_reading::ignored:
        return false;
    case range_reading::invalid:
    case range_reading::unsatisfiable:
        response.status = 416;
        response.set_header("Content-Range",
                            "bytes */" + std::to_string(carray_variant_size(variant)));
        return true;
    case range_reading::satisfiable:
        break;
    }
    // Ranges that overlap, asking for more than the whole, would make the answer a multiple of
    // the file: the whole is cheaper.
    if (ranges_size(ranges) > carray_variant_size(variant)) {
        return false;
    }
    response.status = 206;
    if (ranges.size() == 1) {
        response.set_header("Content-Range",
                            content_range(ranges[0], carray_variant_size(variant)));
        send_bytes(response, carray_variant_data(variant) + ranges[0].first,
                   static_cast<size_t>(ranges[0].last - ranges[0].first + 1), media_type);
    } else {
        send_ranges(response, variant, ranges, media_type);
    }
    return true;
}

void serve(const httplib::Request &request, httplib::Response &response,
           const std::string &cache_control) {
    request_target target;
    if (!read_request_target(request.target, &target)) {
        response.status = 400;
        return;
    }
    std::string path = target.decoded.substr(1);
    if (path.empty() || path.back() == '/') {
        path += "index.html";
    }
    const carray_file *file = site_find(path);
    if (file == nullptr) {
        // A folder's path without its slash goes to the folder, whose links are relative to it:
        // the path as the client wrote it, so that it names the same folder, with its query.
        if (!site_list(path + "/").empty()) {
            response.status = 301;
            response.set_header("Location", folder_location(target));
        } else {
            response.status = 404;
        }
        return;
    }
    if (carray_file_variant_count(file) > 1) {
        response.set_header("Vary", "Accept-Encoding");
    }
    const std::string accept = request.get_header_value("Accept-Encoding");
    const carray_variant *variant =
        site_negotiate(file, request.has_header("Accept-Encoding") ? accept.c_str() : nullptr);
    if (variant == nullptr) {
        response.status = 406;
        return;
    }
    if (!cache_control.empty()) {
        response.set_header("Cache-Control", cache_control);
    }
    // Ranges are cut from the file's own bytes alone (see serve_ranges).
    if (std::string_view(carray_variant_encoding(variant)) == "identity") {
        response.set_header("Accept-Ranges", "bytes");
    }
    response.set_header("ETag", carray_variant_etag(variant));
    const std::string if_none_match = request.get_header_value("If-None-Match");
    if (request.has_header("If-None-Match") &&
        site_variant_matches(variant, if_none_match.c_str())) {
        response.status = 304;
        send_no_length(response, carray_file_media_type(file));
        return;
    }
    if (serve_ranges(request, response, variant, carray_file_media_type(file))) {
        return;
    }
    response.status = 200;
    if (std::string_view(carray_variant_encoding(variant)) != "identity") {
        response.set_header("Content-Encoding", carray_variant_encoding(variant));
    }
    send_bytes(response, carray_variant_data(variant), carray_variant_size(variant),
               carray_file_media_type(file));
}

enum class body_framing {
    none,     // no body
    readable, // one Content-Length, or chunked alone: the library reads it
    in_doubt, // a length that a server before this one may read otherwise (RFC 9112 §6.3)
};

bool is_blank_or_comma(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

// Every element of every Content-Length line the same run of digits (RFC 9112 §6.3 takes a
// list of one value repeated as that value): that value, or empty.
std::string one_content_length(const httplib::Request &request) {
    std::string value;
    const auto lines = request.headers.equal_range("Content-Length");
    for (auto line = lines.first; line != lines.second; ++line) {
        std::string_view list = line->second;
        while (!list.empty()) {
            const size_t end = list.find(',');
            std::string_view element = list.substr(0, end);
            while (!element.empty() && is_blank_or_comma(element.front())) {
                element.remove_prefix(1);
            }
            while (!element.empty() && is_blank_or_comma(element.back())) {
                element.remove_suffix(1);
            }
            if (element.empty() || element.find_first_not_of("0123456789") != std::string::npos ||
                (!value.empty() && element != value)) {
                return {};
            }
            value = element;
            list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        }
    }
    return value;
}

// `chunked` in any case, and nothing else: the one value that the library reads as chunked.
bool is_chunked_alone(std::string_view coding) {
    static const char chunked[] = "chunked";
    if (coding.size() != sizeof chunked - 1) {
        return false;
    }
    for (size_t i = 0; i < coding.size(); ++i) {
        const char c = coding[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != chunked[i]) {
            return false;
        }
    }
    return true;
}

// How the request says its body's length. The library reads one Content-Length, or a body
// chunked alone, and takes anything else for no body at all, so that a body whose length a
// proxy before it read otherwise would be read here as a request of its own: those are in
// doubt, as is a field name with a blank before its colon (RFC 9112 §5.1), which a proxy
// may have taken for the name without it.
body_framing read_body_framing(const httplib::Request &request) {
    for (const auto &field : request.headers) {
        if (field.first.find_first_of(" \t") != std::string::npos) {
            return body_framing::in_doubt;
        }
    }
    const size_t codings = request.get_header_value_count("Transfer-Encoding");
    if (codings > 0) {
        return codings == 1 && !request.has_header("Content-Length") &&
                       is_chunked_alone(request.get_header_value("Transfer-Encoding"))
                   ? body_framing::readable
                   : body_framing::in_doubt;
    }
    if (!request.has_header("Content-Length")) {
        return body_framing::none;
    }
    const std::string length = one_content_length(request);
    if (length.empty()) {
        return body_framing::in_doubt;
    }
    return length.find_first_not_of('0') == std::string::npos ? body_framing::none
                                                              : body_framing::readable;
}

// Whether the request announces a body, which nothing here reads.
bool announces_body(const httplib::Request &request) {
    return read_body_framing(request) != body_framing::none;
}

// A short text body, after which the connection ends when `end_connection`: the provider,
// having written it all, says false, and the library closes.
void send_text_and_end(httplib::Response &response, const char *text, bool end_connection) {
    const size_t size = std::strlen(text);
    response.set_content_provider(
        size, "text/plain; charset=utf-8",
        [text, end_connection](size_t offset, size_t length, httplib::DataSink &sink) {
            return sink.write(text + offset, length) && !end_connection;
        });
}

// The request's own Connection header made `close`, which the library repeats in its answer.
void say_connection_closes(const httplib::Request &request) {
    auto &headers = const_cast<httplib::Request &>(request).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
}

// 405 at once, before any body is read. A body announced is left unread, so the connection
// ends after the answer: its bytes are never taken for a request.
void refuse_method(const httplib::Request &request, httplib::Response &response) {
    response.status = 405;
    response.set_header("Allow", allowed_methods);
    const bool end_connection = announces_body(request);
    if (end_connection) {
        say_connection_closes(request);
    }
    send_text_and_end(response, "405 Method Not Allowed\n", end_connection);
}

// 400 to a request whose body's length is in doubt or whose body couldn't be read (a chunk's
// size that is no number), 413 to one whose body passes the bound: the connection ends after
// it, since where the body ends, and the next request starts, is unknown. (A HEAD's answer has
// no body after which to end it.)
void refuse_framing(const httplib::Request &request, httplib::Response &response,
                    int status = 400) {
    response.status = status;
    say_connection_closes(request);
    send_text_and_end(response, status == 413 ? "413 Content Too Large\n" : "400 Bad Request\n",
                      true);
}

// RFC 9112 §3.2: an HTTP/1.1 request names one Host; one without, or with two, gets 400.
bool names_one_host(const httplib::Request &request) {
    return request.version != "HTTP/1.1" || request.get_header_value_count("Host") == 1;
}

void answer(const httplib::Request &request, httplib::Response &response,
            const std::string &cache_control) {
    if (!names_one_host(request)) {
        response.status = 400;
        const bool end_connection = announces_body(request);
        if (end_connection) {
            say_connection_closes(request);
        }
        send_text_and_end(response, "400 Bad Request\n", end_connection);
    } else if (request.method == "GET" || request.method == "HEAD") {
        serve(request, response, cache_control);
    } else {
        refuse_method(request, response);
    }
}

// The most of a GET's or HEAD's body that is read, to be dropped.
const size_t body_bound = 1 << 20;

// Reads a GET's or HEAD's body and drops it, up to the bound however it is framed: the library
// bounds a Content-Length, but would keep a chunked body whole, of any size. False when it
// could not be read, with `*status` the answer's: 413 past the bound, else 400.
bool drop_body(const httplib::ContentReader &content, int *status) {
    size_t dropped = 0;
    const bool read = content([&dropped](const char *, size_t length) {
        dropped += length;
        return dropped <= body_bound;
    });
    if (!read) {
        *status = dropped > body_bound || *status == 413 ? 413 : 400;
    }
    return read;
}

// The method of a GET or HEAD with a body, sent the POST way while the library reads it.
thread_local std::string method_with_body;

void restore_method(const httplib::Request &request) {
    if (!method_with_body.empty()) {
        const_cast<httplib::Request &>(request).method = method_with_body;
        method_with_body.clear();
    }
}

// One line a request: method, target as sent, status, and the coding served; the target's
// bytes escaped, so that no request writes a line of its own.
void log_request(const httplib::Request &request, const httplib::Response &response) {
    const std::string encoding = response.get_header_value("Content-Encoding");
    std::fprintf(stderr, "%s %s %d %s\n", escape_for_log(request.method).c_str(),
                 escape_for_log(request.target).c_str(), response.status,
                 encoding.empty()
                     ? (response.status == 200 || response.status == 206 ? "identity" : "-")
                     : encoding.c_str());
}

// The listening socket as the library makes it, but without SO_REUSEPORT, which would let a
// second server share the port and take some of its connections: binding a port in use fails.
void set_listening_options(socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
}

} // namespace

int main(int argc, char **argv) {
    const char usage[] = "usage: web_server [--host <address>] [--port <n>] "
                         "[--cert <pem> --key <pem>] [--cache-control <value>]\n";
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    server_options options;
    if (!parse_options(argc, argv, &options)) {
        std::fputs(usage, stderr);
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
    server->set_socket_options(set_listening_options);
    const std::string cache_control = options.cache_control;
    // The library reads a Range before any handler runs, and cuts the bytes by it after: its
    // ranges are dropped here, so that the handler alone reads the field. A method other than
    // GET and HEAD is answered here, before the library would wait for a body.
    //
    // The library reads a body for POST alone, and would take a GET's or HEAD's for the next
    // request: such a request goes the POST way, its method kept aside on this thread (which
    // the library keeps for the whole request), so that its body is read, up to a bound, and
    // dropped.
    server->set_payload_max_length(body_bound);
    server->set_pre_routing_handler(
        [cache_control](const httplib::Request &request, httplib::Response &response) {
            auto &readable = const_cast<httplib::Request &>(request);
            readable.ranges.clear();
            if (read_body_framing(request) == body_framing::in_doubt) {
                refuse_framing(request, response);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (request.method != "GET" && request.method != "HEAD") {
                answer(request, response, cache_control);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (announces_body(request)) {
                method_with_body = request.method;
                readable.method = "POST";
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server->Post(".*", [cache_control](const httplib::Request &request, httplib::Response &response,
                                       const httplib::ContentReader &content) {
        restore_method(request);
        if (drop_body(content, &response.status)) {
            answer(request, response, cache_control);
        } else {
            refuse_framing(request, response, response.status);
        }
    });
    // A Range the library can't read it answers 416 at once, with no Content-Range (every 416
    // of the handler has one): that request is answered here instead, as the handler would,
    // but one with a body, which nothing read, ends its connection.
    server->set_error_handler(httplib::Server::HandlerWithResponse(
        [cache_control](const httplib::Request &request, httplib::Response &response) {
            restore_method(request);
            if (response.status != 416 || response.has_header("Content-Range")) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            const_cast<httplib::Request &>(request).ranges.clear();
            response.headers.clear();
            if (announces_body(request)) {
                response.status = 400;
                say_connection_closes(request);
                send_text_and_end(response, "400 Bad Request\n", true);
            } else {
                answer(request, response, cache_control);
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    server->Get(".*",
                [cache_control](const httplib::Request &request, httplib::Response &response) {
                    answer(request, response, cache_control);
                });
    server->set_logger(log_request);

    int port = options.port;
    errno = 0;
    if (port == 0) {
        port = server->bind_to_any_port(options.host);
    } else if (!server->bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "web_server: can't listen on %s port %d: %s\n", options.host.c_str(),
                     options.port,
                     errno == EADDRINUSE ? "the port is in use"
                     : errno != 0        ? std::strerror(errno)
                                         : "no address");
        return 1;
    }
    // An IPv6 address goes in brackets in a URL, so that its colons aren't read as the port's.
    const bool ipv6 = options.host.find(':') != std::string::npos;
    std::printf("%s://%s%s%s:%d/\n", options.cert.empty() ? "http" : "https", ipv6 ? "[" : "",
                options.host.c_str(), ipv6 ? "]" : "", port);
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
