/*
 * Encodes bytes in brotli or gzip and checks that an encoded stream decodes back to given bytes,
 * with libraries picked by the preprocessor. Each library is wrapped in an encoding and a decoding
 * function of fixed signatures, and one table ties a coding to its name, that pair and a hint on
 * getting the library. A null pair marks a coding left out of the build, which the public
 * functions report as a failure or leave out of their lists. Encoders and decoders live within one
 * call, so calls share nothing but the constant table.
 */
#include "content_codings.h"

#include <algorithm>

#ifdef CARRAY_EMBED_BROTLI
#include <brotli/decode.h>
#include <brotli/encode.h>
#endif
#if defined(CARRAY_EMBED_LIBDEFLATE)
#include <libdeflate.h>
#elif defined(CARRAY_EMBED_ZLIB)
#include <climits>
#include <zlib.h>
#endif

namespace {

#ifdef CARRAY_EMBED_BROTLI
bool encode_brotli(const std::vector<unsigned char> &bytes, std::vector<unsigned char> *encoded) {
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // The library gives a bound of 0 when the true one does not fit a size_t. The buffer is then a
    // guess, and the compressor fails rather than write past it.
    encoded->resize(size == 0 ? bytes.size() + 1024 : size);
    size = encoded->size();
    // `size` goes in as the buffer's capacity and comes back as the encoded length, to which the
    // buffer is then cut.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               bytes.size(), bytes.data(), &size, encoded->data())) {
        return false;
    }
    encoded->resize(size);
    return true;
}

bool brotli_decodes_to(const std::vector<unsigned char> &encoded,
                       const std::vector<unsigned char> &original) {
    BrotliDecoderState *state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return false;
    }
    // One byte more than the original has room for, so that a longer stream shows.
    std::vector<unsigned char> decoded(original.size() + 1);
    size_t available_in = encoded.size(), available_out = decoded.size();
    const unsigned char *next_in = encoded.data();
    unsigned char *next_out = decoded.data();
    // A stream that would overfill the buffer stops with a request for more output, which is not
    // success. For an original of 5 bytes the buffer holds 6: a stream of 6 bytes succeeds but
    // fails the length test, one of 7 never reaches success.
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state, &available_in, &next_in, &available_out, &next_out, nullptr);
    BrotliDecoderDestroyInstance(state);
    const size_t length = decoded.size() - available_out;
    // Input left over means bytes after the stream's end, so they are refused too.
    return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 &&
           length == original.size() &&
           std::equal(original.begin(), original.end(), decoded.begin());
}
#endif

#if defined(CARRAY_EMBED_LIBDEFLATE)
bool encode_gzip(const std::vector<unsigned char> &bytes, std::vector<unsigned char> *encoded) {
    // 12 is libdeflate's highest level.
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(12);
    if (compressor == nullptr) {
        return false;
    }
    // With the bound as capacity the compressor has room for its worst case. It returns 0 when the
    // output does not fit, and since a gzip stream has at least a header and a trailer, 0 can't be
    // a real length.
    encoded->resize(libdeflate_gzip_compress_bound(compressor, bytes.size()));
    const size_t size = libdeflate_gzip_compress(compressor, bytes.data(), bytes.size(),
                                                 encoded->data(), encoded->size());
    libdeflate_free_compressor(compressor);
    encoded->resize(size);
    return size > 0;
}

bool gzip_decodes_to(const std::vector<unsigned char> &encoded,
                     const std::vector<unsigned char> &original) {
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
        return false;
    }
    // The spare byte tells a longer stream from an equal one, and keeps the buffer from being
    // empty when the original is.
    std::vector<unsigned char> decoded(original.size() + 1);
    size_t used = 0, length = 0;
    // This call decodes one gzip member and reports the input it took in `used`, so a second
    // member or trailing bytes leave `used` short of the whole. As a length is asked for, a stream
    // shorter than the buffer is still a success, and the length must be compared below.
    const libdeflate_result result =
        libdeflate_gzip_decompress_ex(decompressor, encoded.data(), encoded.size(), decoded.data(),
                                      decoded.size(), &used, &length);
    libdeflate_free_decompressor(decompressor);
    return result == LIBDEFLATE_SUCCESS && used == encoded.size() && length == original.size() &&
           std::equal(original.begin(), original.end(), decoded.begin());
}
#elif defined(CARRAY_EMBED_ZLIB)
bool encode_gzip(const std::vector<unsigned char> &bytes, std::vector<unsigned char> *encoded) {
    z_stream stream = {};
    // 16 + 15: a gzip header around the widest window; the header names no file, time or host.
    if (bytes.size() > UINT_MAX ||
        deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    gz_header header = {};
    // 255 is gzip's code for an unknown system. Without it zlib writes the code of the platform it
    // was built for, and the output would differ between hosts.
    header.os = 255;
    // Must follow deflateInit2 and precede deflate. zlib keeps the pointer, so `header` has to
    // live until the header is written.
    deflateSetHeader(&stream, &header);
    encoded->resize(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef *>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = encoded->data();
    stream.avail_out = static_cast<uInt>(encoded->size());
    // All the input is there and no second call follows, so anything but Z_STREAM_END means the
    // stream is not whole.
    const int result = deflate(&stream, Z_FINISH);
    encoded->resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

bool gzip_decodes_to(const std::vector<unsigned char> &encoded,
                     const std::vector<unsigned char> &original) {
    z_stream stream = {};
    // The counts zlib takes are of type uInt. The original must be shorter than UINT_MAX, not just
    // equal to it, because the buffer below is one byte longer. These tests come first, so that a
    // refusal leaves no stream to end.
    if (encoded.size() > UINT_MAX || original.size() >= UINT_MAX ||
        inflateInit2(&stream, 16 + 15) != Z_OK) {
        return false;
    }
    std::vector<unsigned char> decoded(original.size() + 1);
    stream.next_in = const_cast<Bytef *>(encoded.data());
    stream.avail_in = static_cast<uInt>(encoded.size());
    stream.next_out = decoded.data();
    stream.avail_out = static_cast<uInt>(decoded.size());
    const int result = inflate(&stream, Z_FINISH);
    const size_t length = stream.total_out;
    // inflate stops at the end of the first gzip member, so input left over is a second member or
    // stray bytes.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole && length == original.size() &&
           std::equal(original.begin(), original.end(), decoded.begin());
}
#endif

// Each coding's library, with its functions where carray-embed was built with one.
struct coding_library {
    content_coding coding;
    const char *name;
    // Null together with `decodes_to` when the library is not built in; parse_codings and
    // available_codings test this one alone.
    bool (*encode)(const std::vector<unsigned char> &, std::vector<unsigned char> *);
    bool (*decodes_to)(const std::vector<unsigned char> &, const std::vector<unsigned char> &);
    const char *packages; // where to get the library when it is missing
};

// library_of finds entries by position, so brotli must stay first and gzip second.
// available_codings lists names in this order.
const coding_library libraries[] = {
    {brotli_coding, "br",
#ifdef CARRAY_EMBED_BROTLI
     encode_brotli, brotli_decodes_to,
#else
     nullptr, nullptr,
#endif
     "brotli: on Debian, apt-get install libbrotli-dev; with vcpkg, vcpkg install brotli; with "
     "Homebrew, brew install brotli; on MSYS2, pacman -S mingw-w64-x86_64-brotli"},
    {gzip_coding, "gzip",
#if defined(CARRAY_EMBED_LIBDEFLATE) || defined(CARRAY_EMBED_ZLIB)
     encode_gzip, gzip_decodes_to,
#else
     nullptr, nullptr,
#endif
     "gzip: on Debian, apt-get install libdeflate-dev (or zlib1g-dev); with vcpkg, vcpkg "
     "install libdeflate; with Homebrew, brew install libdeflate; on MSYS2, pacman -S "
     "mingw-w64-x86_64-libdeflate"},
};

// Whatever is not brotli gets the gzip entry, so a further coding needs a change here as well as
// in the table.
const coding_library &library_of(content_coding coding) {
    return coding == brotli_coding ? libraries[0] : libraries[1];
}

} // namespace

const char *coding_name(content_coding coding) {
    return library_of(coding).name;
}

// Adds to `codings` without clearing it, so a call can extend an earlier list. Names taken before
// a fault stay in it.
bool parse_codings(const std::string &list, const char *option,
                   std::vector<content_coding> *codings, std::string *fault) {
    size_t start = 0;
    // With `<=` an empty list or a trailing comma still yields an empty name, which is refused as
    // unknown. For "br,gzip" `start` goes 0, 3, 8, and 8 is past the length of 7, which ends the
    // loop.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        end = end == std::string::npos ? list.size() : end;
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        const coding_library *found = nullptr;
        for (const coding_library &library : libraries) {
            if (name == library.name) {
                found = &library;
            }
        }
        if (found == nullptr) {
            *fault =
                std::string(option) + " takes br and gzip, with commas between, not '" + name + "'";
            return false;
        }
        if (found->encode == nullptr) {
            *fault = std::string("this carray-embed was built without ") + found->packages +
                     "; then build carray-embed again";
            return false;
        }
        if (std::find(codings->begin(), codings->end(), found->coding) == codings->end()) {
            codings->push_back(found->coding);
        }
    }
    return true;
}

std::string available_codings() {
    std::string names;
    for (const coding_library &library : libraries) {
        if (library.encode != nullptr) {
            names += (names.empty() ? "" : ",") + std::string(library.name);
        }
    }
    return names;
}

bool encode_bytes(content_coding coding, const std::vector<unsigned char> &bytes,
                  std::vector<unsigned char> *encoded) {
    const coding_library &library = library_of(coding);
    return library.encode != nullptr && library.encode(bytes, encoded);
}

// False also when the coding is not built in, so false alone does not prove that the bytes differ.
bool decodes_to(content_coding coding, const std::vector<unsigned char> &encoded,
                const std::vector<unsigned char> &original) {
    const coding_library &library = library_of(coding);
    return library.decodes_to != nullptr && library.decodes_to(encoded, original);
}
