// Tables that serve the web: each entry's entity-tag, media type and stored codings, checked
// from the compiled program's side on every route; the negotiation and If-None-Match helpers
// against real header values; the codings' cache; the C++ access; and the includes.
#include "consumer_support.h"
#include "content_codings.h"
#include "data_digest.h"
#include "test_support.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// A small site: text that compresses, bytes that don't, names with and without a known type.
std::map<std::string, std::string> site_files() {
    std::string page = "<!doctype html><html><head><title>t</title></head><body>";
    for (int i = 0; i < 200; ++i) {
        page += "<p class=\"row\">Row " + std::to_string(i) + " of the table</p>\n";
    }
    page += "</body></html>\n";
    std::string style;
    for (int i = 0; i < 100; ++i) {
        style += ".c" + std::to_string(i) + " { color: #" + std::to_string(100000 + i) + "; }\n";
    }
    return {{"index.html", page},
            {"css/style.css", style},
            {"js/app.js", "document.title = 'x';\n"},
            {"data.json", "{\"answer\": 42}\n"},
            {"img/logo.png", random_bytes(3000, 7)},
            {"PHOTO.JPG", random_bytes(100, 8)},
            {"README", "plain\n"},
            {"font.woff2", random_bytes(64, 9)},
            {"blob.bin", std::string(4000, 'b')},
            {"empty.txt", ""}};
}

void write_site(const std::string &root) {
    for (const auto &file : site_files()) {
        std::filesystem::create_directories(
            std::filesystem::path(root + "/" + file.first).parent_path());
        write_file(root + "/" + file.first, file.second);
    }
}

// Prints each file's path, entity-tag, type and whether its first representation is its own
// bytes, then each representation, whose bytes go to <argv[1]>/<file>.<representation>.
const char dump_program[] = R"(#include "carray/site.h"
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
    size_t i, j;
    (void)argc;
    for (i = 0; i < site_count; ++i) {
        const struct carray_file *f = &site_files[i];
        const struct carray_variant *own = carray_file_variant(f, 0);
        printf("%s|%s|%s|%d\n", carray_file_path(f), carray_file_etag(f),
               carray_file_media_type(f),
               carray_variant_data(own) == carray_file_data(f) &&
                   carray_variant_size(own) == carray_file_size(f) &&
                   strcmp(carray_variant_etag(own), carray_file_etag(f)) == 0);
        for (j = 0; j < carray_file_variant_count(f); ++j) {
            const struct carray_variant *v = carray_file_variant(f, j);
            char name[512];
            FILE *out;
            sprintf(name, "%s/%u.%u", argv[1], (unsigned)i, (unsigned)j);
            out = fopen(name, "wb");
            fwrite(carray_variant_data(v), 1, carray_variant_size(v), out);
            fclose(out);
            printf(" %s|%s|%u\n", carray_variant_encoding(v), carray_variant_etag(v),
                   (unsigned)carray_variant_data(v)[carray_variant_size(v)]);
        }
    }
    return 0;
}
)";

struct representation {
    std::string encoding;
    std::string etag;
    std::string bytes;
    bool zero_after;
};

struct dumped_file {
    std::string etag;
    std::string media_type;
    bool own_bytes_first;
    std::vector<representation> stored;
};

// The dump program's report, with each representation's bytes read back.
std::map<std::string, dumped_file> read_dump(const std::string &report, const std::string &dir) {
    std::map<std::string, dumped_file> files;
    std::istringstream lines(report);
    std::string line;
    dumped_file *file = nullptr;
    int index = -1;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line[0] == ' ' ? line.substr(1) : line);
        for (std::string field; std::getline(parts, field, '|');) {
            fields.push_back(field);
        }
        if (line[0] != ' ') {
            file = &files[fields.at(0)];
            *file = {fields.at(1), fields.at(2), fields.at(3) == "1", {}};
            ++index;
            continue;
        }
        const std::string name =
            dir + "/" + std::to_string(index) + "." + std::to_string(file->stored.size());
        file->stored.push_back({fields.at(0), fields.at(1), read_file(name), fields.at(2) == "0"});
    }
    return files;
}

struct web_route {
    const char *label;
    std::vector<std::string> options; // carray-embed's, route included
    std::vector<std::string> compile; // the table's source and the program, as C
    const char *source;               // the table's source's name
};

void PrintTo(const web_route &c, std::ostream *stream) {
    *stream << c.label;
}

class WebTable : public TemporaryDirectoryTest, public ::testing::WithParamInterface<web_route> {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        const std::string missing = missing_tool({GetParam().compile[0]});
        if (!missing.empty()) {
            GTEST_SKIP() << missing << " not found";
        }
        write_site(path("site"));
    }

    // Makes the table `site` with `options`, builds the dump program and reads what it gives.
    std::map<std::string, dumped_file> dump(const std::vector<std::string> &options) {
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"site", path("out/carray"), path("site"), path("site")});
        child_result made = run_carray_embed(arguments);
        EXPECT_EQ(made.status, 0) << made.standard_error;
        write_file(path("main.c"), dump_program);
        std::vector<std::string> compile = GetParam().compile;
        compile.insert(compile.end(), {"-I" + path("out"), path("main.c"),
                                       path("out/carray/") + GetParam().source, "-o", path("app")});
        child_result compiled = run_child("/usr/bin/" + compile[0], compile);
        EXPECT_EQ(compiled.status, 0) << compiled.standard_error;
        EXPECT_EQ(compiled.standard_error, "");
        std::filesystem::create_directories(path("dump"));
        child_result ran = run_child(path("app"), {"app", path("dump")});
        EXPECT_EQ(ran.status, 0) << ran.standard_error;
        return read_dump(ran.standard_output, path("dump"));
    }
};

// Every file: its own digest as its entity-tag, the type of its extension (an override taking
// its place), its own bytes first, then each coding that saves a tenth, smallest first, which
// decodes to exactly the file's bytes and has the file's tag marked with its coding.
TEST_P(WebTable, EntriesCarryTagsTypesAndCodingsThatDecode) {
    const std::map<std::string, dumped_file> files =
        dump({"--compress", "br,gzip", "--mime-type", "bin=application/x-test", "--mime-type",
              "WOFF2=font/x-own"});
    const std::map<std::string, std::string> types = {
        {"index.html", "text/html; charset=utf-8"},
        {"css/style.css", "text/css; charset=utf-8"},
        {"js/app.js", "text/javascript; charset=utf-8"},
        {"data.json", "application/json; charset=utf-8"},
        {"img/logo.png", "image/png"},
        {"PHOTO.JPG", "image/jpeg"},
        {"README", "application/octet-stream"},
        {"font.woff2", "font/x-own"},
        {"blob.bin", "application/x-test"},
        {"empty.txt", "text/plain; charset=utf-8"}};
    ASSERT_EQ(files.size(), site_files().size());
    for (const auto &expected : site_files()) {
        SCOPED_TRACE(expected.first);
        const dumped_file &file = files.at(expected.first);
        const std::string digest = digest_of(expected.second);
        EXPECT_EQ(file.etag, "\"" + digest + "\"");
        EXPECT_EQ(file.media_type, types.at(expected.first));
        EXPECT_TRUE(file.own_bytes_first);
        ASSERT_FALSE(file.stored.empty());
        EXPECT_EQ(file.stored[0].encoding, "identity");
        EXPECT_EQ(file.stored[0].bytes, expected.second);
        for (size_t i = 1; i < file.stored.size(); ++i) {
            const representation &coded = file.stored[i];
            EXPECT_TRUE(coded.zero_after);
            EXPECT_EQ(coded.etag, "\"" + digest + "-" + coded.encoding + "\"");
            EXPECT_LE(coded.bytes.size() * 10, expected.second.size() * 9);
            EXPECT_LE(file.stored[i - (i > 1 ? 1 : 0)].bytes.size(), coded.bytes.size());
            const content_coding coding = coded.encoding == "br" ? brotli_coding : gzip_coding;
            EXPECT_TRUE(decodes_to(coding, as_bytes(coded.bytes), as_bytes(expected.second)))
                << coded.encoding;
        }
    }
    // Text that repeats stores both codings, brotli the smaller; random bytes and tiny files
    // store none.
    for (const char *compressed : {"index.html", "css/style.css", "blob.bin"}) {
        const dumped_file &file = files.at(compressed);
        ASSERT_EQ(file.stored.size(), 3u) << compressed;
        EXPECT_EQ(file.stored[1].encoding, "br");
        EXPECT_EQ(file.stored[2].encoding, "gzip");
    }
    for (const char *plain : {"img/logo.png", "PHOTO.JPG", "README", "empty.txt", "js/app.js"}) {
        EXPECT_EQ(files.at(plain).stored.size(), 1u) << plain;
    }
}

// Without codings a table stores each file's own bytes alone, with the same tags and types.
TEST_P(WebTable, WithoutCodingsEachFileIsItsOwnOnlyRepresentation) {
    const std::map<std::string, dumped_file> files = dump({});
    for (const auto &expected : site_files()) {
        const dumped_file &file = files.at(expected.first);
        EXPECT_EQ(file.etag, "\"" + digest_of(expected.second) + "\"") << expected.first;
        ASSERT_EQ(file.stored.size(), 1u) << expected.first;
        EXPECT_EQ(file.stored[0].bytes, expected.second);
    }
    EXPECT_EQ(files.at("index.html").media_type, "text/html; charset=utf-8");
}

const std::vector<std::string> strict_c = {"-Wall", "-Wextra", "-Wpedantic", "-Werror"};

std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string> &then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, WebTable,
    ::testing::Values(
        web_route{"gcc_asm", {"--asm"}, with({"gcc", "-std=gnu89"}, strict_c), "site.c"},
        web_route{"clang_asm", {"--asm"}, with({"clang", "-std=c99", "-fPIC"}, strict_c), "site.c"},
        web_route{"gcc_text", {}, with({"gcc", "-std=c89"}, strict_c), "site.c"},
        web_route{"gxx_text_cxx98",
                  {"--cxx"},
                  with({"g++", "-x", "c++", "-std=c++98"}, strict_c),
                  "site.cpp"},
        web_route{"tcc_text", {}, {"tcc"}, "site.c"}),
    case_label());

// A program that answers, for the file argv[2] of the table: "accept", the coding that
// site_negotiate picks for the Accept-Encoding value argv[3] (none given: no header); "match",
// whether site_matches takes the If-None-Match value argv[3]; "variant" and "range", whether
// site_variant_matches takes the If-None-Match value argv[4], and site_range_applies the
// If-Range value argv[4], for the file's representation coded as argv[3] ("none": NULL). Each
// `@` in a value is the file's digest.
const char http_program[] = R"(#include "carray/site.h"
#include <stdio.h>
#include <string.h>

static const struct carray_variant *stored(const struct carray_file *file, const char *coding) {
    size_t i;
    for (i = 0; file != NULL && i < carray_file_variant_count(file); ++i) {
        if (strcmp(carray_variant_encoding(carray_file_variant(file, i)), coding) == 0) {
            return carray_file_variant(file, i);
        }
    }
    return NULL;
}

static const char *filled(const struct carray_file *file, const char *value, char *out,
                          size_t size) {
    size_t i, j = 0;
    if (value == NULL) {
        return NULL;
    }
    for (i = 0; value[i] != '\0' && j + 40 < size; ++i) {
        if (value[i] == '@') {
            memcpy(out + j, carray_file_etag(file) + 1, 32);
            j += 32;
        } else {
            out[j++] = value[i];
        }
    }
    out[j] = '\0';
    return out;
}

int main(int argc, char **argv) {
    const struct carray_file *file = site_find(argv[2]);
    const char *value = argc > 3 ? argv[3] : NULL;
    char out[1024];
    if (strcmp(argv[1], "accept") == 0) {
        const struct carray_variant *variant = site_negotiate(file, value);
        printf("%s", variant == NULL ? "none" : carray_variant_encoding(variant));
    } else if (strcmp(argv[1], "match") == 0) {
        printf("%d", site_matches(file, filled(file, value, out, sizeof out)));
    } else {
        const struct carray_variant *variant = stored(file, argv[3]);
        value = filled(file, argc > 4 ? argv[4] : NULL, out, sizeof out);
        printf("%d", strcmp(argv[1], "variant") == 0 ? site_variant_matches(variant, value)
                                                     : site_range_applies(variant, value));
    }
    return 0;
}
)";

struct header_case {
    const char *value; // nullptr: no header at all
    const char *answer;
};

// A header's value asked of one of a file's representations.
struct variant_case {
    const char *encoding; // "none": no representation (NULL)
    const char *value;    // nullptr: no header at all
    const char *answer;
};

// The site's table with its codings, and the program above built from it with each C89
// compiler there is, which must all answer alike.
class HttpHelpers : public TemporaryDirectoryTest {
  protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        write_site(path("site"));
        ASSERT_EQ(run_carray_embed({"--files", "--asm", "--compress", "br,gzip", "site",
                                    path("out/carray"), path("site"), path("site")})
                      .status,
                  0);
        write_file(path("main.c"), http_program);
        for (const char *compiler : {"gcc", "clang"}) {
            if (!missing_tool({compiler}).empty()) {
                continue;
            }
            const std::string app = path(std::string("app_") + compiler);
            child_result compiled =
                run_child(std::string("/usr/bin/") + compiler,
                          with({compiler, "-std=c89"},
                               with(strict_c, {"-I" + path("out"), path("main.c"),
                                               path("out/carray/site.c"), "-o", app})));
            ASSERT_EQ(compiled.status, 0) << compiler << ": " << compiled.standard_error;
            apps.push_back(app);
        }
        ASSERT_FALSE(apps.empty()) << "no C compiler";
    }

    std::string ask(const std::vector<std::string> &arguments, const char *value) {
        std::vector<std::string> argv = {"app"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (value != nullptr) {
            argv.push_back(value);
        }
        const std::string answer = run_child(apps[0], argv).standard_output;
        for (size_t i = 1; i < apps.size(); ++i) {
            EXPECT_EQ(run_child(apps[i], argv).standard_output, answer) << apps[i];
        }
        return answer;
    }

    std::string ask(const char *mode, const char *file, const char *value) {
        return ask({mode, file}, value);
    }

    // Each case's value asked of `file`, which must answer as the case says.
    void expect_answers(const char *mode, const char *file, const std::vector<header_case> &cases) {
        for (const header_case &c : cases) {
            EXPECT_EQ(ask(mode, file, c.value), c.answer)
                << (c.value == nullptr ? "(no header)" : c.value);
        }
    }

    // The same for a representation of `file`.
    void expect_answers(const char *mode, const char *file,
                        const std::vector<variant_case> &cases) {
        for (const variant_case &c : cases) {
            EXPECT_EQ(ask({mode, file, c.encoding}, c.value), c.answer)
                << c.encoding << " " << (c.value == nullptr ? "(no header)" : c.value);
        }
    }

    std::vector<std::string> apps;
};

// index.html stores br and gzip, br the smaller; img/logo.png stores its own bytes alone. The
// values are those browsers and tools send, then the edges RFC 9110 gives.
TEST_F(HttpHelpers, NegotiatesAcceptEncodingByWeights) {
    const std::vector<header_case> coded = {
        {"gzip, deflate, br, zstd", "br"},       // Chromium over HTTPS
        {"gzip, deflate", "gzip"},               // Chromium and Firefox over HTTP
        {"gzip, deflate, br", "br"},             // Firefox over HTTPS
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", "br"}, // curl --compressed
        {"gzip", "gzip"},                        // Python's urllib, wget
        {"deflate, gzip;q=1.0, *;q=0.5", "gzip"},
        {"identity", "identity"},
        {"", "identity"},
        {nullptr, "identity"},
        {"*", "br"},
        {"*;q=0", "none"},
        {"identity;q=0", "none"},
        {"*;q=0, identity", "identity"},
        {"br;q=0, gzip", "gzip"},
        {"gzip;q=0.5, br;q=0.4", "gzip"},
        {"gzip;q=0.5, br;q=0.5", "br"},
        {"BR, GZIP", "br"},
        {"Gzip;Q=0.9, identity;q=0.5", "gzip"},
        {"  gzip ; q=0.5 ,\tbr ; q=0.9  ", "br"},
        {"x-gzip", "gzip"},
        {"deflate", "identity"},
        {"compress, zstd", "identity"},
        {"gzip;q=0", "identity"},
        {"gzip;q=0.001, identity;q=0", "gzip"},
        {"gzip;q=1.001", "identity"},
        {"gzip, br;q=0.9999", "gzip"},
        {"br;q=abc, gzip", "gzip"},
        {"br;q=, gzip", "gzip"},
        {"gzip;level=9", "gzip"},
        {",,, ,br", "br"},
        {"br;q=0.5, *", "gzip"},
        {"identity;q=1, br;q=0.999", "identity"},
    };
    expect_answers("accept", "index.html", coded);
    const std::vector<header_case> plain = {{"gzip, deflate, br, zstd", "identity"},
                                            {"identity;q=0", "none"},
                                            {"*;q=0", "none"},
                                            {"br, identity;q=0", "none"},
                                            {nullptr, "identity"}};
    expect_answers("accept", "img/logo.png", plain);
    EXPECT_EQ(ask("accept", "not/there.html", "gzip"), "none");
}

// `@` stands for the file's digest: "@" is its own bytes' tag, "@-br" and "@-gzip" its codings'.
TEST_F(HttpHelpers, MatchesIfNoneMatchByWeakComparison) {
    const std::vector<header_case> cases = {
        {"\"@\"", "1"},
        {"W/\"@\"", "1"},
        {"\"@-br\"", "1"},
        {"W/\"@-gzip\"", "1"},
        {"\"@-zstd\"", "0"},
        {"\"other\"", "0"},
        {"\"other\", \"@\"", "1"},
        {"\"other\",W/\"@-br\"", "1"},
        {" \"a\" ,\t\"b\" , \"@\" ", "1"},
        {"*", "1"},
        {"", "0"},
        {nullptr, "0"},
        {"@", "0"},
        {"\"@", "0"},
        {"w/\"@\"", "0"},
        {"\"@\"junk", "0"},
        {"\"@ \"", "0"},
        {"\"@\"\"\"", "0"},
    };
    expect_answers("match", "index.html", cases);
    // Another file's tag is not this one's.
    EXPECT_EQ(ask("match", "img/logo.png", "\"@-br\""), "0");
}

// The representation that negotiation selected is the one whose tag counts: a tag of another
// coding of the same file is another representation's (RFC 9110, 13.1.2), which _matches took.
TEST_F(HttpHelpers, VariantMatchesIfNoneMatchOfItsOwnTagOnly) {
    const std::vector<variant_case> cases = {
        {"identity", "\"@\"", "1"},
        {"identity", "W/\"@\"", "1"},
        {"br", "\"@-br\"", "1"},
        {"br", "W/\"@-br\"", "1"},
        {"gzip", "\"@-gzip\"", "1"},
        {"identity", "\"@-br\"", "0"},
        {"identity", "W/\"@-gzip\"", "0"},
        {"br", "\"@\"", "0"},
        {"br", "\"@-gzip\"", "0"},
        {"gzip", "\"@-br\", W/\"@\"", "0"},
        {"br", "\"@-gzip\", \"@-br\"", "1"},
        {"identity", "\"other\",W/\"@\"", "1"},
        {"identity", " \"a\" ,\t\"b\" , \"@\" ", "1"},
        {"identity", ", ,\"@\",,", "1"},
        {"identity", "\"@\", \"x\xc3\xa9\"", "1"}, // obs-text is an etagc
        {"identity", "*", "1"},
        {"br", " * ", "1"},
        {"identity", "*, \"@\"", "0"}, // "*" stands alone
        {"identity", "\"@\", *", "0"},
        {"identity", "", "0"},
        {"identity", " , ", "0"},
        {"identity", nullptr, "0"},
        {"none", "*", "0"},
        {"identity", "@", "0"},
        {"identity", "\"@", "0"},
        {"identity", "w/\"@\"", "0"},
        {"identity", "W/ \"@\"", "0"},
        {"identity", "\"@\"junk", "0"},
        {"identity", "\"@ \"", "0"},
        {"identity", "\"@\"\"\"", "0"},
        // Any malformed element spoils the whole value, before or after the tag.
        {"identity", "\"@\", junk", "0"},
        {"identity", "\"a\x01\", \"@\"", "0"},
        {"identity", "\"a b\", \"@\"", "0"},
        {"identity", "\"@\" \"x\"", "0"},
    };
    expect_answers("variant", "index.html", cases);
    // A file with its own bytes alone: its tag, and a coding it doesn't store.
    EXPECT_EQ(ask({"variant", "img/logo.png", "identity"}, "\"@\""), "1");
    EXPECT_EQ(ask({"variant", "img/logo.png", "identity"}, "\"@-br\""), "0");
    // _matches reads the value with the same reader: a malformed element spoils it there too.
    EXPECT_EQ(ask("match", "index.html", "\"@\", junk"), "0");
    EXPECT_EQ(ask("match", "index.html", "\"@\", *"), "0");
}

// If-Range compares strongly with the representation a Range would be cut from (RFC 9110,
// 13.1.5): a weak tag, another's, a date or anything malformed has the whole sent.
TEST_F(HttpHelpers, RangeAppliesForTheVariantsStrongTagOnly) {
    const std::vector<variant_case> cases = {
        {"identity", nullptr, "1"},
        {"identity", "\"@\"", "1"},
        {"br", "\"@-br\"", "1"},
        {"gzip", "\"@-gzip\"", "1"},
        {"identity", " \"@\"\t", "1"},
        {"identity", "W/\"@\"", "0"},
        {"br", "W/\"@-br\"", "0"},
        {"identity", "\"@-br\"", "0"},
        {"br", "\"@\"", "0"},
        {"gzip", "\"@-br\"", "0"},
        {"identity", "\"stale\"", "0"},
        {"identity", "Sat, 01 Jan 2000 00:00:00 GMT", "0"},
        {"identity", "Sunday, 06-Nov-94 08:49:37 GMT", "0"},
        {"identity", "", "0"},
        {"identity", "*", "0"},
        {"identity", "@", "0"},
        {"identity", "\"@", "0"},
        {"identity", "\"@\"junk", "0"},
        {"identity", "\"@\", \"@\"", "0"}, // one tag, not a list
        {"identity", "\"@ \"", "0"},
        {"identity", "\"\"", "0"},
        {"none", nullptr, "0"},
        {"none", "\"@\"", "0"},
    };
    expect_answers("range", "index.html", cases);
    EXPECT_EQ(ask({"range", "img/logo.png", "identity"}, "\"@\""), "1");
    EXPECT_EQ(ask({"range", "img/logo.png", "identity"}, nullptr), "1");
}

class WebTableByHand : public TemporaryDirectoryTest {
  protected:
    // The site's table with its codings on the assembly route, into out/carray.
    std::vector<std::string> coded_site_arguments() const {
        return {"--files",          "--asm",      "--compress", "br,gzip", "site",
                path("out/carray"), path("site"), path("site")};
    }

    // Two runs of `arguments`: the first makes the codings and the second checks them, after the
    // coarsest clock's tick has passed since the files and the codings were written, so that the
    // second's records vouch for them: the next run takes every file and coding unchanged since
    // unread.
    static void run_until_the_cache_vouches(const std::vector<std::string> &arguments) {
        for (int run = 0; run < 2; ++run) {
            if (run == 1) {
                wait_out_the_clock_tick();
            }
            child_result ran = run_carray_embed(arguments);
            ASSERT_EQ(ran.status, 0) << ran.standard_error;
        }
    }
};

struct cache_entry {
    ino_t inode;
    long long modified;
};

// The codings in the cache, by name; its digests' file aside.
std::map<std::string, cache_entry> cache_entries(const std::string &folder) {
    std::map<std::string, cache_entry> entries;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "digests") {
            continue;
        }
        struct stat status;
        lstat(entry.path().c_str(), &status);
        entries[entry.path().filename().string()] = {
            status.st_ino, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
    }
    return entries;
}

// The codings are kept by digest: an edit of one file encodes that file alone, every other
// coding is read back as it was, and the edited file's old codings go.
TEST_F(WebTableByHand, EditEncodesThatFileOnly) {
    write_site(path("site"));
    const std::vector<std::string> arguments = {
        "--files", "--compress", "br,gzip", "site", path("out/carray"), path("site"), path("site")};
    ASSERT_EQ(run_carray_embed(arguments).status, 0);
    const std::string cache = path("out/carray/.site.carray-embed-cache");
    const std::map<std::string, cache_entry> before = cache_entries(cache);
    EXPECT_EQ(before.size(), 2 * site_files().size()); // those that don't pay too
    const std::string old_style = digest_of(read_file(path("site/css/style.css")));
    write_file(path("site/css/style.css"), read_file(path("site/css/style.css")) + ".new {}\n");
    const std::string new_style = digest_of(read_file(path("site/css/style.css")));
    ASSERT_EQ(run_carray_embed(arguments).status, 0);
    const std::map<std::string, cache_entry> after = cache_entries(cache);
    EXPECT_EQ(after.size(), before.size());
    for (const auto &entry : before) {
        if (entry.first.compare(0, 32, old_style) == 0) {
            EXPECT_EQ(after.count(entry.first), 0u) << entry.first;
            continue;
        }
        ASSERT_EQ(after.count(entry.first), 1u) << entry.first;
        EXPECT_EQ(after.at(entry.first).inode, entry.second.inode) << entry.first;
        EXPECT_EQ(after.at(entry.first).modified, entry.second.modified) << entry.first;
    }
    EXPECT_EQ(after.count(new_style + ".br"), 1u);
    EXPECT_EQ(after.count(new_style + ".gz"), 1u);
}

// The sources, headers and depfiles in a run's output folder, by name.
std::map<std::string, std::string> written_outputs(const std::string &folder) {
    std::map<std::string, std::string> outputs;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            outputs[entry.path().filename().string()] = read_file(entry.path().string());
        }
    }
    return outputs;
}

// An edit's run writes the parts that the cache vouches for, and the depfiles, while it encodes
// the edited file: what it writes is what a run from nothing writes.
TEST_F(WebTableByHand, AnEditWritesWhatARunFromNothingWrites) {
    write_site(path("site"));
    const std::vector<std::string> arguments = {"--files",
                                                "--asm",
                                                "--parts",
                                                "3",
                                                "--compress",
                                                "br,gzip",
                                                "--depfile",
                                                path("out/site.d"),
                                                "--part-depfiles",
                                                path("out/site.part"),
                                                "site",
                                                path("out"),
                                                path("site"),
                                                path("site")};
    ASSERT_NO_FATAL_FAILURE(run_until_the_cache_vouches(arguments));
    write_file(path("site/css/style.css"), read_file(path("site/css/style.css")) + ".new {}\n");
    child_result edited = run_carray_embed(arguments);
    ASSERT_EQ(edited.status, 0) << edited.standard_error;
    const std::map<std::string, std::string> after_edit = written_outputs(path("out"));
    std::filesystem::remove_all(path("out"));
    child_result fresh = run_carray_embed(arguments);
    ASSERT_EQ(fresh.status, 0) << fresh.standard_error;
    const std::map<std::string, std::string> from_nothing = written_outputs(path("out"));
    EXPECT_EQ(after_edit.size(), 10u); // the header, the index, its lookups, 3 parts, 4 depfiles
    EXPECT_EQ(after_edit.size(), from_nothing.size());
    for (const auto &output : from_nothing) {
        EXPECT_EQ(after_edit.count(output.first), 1u) << output.first;
        EXPECT_TRUE(after_edit.count(output.first) == 0 ||
                    after_edit.at(output.first) == output.second)
            << output.first;
    }
}

// A coding that a run checked and that kept its identity since is taken by the next run
// unread, as the file is: on the assembly route, a run after nothing changed opens none of the
// files and none of the codings, and after an edit only the edited file, whose codings it makes.
TEST_F(WebTableByHand, KeptCodingsAreTakenUnread) {
    if (!missing_tool({"strace"}).empty()) {
        GTEST_SKIP() << "strace not found";
    }
    write_site(path("site"));
    const std::vector<std::string> arguments = coded_site_arguments();
    ASSERT_NO_FATAL_FAILURE(run_until_the_cache_vouches(arguments));
    const std::string source = read_file(path("out/carray/site.c"));
    auto opened = [&]() {
        // Only the opens that succeed, each on a line of its own, whichever thread made it.
        std::vector<std::string> traced = {
            "strace",           "-f", "-z", "-e", "trace=openat", "-o", path("trace.txt"),
            CARRAY_EMBED_BINARY};
        traced.insert(traced.end(), arguments.begin(), arguments.end());
        // LeakSanitizer, in a sanitizer build, refuses to run under a tracer.
        child_options untracked_leaks;
        untracked_leaks.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        child_result ran = run_child("/usr/bin/strace", traced, untracked_leaks);
        EXPECT_EQ(ran.status, 0) << ran.standard_error;
        std::string names;
        std::istringstream lines(read_file(path("trace.txt")));
        for (std::string line; std::getline(lines, line);) {
            if (!contains(line, ".new-") && !contains(line, "O_DIRECTORY") &&
                (contains(line, path("site/")) || contains(line, ".br\"") ||
                 contains(line, ".gz\""))) {
                names += line.substr(line.find('"')) + "\n";
            }
        }
        return names;
    };
    EXPECT_EQ(opened(), "");
    EXPECT_EQ(read_file(path("out/carray/site.c")), source);
    write_file(path("site/css/style.css"), read_file(path("site/css/style.css")) + ".new {}\n");
    const std::string after_edit = opened();
    EXPECT_TRUE(contains(after_edit, path("site/css/style.css"))) << after_edit;
    EXPECT_EQ(after_edit.find(path("site/index.html")), std::string::npos) << after_edit;
    EXPECT_EQ(after_edit.find(".br\""), std::string::npos) << after_edit;
}

// A coding whose record vouches for it, changed since (in place, as a link, or by a rename of
// another coding's copy over it), is decoded again and made anew: the record vouches for the
// identity the coding had, not for the name.
TEST_F(WebTableByHand, CodingChangedSinceItsRecordIsCheckedAgain) {
    write_site(path("site"));
    const std::vector<std::string> arguments = coded_site_arguments();
    ASSERT_NO_FATAL_FAILURE(run_until_the_cache_vouches(arguments));
    const std::string cache = path("out/carray/.site.carray-embed-cache/");
    const std::string page = digest_of(read_file(path("site/index.html")));
    const std::string style = digest_of(read_file(path("site/css/style.css")));
    const std::string script = digest_of(read_file(path("site/js/app.js")));
    write_file(cache + page + ".br", read_file(cache + style + ".br"));
    std::filesystem::copy_file(cache + style + ".gz", path("copy.gz"));
    std::filesystem::rename(path("copy.gz"), cache + script + ".gz");
    std::filesystem::remove(cache + style + ".gz");
    std::filesystem::create_symlink(cache + page + ".gz", cache + style + ".gz");
    ASSERT_EQ(run_carray_embed(arguments).status, 0);
    for (const auto &[file, coding, source] :
         std::vector<std::tuple<std::string, content_coding, std::string>>{
             {page + ".br", brotli_coding, "site/index.html"},
             {script + ".gz", gzip_coding, "site/js/app.js"},
             {style + ".gz", gzip_coding, "site/css/style.css"}}) {
        EXPECT_FALSE(std::filesystem::is_symlink(cache + file)) << file;
        EXPECT_TRUE(decodes_to(coding, as_bytes(read_file(cache + file)),
                               as_bytes(read_file(path(source)))))
            << file;
    }
}

// A table may hold a file of the cache's folder itself, given by its path: the cache's record of
// that file is of its own bytes, never the coding's, whose digest is of the bytes it decodes to.
TEST_F(WebTableByHand, CachedCodingGivenAsAFileHasItsOwnDigest) {
    write_site(path("site"));
    std::vector<std::string> arguments = {"--files", "--asm",     "--compress", "br,gzip",
                                          "site",    path("out"), directory,    path("site")};
    ASSERT_NO_FATAL_FAILURE(run_until_the_cache_vouches(arguments));
    const std::string coding = path("out/.site.carray-embed-cache/") +
                               digest_of(read_file(path("site/index.html"))) + ".br";
    arguments.push_back(coding);
    for (int run = 0; run < 3; ++run) {
        usleep(30000);
        ASSERT_EQ(run_carray_embed(arguments).status, 0);
        std::string etag = "(not in the table)";
        for (const table_entry &file : table_entries(path("out"), "site")) {
            etag = directory + "/" + file.path == coding ? file.etag : etag;
        }
        EXPECT_EQ(etag, "\"" + digest_of(read_file(coding)) + "\"") << "run " << run;
    }
}

// Whatever the cache holds, the table's codings decode to the files' bytes: a coding of other
// bytes under a file's digest, garbage, a link to another file's coding, and a cut stream are
// each made again; a name the cache doesn't give, and another's file, are left alone.
TEST_F(WebTableByHand, CacheIsTakenOnlyWhereItDecodesToTheFile) {
    write_site(path("site"));
    const std::vector<std::string> arguments = {
        "--files", "--compress", "br,gzip", "site", path("out/carray"), path("site"), path("site")};
    ASSERT_EQ(run_carray_embed(arguments).status, 0);
    const std::string cache = path("out/carray/.site.carray-embed-cache/");
    const std::string page = digest_of(read_file(path("site/index.html")));
    const std::string style = digest_of(read_file(path("site/css/style.css")));
    const std::string blob = digest_of(read_file(path("site/blob.bin")));
    std::filesystem::copy_file(cache + style + ".br", cache + page + ".br",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(cache + page + ".gz", "garbage that is no gzip stream at all");
    std::filesystem::remove(cache + style + ".gz");
    std::filesystem::create_symlink(cache + page + ".br", cache + style + ".gz");
    const std::string cut = read_file(cache + blob + ".br");
    write_file(cache + blob + ".br", cut.substr(0, cut.size() / 2));
    write_file(cache + "notes.txt", "mine");
    ASSERT_EQ(run_carray_embed(arguments).status, 0);
    for (const auto &[file, coding] :
         std::vector<std::pair<std::string, content_coding>>{{page + ".br", brotli_coding},
                                                             {page + ".gz", gzip_coding},
                                                             {style + ".gz", gzip_coding},
                                                             {blob + ".br", brotli_coding}}) {
        const std::string source = file.compare(0, 32, page) == 0    ? "site/index.html"
                                   : file.compare(0, 32, style) == 0 ? "site/css/style.css"
                                                                     : "site/blob.bin";
        EXPECT_FALSE(std::filesystem::is_symlink(cache + file)) << file;
        EXPECT_TRUE(decodes_to(coding, as_bytes(read_file(cache + file)),
                               as_bytes(read_file(path(source)))))
            << file;
    }
    EXPECT_EQ(read_file(cache + "notes.txt"), "mine");
}

// A cache folder that is a link would have the run write and remove where it leads: it is no
// cache, and the run keeps its codings in a folder of its own beside it.
TEST_F(WebTableByHand, CacheThatIsALinkIsRefused) {
    write_site(path("site"));
    std::filesystem::create_directories(path("out/carray"));
    std::filesystem::create_directories(path("elsewhere"));
    write_file(path("elsewhere/0123456789abcdef0123456789abcdef.br"), "someone's");
    std::filesystem::create_directory_symlink(path("elsewhere"),
                                              path("out/carray/.site.carray-embed-cache"));
    child_result made = run_carray_embed(
        {"--files", "--compress", "br", "site", path("out/carray"), path("site"), path("site")});
    EXPECT_EQ(made.status, 0) << made.standard_error;
    EXPECT_EQ(made.standard_error,
              "carray-embed: cache " + path("out/carray/.site.carray-embed-cache") +
                  " not read: it is a link or no folder; kept in " +
                  path("out/carray/.site.carray-embed-cache-2") + " instead\n");
    EXPECT_EQ(entries("elsewhere"),
              std::vector<std::string>{"0123456789abcdef0123456789abcdef.br"});
}

// What a table of codings and types refuses, naming what was given.
TEST_F(WebTableByHand, RefusesCodingsAndTypesItCantTake) {
    write_site(path("site"));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--compress", "zstd"}, "--compress takes br and gzip, with commas between, not 'zstd'"},
        {{"--compress", "br,"}, "not ''"},
        {{"--mime-type", "bin"}, "media type 'bin' is not <ext>=<type>"},
        {{"--mime-type", ".bin=text/plain"}, "is not <ext>=<type>"},
        {{"--mime-type", "bin=text"}, "media type 'text' for .bin is not type/subtype"},
        {{"--mime-type", "bin=text/plain\r\nSet-Cookie: a=b"}, "is not type/subtype"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), c.first.begin(), c.first.end());
        arguments.insert(arguments.end(), {"site", path("out"), path("site"), path("site")});
        child_result made = run_carray_embed(arguments);
        EXPECT_EQ(made.status, 1) << c.second;
        EXPECT_TRUE(contains(made.standard_error, c.second)) << made.standard_error;
    }
    child_result array =
        run_carray_embed({"--compress", "br", path("site/README"), "readme", path("out")});
    EXPECT_EQ(array.status, 1);
    EXPECT_TRUE(contains(array.standard_error, "option --compress is for a table"))
        << array.standard_error;
}

// Includes choose the walked files that a table keeps, by path or by name; then the excludes
// leave out theirs. Files given by name are kept, since they were asked for.
TEST_F(WebTableByHand, IncludesKeepOnlyWhatMatches) {
    write_site(path("site"));
    struct include_case {
        std::vector<std::string> options;
        std::vector<std::string> paths;
    };
    const std::vector<include_case> cases = {
        {{"--include", "*.html", "--include", "css/*"}, {"css/style.css", "index.html"}},
        {{"--include", "*.js*"}, {"data.json", "js/app.js"}},
        {{"--include", "*.*", "--exclude", "*.png", "--exclude", "*.JPG", "--exclude", "*.bin"},
         {"css/style.css", "data.json", "empty.txt", "font.woff2", "index.html", "js/app.js"}},
        {{"--include", "nothing-matches"}, {}},
    };
    for (const include_case &c : cases) {
        std::vector<std::string> arguments = {"--files"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"site", path("out"), path("site"), path("site")});
        child_result made = run_carray_embed(arguments);
        ASSERT_EQ(made.status, 0) << made.standard_error;
        EXPECT_EQ(table_paths(path("out"), "site"), c.paths) << c.options[1];
    }
    child_result given = run_carray_embed(
        {"--files", "--include", "*.css", "site", path("out"), path("site"), path("site/README")});
    ASSERT_EQ(given.status, 0) << given.standard_error;
    EXPECT_EQ(table_paths(path("out"), "site"), std::vector<std::string>{"README"})
        << given.standard_error;
}

// The text of an older carray-embed's header, whose struct carray_file had three fields.
const char older_header[] = R"(#ifndef OLDER_H
#define OLDER_H
#include <stddef.h>
#ifndef CARRAY_FILE_DEFINED
#define CARRAY_FILE_DEFINED
struct carray_file {
    const char *path;
    const unsigned char *data;
    size_t size;
};
#endif
extern const struct carray_file older_files[];
#endif
)";

// The text of the header of a table that the carray-embed before this one wrote, layout 2,
// whose records held pointers; its comments aside.
const char layout2_header[] = R"(#ifndef CARRAY_EMBED_FILES_before_H
#define CARRAY_EMBED_FILES_before_H
#include <stddef.h>
#if defined(CARRAY_FILE_DEFINED) || (defined(CARRAY_FILE_LAYOUT) && CARRAY_FILE_LAYOUT != 2)
#error "struct carray_file differs between two tables' headers: make them with one carray-embed"
#endif
#ifndef CARRAY_FILE_LAYOUT
#define CARRAY_FILE_LAYOUT 2
struct carray_variant {
    const char *encoding;
    const unsigned char *data;
    size_t size;
    const char *etag;
};
struct carray_metadata {
    const char *etag;
    const char *media_type;
    const struct carray_variant *variants;
    size_t variant_count;
};
struct carray_file {
    const char *path;
    const unsigned char *data;
    size_t size;
    const struct carray_metadata *metadata;
};
#if defined(_MSVC_LANG)
#define CARRAY_FILE_CXX _MSVC_LANG
#elif defined(__cplusplus)
#define CARRAY_FILE_CXX __cplusplus
#else
#define CARRAY_FILE_CXX 0L
#endif
#if CARRAY_FILE_CXX >= 201703L
#include <string_view>
namespace carray {
template <typename Entry> struct entries {
    const Entry *first;
    size_t count;
    constexpr const Entry *begin() const noexcept { return first; }
    constexpr const Entry *end() const noexcept { return first + count; }
    constexpr size_t size() const noexcept { return count; }
    constexpr bool empty() const noexcept { return count == 0; }
};
inline std::string_view path(const carray_file &file) noexcept { return file.path; }
inline std::string_view etag(const carray_variant &variant) noexcept { return variant.etag; }
inline entries<carray_variant> variants(const carray_file &file) noexcept {
    return {file.metadata->variants, file.metadata->variant_count};
}
} /* namespace carray */
#endif
#endif
#ifdef __cplusplus
extern "C" {
#endif
const struct carray_file *before_find(const char *path);
const struct carray_file *before_find_n(const char *path, size_t length);
const struct carray_variant *before_negotiate(const struct carray_file *file,
                                              const char *accept_encoding);
extern const struct carray_file before_files[];
extern const size_t before_count;
#ifdef __cplusplus
}
#endif
#endif
)";

// Headers of two layouts in one program stop its compile, in either order, in C and in C++: a
// header that guards against another layout, at its guard; this layout's headers go together.
TEST_F(WebTableByHand, HeadersOfTwoLayoutsStopTheCompile) {
    write_site(path("site"));
    ASSERT_EQ(
        run_carray_embed({"--files", "--only", "header", "site", path("out/carray"), path("site")})
            .status,
        0);
    ASSERT_EQ(
        run_carray_embed({"--files", "--only", "header", "more", path("out/carray"), path("site")})
            .status,
        0);
    write_file(path("out/older.h"), older_header);
    write_file(path("out/before.h"), layout2_header);
    struct unit_case {
        const char *includes;
        bool compiles;
        bool stops_at_the_guard; // else at the second definition of the records
    };
    const std::vector<unit_case> units = {
        {"#include \"older.h\"\n#include \"carray/site.h\"\n", false, true},
        {"#include \"carray/site.h\"\n#include \"older.h\"\n", false, false},
        {"#include \"before.h\"\n#include \"carray/site.h\"\n", false, true},
        {"#include \"carray/site.h\"\n#include \"before.h\"\n", false, true},
        {"#include \"carray/site.h\"\n#include \"carray/more.h\"\n", true, false}};
    const std::string guard =
        "struct carray_file differs between two tables' headers: make them with one carray-embed";
    for (const char *compiler : {"gcc", "g++"}) {
        for (const unit_case &unit : units) {
            write_file(path("unit.c"),
                       std::string(unit.includes) + "int main(void) { return 0; }\n");
            child_result compiled =
                run_child(std::string("/usr/bin/") + compiler,
                          {compiler, "-x", compiler == std::string("gcc") ? "c" : "c++",
                           "-fsyntax-only", "-I" + path("out"), path("unit.c")});
            EXPECT_EQ(compiled.status == 0, unit.compiles)
                << compiler << "\n"
                << unit.includes << compiled.standard_error;
            EXPECT_EQ(contains(compiled.standard_error, guard), unit.stops_at_the_guard)
                << compiler << "\n"
                << unit.includes << compiled.standard_error;
        }
    }
}

// The C++ access: found by a string_view or a string, the bytes as text and, in C++20, as a
// span, range-for over every file, over a folder and over a file's codings, the metadata; no
// cast or allocation at the call site, clean with every warning.
const char cxx_program[] = R"(#include "carray/site.h"
#include <cstdio>
#include <string>
#include <string_view>
int main() {
    using namespace std::string_view_literals;
    const std::string key = "css/style.css";
    const carray_file *css = site_find(key);
    const carray_file *page = site_find("index.html"sv.substr(0, 10));
    if (css == nullptr || page == nullptr || site_find("css"sv) != nullptr) {
        return 1;
    }
    std::string_view text = carray::text(*css);
    std::size_t all = 0, in_css = 0;
    for (const carray_file &file : site_list()) {
        all += carray::path(file).size() > 0;
    }
    for (const carray_file &file : site_list("css/"sv)) {
        in_css += carray::path(file).substr(0, 4) == "css/";
    }
    std::printf("%zu %zu %zu %d %.*s|%.*s|", all, in_css, text.size(), text.substr(0, 3) == ".c0",
                static_cast<int>(carray::etag(*page).size()), carray::etag(*page).data(),
                static_cast<int>(carray::media_type(*page).size()),
                carray::media_type(*page).data());
    for (const carray_variant &variant : carray::variants(*page)) {
        std::printf("%.*s:%zu ", static_cast<int>(carray::encoding(variant).size()),
                    carray::encoding(variant).data(), carray::text(variant).size());
    }
#if __cplusplus >= 202002L
    std::printf("span %zu", carray::bytes(*css).size() + carray::bytes(carray::variants(*page)[0]).size());
#endif
    return site_list().size() == site_count && !site_list("nothing").empty() ? 2 : 0;
}
)";

struct cxx_case {
    const char *label;
    const char *compiler;
    const char *standard;
};

void PrintTo(const cxx_case &c, std::ostream *stream) {
    *stream << c.label;
}

class CxxAccess : public TemporaryDirectoryTest, public ::testing::WithParamInterface<cxx_case> {};

TEST_P(CxxAccess, CompilesCleanAndRuns) {
    const cxx_case &c = GetParam();
    write_site(path("site"));
    ASSERT_EQ(run_carray_embed({"--files", "--asm", "--compress", "br,gzip", "site",
                                path("out/carray"), path("site"), path("site")})
                  .status,
              0);
    write_file(path("main.cpp"), cxx_program);
    const std::string c_compiler = c.compiler == std::string("g++") ? "gcc" : "clang";
    child_result table = run_child(
        "/usr/bin/" + c_compiler,
        with({c_compiler, "-c"}, with(strict_c, {"-I" + path("out"), path("out/carray/site.c"),
                                                 "-o", path("site.o")})));
    ASSERT_EQ(table.status, 0) << table.standard_error;
    child_result compiled = run_child(
        std::string("/usr/bin/") + c.compiler,
        with({c.compiler, c.standard}, with(strict_c, {"-I" + path("out"), path("main.cpp"),
                                                       path("site.o"), "-o", path("app")})));
    ASSERT_EQ(compiled.status, 0) << compiled.standard_error;
    child_result ran = run_child(path("app"), {"app"});
    EXPECT_EQ(ran.status, 0);
    const std::string page = site_files().at("index.html");
    const std::string expected =
        "10 1 " + std::to_string(site_files().at("css/style.css").size()) + " 1 \"" +
        digest_of(page) + "\"|text/html; charset=utf-8|identity:" + std::to_string(page.size()) +
        " br:";
    EXPECT_EQ(ran.standard_output.substr(0, expected.size()), expected) << ran.standard_output;
    EXPECT_TRUE(contains(ran.standard_output, " gzip:")) << ran.standard_output;
    EXPECT_EQ(contains(ran.standard_output, "span "), c.standard == std::string("-std=c++20"))
        << ran.standard_output;
}

INSTANTIATE_TEST_SUITE_P(Compilers, CxxAccess,
                         ::testing::Values(cxx_case{"gxx_17", "g++", "-std=c++17"},
                                           cxx_case{"gxx_20", "g++", "-std=c++20"},
                                           cxx_case{"clangxx_17", "clang++", "-std=c++17"},
                                           cxx_case{"clangxx_20", "clang++", "-std=c++20"}),
                         case_label());

// A record finds its table by its own place among the table's records, so a copy of one is no
// record: from C++11 on, each way to copy a file's or a representation's record stops the
// compile at the deleted copy, and the same program that holds a reference compiles clean.
const char record_program[] = R"(#include "carray/site.h"
#include <cstdio>
int main() {
    @
    return 0;
}
)";

struct record_use {
    const char *kept;   // compiles clean
    const char *copied; // the same with a copy
};

const record_use record_uses[] = {
    {"const carray_file &copy = *site_find(\"x\");\n    std::puts(carray_file_path(&copy));",
     "carray_file copy = *site_find(\"x\");\n    std::puts(carray_file_path(&copy));"},
    {"const carray_variant &own = *carray_file_variant(site_find(\"x\"), 0);\n"
     "    std::puts(carray_variant_etag(&own));",
     "const carray_variant own = *carray_file_variant(site_find(\"x\"), 0);\n"
     "    std::puts(carray_variant_etag(&own));"},
    {"const carray_file *other = site_files;\n    other = site_find(\"x\");\n"
     "    std::puts(carray_file_path(other));",
     "carray_file other;\n    other = *site_find(\"x\");\n"
     "    std::puts(carray_file_path(&other));"},
};

class CxxRecords : public TemporaryDirectoryTest, public ::testing::WithParamInterface<cxx_case> {};

TEST_P(CxxRecords, CopyOfARecordStopsTheCompile) {
    const cxx_case &c = GetParam();
    if (!missing_tool({c.compiler}).empty()) {
        GTEST_SKIP() << c.compiler << " not found";
    }
    write_site(path("site"));
    ASSERT_EQ(run_carray_embed({"--files", "--only", "header", "--compress", "br,gzip", "site",
                                path("out/carray"), path("site")})
                  .status,
              0);
    const std::string program = record_program;
    const size_t at = program.find('@');
    for (const record_use &use : record_uses) {
        for (const bool copied : {false, true}) {
            const std::string body = copied ? use.copied : use.kept;
            write_file(path("main.cpp"), program.substr(0, at) + body + program.substr(at + 1));
            child_result compiled =
                run_child(std::string("/usr/bin/") + c.compiler,
                          with({c.compiler, c.standard, "-fsyntax-only"},
                               with(strict_c, {"-I" + path("out"), path("main.cpp")})));
            EXPECT_EQ(compiled.status == 0, !copied) << body << "\n" << compiled.standard_error;
            EXPECT_EQ(contains(compiled.standard_error, "deleted"), copied)
                << body << "\n"
                << compiled.standard_error;
            EXPECT_TRUE(copied || compiled.standard_error.empty()) << compiled.standard_error;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CxxRecords,
                         ::testing::Values(cxx_case{"gxx_11", "g++", "-std=c++11"},
                                           cxx_case{"gxx_20", "g++", "-std=c++20"},
                                           cxx_case{"clangxx_11", "clang++", "-std=c++11"},
                                           cxx_case{"clangxx_20", "clang++", "-std=c++20"}),
                         case_label());

// Windows compilers: MinGW-w64's g++ takes the C++ access clean in C++17, and clang-cl, with
// MSVC's front end, the table's C at /W4 /WX on the text and coff routes.
TEST_F(WebTableByHand, WindowsCompilersTakeTheTableClean) {
    const std::string missing = missing_tool({"x86_64-w64-mingw32-g++", "clang-cl-14"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_site(path("site"));
    write_file(path("main.cpp"), cxx_program);
    for (const std::vector<std::string> &route :
         {std::vector<std::string>{}, std::vector<std::string>{"--coff", "x64"}}) {
        std::vector<std::string> arguments = {"--files", "--compress", "br,gzip"};
        arguments.insert(arguments.end(), route.begin(), route.end());
        arguments.insert(arguments.end(), {"site", path("out/carray"), path("site"), path("site")});
        ASSERT_EQ(run_carray_embed(arguments).status, 0);
        child_result msvc =
            run_child("/usr/bin/clang-cl-14",
                      {"clang-cl-14", "--target=x86_64-pc-windows-msvc", "/c", "/W4", "/WX",
                       "/I" + path("out"), path("out/carray/site.c"), "/Fo" + path("site.obj")});
        EXPECT_EQ(msvc.status, 0) << msvc.standard_output << msvc.standard_error;
    }
    child_result mingw = run_child(
        "/usr/bin/x86_64-w64-mingw32-g++",
        with({"x86_64-w64-mingw32-g++", "-std=c++17", "-c"},
             with(strict_c, {"-I" + path("out"), path("main.cpp"), "-o", path("main.o")})));
    EXPECT_EQ(mingw.status, 0) << mingw.standard_error;
}

// carray_embed_files with INCLUDE, COMPRESS and MIME_TYPES, under Ninja and Makefiles: the
// included files with their codings and types; a build after a build does nothing; an edit
// encodes that file again, keeps the other files' codings as they were, and reaches the program.
class CodedTableBuild : public ConsumerBuildTest,
                        public ::testing::WithParamInterface<const char *> {};

TEST_P(CodedTableBuild, EncodesAnEditedFileAloneAndThenNothing) {
    const std::string generator = GetParam();
    if (make_program_for(generator).empty()) {
        GTEST_SKIP() << generator << "'s make program not found";
    }
    edit_file(path("consumer/CMakeLists.txt"),
              consumer_project() +
                  "carray_embed_files(app site DIRECTORY site INCLUDE \"*.html\" \"*.css\"\n"
                  "                   COMPRESS br gzip MIME_TYPES css=text/x-own)\n");
    edit_file(path("consumer/main.c"),
              "#include \"carray/site.h\"\n"
              "#include <stdio.h>\n"
              "int main(void) {\n"
              "    size_t i, j;\n"
              "    for (i = 0; i < site_count; ++i) {\n"
              "        const struct carray_file *f = &site_files[i];\n"
              "        printf(\"%s %s %s\", carray_file_path(f), carray_file_media_type(f),\n"
              "               carray_file_etag(f));\n"
              "        for (j = 1; j < carray_file_variant_count(f); ++j)\n"
              "            printf(\" %s\", carray_variant_encoding(carray_file_variant(f, j)));\n"
              "        printf(\"\\n\");\n"
              "    }\n"
              "    return 0;\n"
              "}\n");
    const std::map<std::string, std::string> files = site_files();
    for (const char *name : {"index.html", "css/style.css", "js/app.js", "README"}) {
        edit_file(path("consumer/site/") + name, files.at(name));
    }
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", generator,
                   "-DCMAKE_MAKE_PROGRAM=" + make_program_for(generator)});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    const auto expected = [](const std::string &page, const std::string &style) {
        return "css/style.css text/x-own \"" + digest_of(style) + "\" br gzip\nindex.html " +
               "text/html; charset=utf-8 \"" + digest_of(page) + "\" br gzip\n";
    };
    build_consumer();
    EXPECT_EQ(run_app(), expected(files.at("index.html"), files.at("css/style.css")));
    const std::string cache = path("build/carray_embed/app/carray/.site.carray-embed-cache");
    const std::map<std::string, cache_entry> before = cache_entries(cache);
    EXPECT_EQ(before.size(), 4u);
    std::string again = build_consumer();
    EXPECT_FALSE(contains(again, "Embedding")) << again;

    const std::string page = files.at("index.html") + "<p>one more</p>\n";
    edit_file(path("consumer/site/index.html"), page);
    const std::string edited = build_consumer();
    EXPECT_TRUE(contains(edited, "Embedding the files of table site")) << edited;
    EXPECT_EQ(run_app(), expected(page, files.at("css/style.css")));
    const std::map<std::string, cache_entry> after = cache_entries(cache);
    const std::string style = digest_of(files.at("css/style.css"));
    for (const char *suffix : {".br", ".gz"}) {
        ASSERT_EQ(after.count(style + suffix), 1u);
        EXPECT_EQ(after.at(style + suffix).inode, before.at(style + suffix).inode);
        EXPECT_EQ(after.at(style + suffix).modified, before.at(style + suffix).modified);
        EXPECT_EQ(after.count(digest_of(page) + suffix), 1u);
        EXPECT_EQ(after.count(digest_of(files.at("index.html")) + suffix), 0u);
    }
    again = build_consumer();
    EXPECT_FALSE(contains(again, "Embedding")) << again;
    EXPECT_FALSE(contains(again, "Building")) << again;
}

INSTANTIATE_TEST_SUITE_P(Generators, CodedTableBuild, ::testing::Values("Ninja", "Unix Makefiles"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "Ninja" ? "ninja" : "makefiles";
                         });

} // namespace
