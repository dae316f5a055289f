// examples/web as a browser and a client use it: the server built with the example's own site
// and with a real one that nobody here wrote, checked by Python's http.client against the
// tree's bytes in every coding, by curl, and by headless Chromium over HTTP and HTTPS; and read
// from disk, reloaded by Chromium after an edit.
#include "consumer_support.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char python[] = "/usr/bin/python3";
const char chromium[] = "/usr/bin/chromium";

// A running web_server: its URL, and its log once it has stopped.
struct running_server {
    child_process process;
    std::string url;
};

// The example built and run, and the client check that drives it.
class WebExampleBuild : public TemporaryDirectoryTest {
  protected:
    // What the tests need beside the example's own: empty when all is there.
    virtual std::vector<std::string> tools() const {
        return {"openssl", "python3"};
    }

    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        std::string missing = missing_tool(tools());
        if (missing.empty() && !file_exists("/usr/include/httplib.h")) {
            missing = "cpp-httplib (libcpp-httplib-dev)";
        }
        if (missing.empty() && run_child(python, {"python3", "-c", "import brotli"}).status != 0) {
            missing = "Python's brotli (python3-brotli)";
        }
        if (!missing.empty()) {
            GTEST_SKIP() << missing << " not found";
        }
    }

    // Configures and builds the example with `options` after the carray tree.
    void build_example(const std::vector<std::string> &options) {
        std::vector<std::string> arguments = {"-S", source_dir + "/examples/web", "-B",
                                              path("build"), "-DCARRAY_SOURCE_DIR=" + source_dir};
        if (!std::string(NINJA_PROGRAM).empty()) {
            arguments.insert(arguments.end(),
                             {"-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" NINJA_PROGRAM});
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        child_result configured = run_cmake(arguments);
        ASSERT_EQ(configured.status, 0) << configured.standard_error;
        build(path("build"));
    }

    // Starts the server on a free port, over HTTPS with `https`, and reads the URL it prints;
    // `options` go after the others.
    running_server start_server(bool https, const std::vector<std::string> &options = {}) {
        // The log goes to a file, which a crawl of thousands of requests can't fill as it
        // would a pipe that nobody reads meanwhile.
        std::vector<std::string> arguments = {"sh",
                                              "-c",
                                              "log=$1; shift; exec \"$@\" 2>>\"$log\"",
                                              "sh",
                                              path("server.log"),
                                              path("build/web_server"),
                                              "--port",
                                              "0"};
        if (https) {
            child_result made =
                run_child("/usr/bin/openssl",
                          {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           path("key.pem"), "-out", path("cert.pem"), "-days", "1", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
            EXPECT_EQ(made.status, 0) << made.standard_error;
            arguments.insert(arguments.end(),
                             {"--cert", path("cert.pem"), "--key", path("key.pem")});
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        running_server server = {start_child("/bin/sh", arguments), ""};
        char byte;
        while (read(server.process.standard_output, &byte, 1) == 1 && byte != '\n') {
            server.url += byte;
        }
        return server;
    }

    // Stops the server with `signal`; it must end of itself with status 0. Its log.
    std::string stop_server(running_server server, int signal) {
        kill(server.process.pid, signal);
        child_result ended = wait_for_child(server.process);
        const std::string log = read_file(path("server.log"));
        EXPECT_EQ(ended.status, 0) << "after signal " << signal << ": " << log;
        std::filesystem::remove(path("server.log"));
        return log;
    }

    // What Chromium's page holds after its scripts ran, and a picture of it at `screenshot`.
    // The page is asked for by a name that is not localhost, which Chromium would take as a
    // secure origin and offer brotli over HTTP too: as a device on the network is reached.
    std::string load_in_chromium(const std::string &url, const std::string &screenshot) {
        const std::string named = url.substr(0, url.find("127.0.0.1")) + "site.test" +
                                  url.substr(url.find("127.0.0.1") + 9);
        std::vector<std::string> common = {"chromium",
                                           "--headless",
                                           "--disable-gpu",
                                           "--disable-quic",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--ignore-certificate-errors",
                                           "--host-resolver-rules=MAP site.test 127.0.0.1",
                                           "--virtual-time-budget=5000"};
        if (geteuid() == 0) {
            common.push_back("--no-sandbox");
        }
        // Each run with a profile of its own, so that nothing comes from the other's cache.
        std::vector<std::string> dump = common;
        dump.insert(dump.end(), {"--user-data-dir=" + path("chromium-dump"), "--dump-dom", named});
        child_result dumped = run_child(chromium, dump);
        EXPECT_EQ(dumped.status, 0) << dumped.standard_error;
        std::vector<std::string> picture = common;
        picture.insert(picture.end(),
                       {"--user-data-dir=" + path("chromium-picture"), "--screenshot=" + screenshot,
                        "--window-size=1024,768", named});
        child_result pictured = run_child(chromium, picture);
        EXPECT_EQ(pictured.status, 0) << pictured.standard_error;
        EXPECT_TRUE(file_exists(screenshot)) << pictured.standard_error;
        std::filesystem::remove_all(path("chromium-dump"));
        std::filesystem::remove_all(path("chromium-picture"));
        return dumped.standard_output;
    }

    // Python's check of the running server against `tree`: it must find no fault.
    void check_with_python(const std::string &url, const std::string &tree) {
        child_result checked = run_child(
            python,
            {"python3", std::string(CARRAY_SOURCE_DIR) + "/tests/web_client_check.py", url, tree});
        EXPECT_EQ(checked.status, 0) << checked.standard_output << checked.standard_error;
        EXPECT_TRUE(contains(checked.standard_output, "result: 0 faults"))
            << checked.standard_output;
    }

    std::string artifact(const std::string &name) {
        std::filesystem::create_directories(TEST_ARTIFACTS);
        return std::string(TEST_ARTIFACTS) + "/" + name;
    }

    // The client check run with `arguments`: it must find no fault.
    void run_client_check(const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {"python3", source_dir + "/tests/web_client_check.py"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        child_result checked = run_child(python, command);
        EXPECT_EQ(checked.status, 0) << checked.standard_output << checked.standard_error;
        EXPECT_TRUE(contains(checked.standard_output, "result: 0 faults"))
            << checked.standard_output;
    }
};

// Served to clients, curl and Chromium.
class WebExample : public WebExampleBuild {
  protected:
    std::vector<std::string> tools() const override {
        return {"chromium", "curl", "openssl", "python3"};
    }
};

std::string curl(const std::vector<std::string> &options) {
    std::vector<std::string> arguments = {"curl", "-sS", "-k"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    child_result ran = run_child("/usr/bin/curl", arguments);
    EXPECT_EQ(ran.status, 0) << ran.standard_error;
    return ran.standard_output;
}

// The example's own site: every header and status Python checks; curl's --compressed, range and
// HEAD; Chromium's page after its scripts ran, with the JSON, the image and the stylesheet's
// colour, brotli served to it over HTTPS and gzip over HTTP; the server ends at SIGTERM and
// SIGINT with status 0.
TEST_F(WebExample, ServesItsSiteToClientsAndChromium) {
    build_example({});
    const std::string site = source_dir + "/examples/web/site";
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        running_server server = start_server(https);
        ASSERT_EQ(server.url, std::string(https ? "https" : "http") +
                                  "://127.0.0.1:" + server.url.substr(server.url.rfind(':') + 1));
        check_with_python(server.url, site);
        EXPECT_EQ(curl({"--compressed", server.url + "css/style.css"}),
                  read_file(site + "/css/style.css"));
        EXPECT_EQ(curl({"-r", "3-9", server.url + "index.html"}),
                  read_file(site + "/index.html").substr(3, 7));
        const std::string head = curl({"-I", "-H", "Accept-Encoding: gzip", server.url});
        EXPECT_TRUE(contains(head, "Content-Encoding: gzip\r\n")) << head;
        EXPECT_TRUE(contains(head, "Content-Type: text/html; charset=utf-8\r\n")) << head;
        EXPECT_TRUE(contains(head, "Vary: Accept-Encoding\r\n")) << head;
        const std::string dom =
            load_in_chromium(server.url, artifact(std::string("web_example_") +
                                                  (https ? "https" : "http") + ".png"));
        EXPECT_TRUE(contains(dom, "<p id=\"status\">JSON: hello from the table (5 files)</p>"))
            << dom;
        EXPECT_TRUE(contains(dom, "<p id=\"image\">Image: 32x32</p>")) << dom;
        EXPECT_TRUE(contains(dom, "<p id=\"colour\">Heading: rgb(12, 34, 56)</p>")) << dom;
        const std::string log = stop_server(server, https ? SIGINT : SIGTERM);
        // Browsers offer brotli over HTTPS alone.
        const std::string coding = https ? " br\n" : " gzip\n";
        for (const char *text : {"GET / 200", "GET /css/style.css 200", "GET /js/app.js 200",
                                 "GET /data/info.json 200"}) {
            EXPECT_TRUE(contains(log, text + coding)) << text << coding << log;
        }
        EXPECT_TRUE(contains(log, "GET /img/logo.png 200 identity\n")) << log;
    }
}

// A real site that nobody here wrote: CMake's HTML documentation, 3,889 files, some of them
// links out of its tree into /usr/share/javascript, which SITE_FOLLOW_LINKS takes. Every file,
// plain and in each coding, decodes to the file's bytes, and Chromium renders its index page
// with its stylesheets and scripts.
TEST_F(WebExample, ServesARealSiteNobodyHereWrote) {
    const std::string site = "/usr/share/doc/cmake-data/html";
    if (!file_exists(site + "/index.html")) {
        GTEST_SKIP() << site << " not found (cmake-doc)";
    }
    build_example({"-DSITE_DIR=" + site, "-DSITE_FOLLOW_LINKS=ON"});
    running_server server = start_server(true);
    check_with_python(server.url, site);
    const std::string dom = load_in_chromium(server.url, artifact("web_example_cmake_doc.png"));
    EXPECT_TRUE(contains(dom, "CMake")) << dom.substr(0, 2000);
    const std::string log = stop_server(server, SIGTERM);
    EXPECT_TRUE(contains(log, "GET / 200 br\n")) << log.substr(0, 2000);
    for (const char *asset :
         {"GET /_static/pygments.css 200 br\n", "GET /_static/cmake.css 200 br\n",
          "GET /_static/doctools.js 200 br\n"}) {
        EXPECT_TRUE(contains(log, asset))
            << asset << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
}

// Read from disk (SITE_FROM_DISK): Chromium loads the page, the test edits the stylesheet, and
// Chromium's reload shows the new style, with no build in between. The reload asks again with
// each entity-tag it holds: the edited file's has changed, so it comes anew, and the others
// are not modified.
TEST_F(WebExample, ReadFromDiskAReloadShowsAnEditedStylesheet) {
    std::filesystem::copy(source_dir + "/examples/web/site", path("site"),
                          std::filesystem::copy_options::recursive);
    build_example({"-DSITE_DIR=" + path("site"), "-DSITE_FROM_DISK=ON"});
    running_server server = start_server(false);
    child_result reloaded =
        run_child(python, {"python3", source_dir + "/tests/web_reload_check.py", server.url,
                           path("site/css/style.css"), "rgb(12, 34, 56)", "rgb(200, 30, 40)",
                           path("chromium-reload")});
    EXPECT_EQ(reloaded.status, 0) << reloaded.standard_output << reloaded.standard_error;
    EXPECT_EQ(reloaded.standard_output, "before: rgb(12, 34, 56)\nafter: rgb(200, 30, 40)\n");
    const std::string log = stop_server(server, SIGTERM);
    EXPECT_TRUE(contains(log, "carray: table 'site' is read from disk")) << log;
    const std::string stylesheet = "GET /css/style.css 200 identity\n";
    const size_t first = log.find(stylesheet);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(stylesheet, first + 1), std::string::npos) << log;
    EXPECT_TRUE(contains(log, "GET / 304 -\n")) << log;
    EXPECT_TRUE(contains(log, "GET /js/app.js 304 -\n")) << log;
}

// Requests that any client on the network may write, to the example built on its site, an
// empty file and folders whose names a path must encode.
class WebExampleRequests : public WebExampleBuild {
  protected:
    void build_odd_tree() {
        std::error_code error;
        std::filesystem::copy(source_dir + "/examples/web/site", path("tree"),
                              std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        for (const char *folder :
             {"100%", "a b", "q?x", "hash#1", "pct%41", "pctA", "\xc3\xbcn\xc3\xaf"}) {
            std::filesystem::create_directory(path("tree/") + folder, error);
            write_file(path("tree/") + folder + "/index.html",
                       std::string("<p>") + folder + "</p>\n");
        }
        write_file(path("tree/empty.txt"), "");
        build_example({"-DSITE_DIR=" + path("tree")});
    }
};

// Each fault a table of requests shows (the client check's REQUESTS and REFUSED): a Range the
// library refused (a last position past 2^63, the unit's case, `1-0`, `--1`, 2,000 ranges), a
// range of bytes the client refused, If-None-Match and If-Range by the selected
// representation's tag, Location from the target as sent, a method refused at once whatever
// body it announces, Cache-Control as given; a newline in a path writes no log line; a second
// server on the port in use is refused, naming it.
TEST_F(WebExampleRequests, AnsweredAsRfc9110Says) {
    build_odd_tree();
    if (HasFatalFailure()) {
        return;
    }
    running_server server = start_server(false);
    run_client_check({"--requests", server.url, "no-cache"});
    const std::string port = server.url.substr(server.url.rfind(':') + 1, std::string::npos);
    const std::string number = port.substr(0, port.size() - 1);
    // A server that shared the port would run on: it is stopped after a while.
    child_result second =
        run_child("/usr/bin/timeout", {"timeout", "5", path("build/web_server"), "--port", number});
    EXPECT_EQ(second.status, 1) << second.standard_output << second.standard_error;
    EXPECT_TRUE(
        contains(second.standard_error, "127.0.0.1 port " + number + ": the port is in use"))
        << second.standard_error;
    const std::string log = stop_server(server, SIGTERM);
    EXPECT_TRUE(contains(log, "GET /a%0AGET%20/forged%20200%20identity 404 -\n")) << log;
    EXPECT_FALSE(contains(log, "\nGET /forged")) << log;
    EXPECT_TRUE(contains(log, "GET /\\xc3\\xbcn\\xc3\\xaf 301 -\n")) << log;

    running_server cached = start_server(false, {"--cache-control", "public, max-age=60"});
    run_client_check({"--requests", cached.url, "public, max-age=60"});
    stop_server(cached, SIGTERM);
    child_result broken = run_child(path("build/web_server"),
                                    {"web_server", "--port", "0", "--cache-control", "a\nb"});
    EXPECT_EQ(broken.status, 2) << broken.standard_error;
    child_result help = run_child(path("build/web_server"), {"web_server", "--help"});
    EXPECT_EQ(help.status, 0) << help.standard_error;
    EXPECT_EQ(help.standard_output.compare(0, 18, "usage: web_server "), 0) << help.standard_output;

    // An IPv6 address is printed in brackets, as a URL takes it; a host without IPv6 can't
    // listen there, and says so.
    running_server six = start_server(false, {"--host", "::1"});
    if (six.url.empty()) {
        child_result refused = wait_for_child(six.process);
        EXPECT_EQ(refused.status, 1) << read_file(path("server.log"));
    } else {
        EXPECT_EQ(six.url.compare(0, 13, "http://[::1]:"), 0) << six.url;
        run_client_check({"--requests", six.url, "no-cache"});
        stop_server(six, SIGTERM);
    }
}

// nginx and the example on the same tree, with the example's own codings beside each file for
// nginx's gzip_static and brotli_static: the same matrix of requests sent raw to both, every
// difference one that the client check's EXPECTED_DIFFERENCES (and docs/tables.md) lists.
TEST_F(WebExampleRequests, AnsweredAsNginxAnswersThem) {
    const char nginx[] = "/usr/sbin/nginx";
    const char brotli_module[] = "/usr/lib/nginx/modules/ngx_http_brotli_static_module.so";
    if (!file_exists(nginx)) {
        GTEST_SKIP() << nginx << " not found (nginx-light)";
    }
    if (!file_exists(brotli_module)) {
        GTEST_SKIP() << brotli_module << " not found (libnginx-mod-http-brotli-static)";
    }
    build_odd_tree();
    if (HasFatalFailure()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(path("nginx/temp"), error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::copy(path("tree"), path("nginx/root"),
                          std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    const int port = free_loopback_port();
    // One process, in the foreground, every path its own; as root it would serve as another
    // user, which may not read the test's folder.
    write_file(path("nginx/nginx.conf"), std::string("load_module ") + brotli_module + ";\n" +
                                             (geteuid() == 0 ? "user root;\n" : "") +
                                             filled(R"(daemon off;
master_process off;
worker_processes 1;
pid @/nginx/nginx.pid;
error_log @/nginx/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    access_log off;
    client_body_temp_path @/nginx/temp/body;
    proxy_temp_path @/nginx/temp/proxy;
    fastcgi_temp_path @/nginx/temp/fastcgi;
    uwsgi_temp_path @/nginx/temp/uwsgi;
    scgi_temp_path @/nginx/temp/scgi;
    absolute_redirect off;
    gzip_static on;
    gzip_vary on;
    brotli_static on;
    server {
        listen 127.0.0.1:)") + std::to_string(port) +
                                             filled(R"(;
        root @/nginx/root;
    }
}
)"));
    child_process server = start_child(nginx, {"nginx", "-c", path("nginx/nginx.conf"), "-p",
                                               path("nginx"), "-e", path("nginx/error.log")});
    for (int tries = 0; tries < 500 && !accepts_connections(port); ++tries) {
        usleep(10000);
    }
    const bool listening = accepts_connections(port);
    if (listening) {
        running_server example = start_server(false);
        run_client_check({"--against-nginx", example.url,
                          "http://127.0.0.1:" + std::to_string(port) + "/", path("nginx/root")});
        stop_server(example, SIGTERM);
    }
    kill(server.pid, SIGTERM);
    wait_for_child(server);
    EXPECT_TRUE(listening) << read_file(path("nginx/error.log"));
}

} // namespace
