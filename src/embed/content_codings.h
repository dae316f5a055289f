#ifndef CARRAY_CONTENT_CODINGS_H
#define CARRAY_CONTENT_CODINGS_H

#include <string>
#include <vector>

// The content codings that a table can store beside each file's own bytes, made by the field's
// own libraries, each where carray-embed was built with one: brotli by libbrotli, gzip by
// libdeflate or else zlib.

enum content_coding { brotli_coding, gzip_coding };

// The coding's name as HTTP writes it ("br", "gzip").
const char *coding_name(content_coding coding);

// Takes `list`, codings by name with commas between ("br,gzip"), into `codings`, in the order
// given, each once; false, with `fault` naming what is wrong and the `option` that gave it, at
// an unknown name or one that this carray-embed was built without, with where to get the
// library.
bool parse_codings(const std::string &list, const char *option,
                   std::vector<content_coding> *codings, std::string *fault);

// The names of the codings this carray-embed makes, with commas between; "" for none.
std::string available_codings();

// `bytes` encoded: brotli at its densest with the window browsers take (24 bits), gzip at the
// library's densest level, with no name or time in its header, so the same bytes give the same
// output on every host. False when the library fails (out of memory).
bool encode_bytes(content_coding coding, const std::vector<unsigned char> &bytes,
                  std::vector<unsigned char> *encoded);

// Whether `encoded` is one whole stream of `coding` that decodes to exactly `original`, read
// with no more memory than `original` takes, whatever `encoded` holds.
bool decodes_to(content_coding coding, const std::vector<unsigned char> &encoded,
                const std::vector<unsigned char> &original);

#endif
