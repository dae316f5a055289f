#ifndef CARRAY_TESTS_CONSUMER_SUPPORT_H
#define CARRAY_TESTS_CONSUMER_SUPPORT_H

#include "test_support.h"

#include <ctime>
#include <string>
#include <vector>

// Helpers for the tests that build consumer projects for real.

// The digest that carray-embed takes of `bytes`, in hexadecimal, as a table's entity-tags hold
// it; and a text's bytes, as the codings take them.
std::string digest_of(const std::string &bytes);
std::vector<unsigned char> as_bytes(const std::string &text);

extern const std::string source_dir; // this source tree

// The start of a consumer's CMakeLists.txt: carray built from this tree along with it, and its
// program `app` of main.c; the caller adds what it embeds.
std::string consumer_project();

// The toolchain file of cmake/toolchains named `name` (without its .cmake).
std::string toolchain_file(const std::string &name);

child_result run_cmake(const std::vector<std::string> &arguments,
                       const child_options &options = child_options());
// cmake --build; the build must succeed. Its output goes to `result` when given.
void build(const std::string &build_dir, child_result *result = nullptr);

// One file of a table as a program compiled with the table reads it through the table's calls.
struct table_entry {
    std::string path;
    std::string bytes;
    std::string etag;
    std::string media_type;
};

// Every file of the table `table` that carray-embed wrote into `folder`, in the table's order,
// as a C program compiled with gcc from the table's sources reads them; the program is made in
// the folder `folder` + "-client". A compile or run that fails fails the test.
std::vector<table_entry> table_entries(const std::string &folder, const std::string &table);
// Their paths alone.
std::vector<std::string> table_paths(const std::string &folder, const std::string &table);

// Builds carray from this tree and installs it into `prefix`, checking the installed files;
// returns the path of the installed carray-embed.
std::string install_carray(const std::string &build_dir, const std::string &prefix);

// What the example programs print: the size and the 32-bit FNV-1a checksum of the data.
std::string example_report(const std::string &data);

// A consumer project built in the test's build/ folder, whose program is build/app.
class ConsumerBuildTest : public TemporaryDirectoryTest {
  protected:
    // The build's output; the build must succeed.
    std::string build_consumer();
    std::string run_app();
};

// The make program that CMake's `generator` runs: Ninja's or Make's.
std::string make_program_for(const std::string &generator);

// What the consumer programs print: the size and byte sum of an array, then `last`.
std::string summary(const std::string &data, size_t last);

struct timespec modification_time(const std::string &path);
bool same_time(const struct timespec &a, const struct timespec &b);

// Writes `contents` to `path`, making its directories, a little after the last build, so that
// its time stamp is later than anything that build made, even on a coarse file-system clock.
void edit_file(const std::string &path, const std::string &contents);

bool contains(const std::string &text, const std::string &part);

// The lines of `text`, each without its line feed; what follows the last line feed is a line too
// where it is not empty.
std::vector<std::string> lines_of(const std::string &text);

// CMake wraps long messages; compare them with all runs of blanks and line feeds as one blank.
std::string single_spaced(const std::string &text);

#endif
