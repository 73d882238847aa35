// The chunk writer and the row filter are ours: the filter choice is exact
// (Up, Sub, Average, Paeth in turn, smallest sum of signed bytes, ties to the
// later, zero stops) and no general PNG library makes it that way or that fast.
// DEFLATE is ISA-L's igzip at level 0.
#include "pdf/png.hpp"

#include <isa-l.h>
#include <sched.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace korvelin::pdf {
namespace {

constexpr std::size_t kBytesPerPixel = 4;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Deflate with a 32 KiB window, the fastest level, no preset dictionary:
// what igzip's own zlib wrapper writes at level 0. We write it ourselves
// because the bands below are raw DEFLATE pieces of one stream.
constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x01};
constexpr std::uint32_t kAdlerModulus = 65521;

// Filtered bytes handed to the compressor at a time: small enough to stay in
// the cache between filtering and compressing.
constexpr std::size_t kBatchBytes = 128 * 1024;
// Below this many filtered bytes per band another thread is not worth its start.
constexpr std::size_t kMinBandBytes = 1024 * 1024;
constexpr unsigned kMaxBands = 4;
// Largest piece of input given to one isal_deflate call (its counts are 32-bit).
constexpr std::size_t kMaxDeflateInput = std::size_t{1} << 30;
constexpr std::size_t kStagingBytes = 256 * 1024;

// Failure codes of a band besides igzip's own (which are negative and small).
constexpr int kOutOfMemory = -1000;

// |v| with v read as a signed 8-bit number.
inline std::uint8_t abs_signed(std::uint8_t v) {
    const auto negated = static_cast<std::uint8_t>(-v);
    return v < negated ? v : negated;
}

inline std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int pa = std::abs(int{b} - int{c});
    const int pb = std::abs(int{a} - int{c});
    const int pc = std::abs(int{a} + int{b} - 2 * int{c});
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// The filters in the order they are tried.
constexpr std::array<PngFilter, 4> kTried = {PngFilter::Up, PngFilter::Sub, PngFilter::Average,
                                             PngFilter::Paeth};

// Scratch for one row filtered all four ways, in kTried order; one per band.
struct Candidates {
    explicit Candidates(std::size_t row_bytes) : n(row_bytes), bytes(4 * row_bytes) {}
    std::uint8_t* row(std::size_t k) { return bytes.data() + k * n; }
    std::size_t n;
    std::vector<std::uint8_t> bytes;
};

using Sums = std::array<std::uint64_t, 4>;

// Bytes [from, to) of the four candidates; the first pixel has no left
// neighbour and reads a and c as 0.
void filter_scalar(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t to,
                   Candidates& out, Sums& sums) {
    std::uint8_t* up = out.row(0);
    std::uint8_t* sub = out.row(1);
    std::uint8_t* average = out.row(2);
    std::uint8_t* paeth = out.row(3);
    for (std::size_t i = from; i < to; ++i) {
        const std::uint8_t x = row[i];
        const std::uint8_t a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        const std::uint8_t b = prev[i];
        const std::uint8_t c = i >= kBytesPerPixel ? prev[i - kBytesPerPixel] : 0;
        up[i] = static_cast<std::uint8_t>(x - b);
        sub[i] = static_cast<std::uint8_t>(x - a);
        average[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        paeth[i] = static_cast<std::uint8_t>(x - paeth_predictor(a, b, c));
        sums[0] += abs_signed(up[i]);
        sums[1] += abs_signed(sub[i]);
        sums[2] += abs_signed(average[i]);
        sums[3] += abs_signed(paeth[i]);
    }
}

#if defined(__x86_64__)
// The same 16 or 32 bytes at a time, with SSE2 (part of every x86-64) and,
// where the processor has it, AVX2. Hand-written because the sums want
// psadbw and Paeth's choice wants 16-bit lanes, which the compiler's
// vectoriser does not find at our optimisation level. Both widths share one
// body: unpack and pack work within 128-bit lanes, so they undo each other.
// Each filters bytes [from, from + k * width) and returns where it stopped.
#define KORVELIN_PNG_FILTER_BODY(V, P, width)                                                               \
    const V zero = P##_setzero_si##width();                                                                 \
    const V low_bit = P##_set1_epi8(1);                                                                     \
    V acc[4] = {zero, zero, zero, zero};                                                                    \
    std::size_t i = from;                                                                                   \
    for (; i + sizeof(V) <= n; i += sizeof(V)) {                                                           \
        const V x = P##_loadu_si##width(reinterpret_cast<const V*>(row + i));                              \
        const V a = P##_loadu_si##width(reinterpret_cast<const V*>(row + i - kBytesPerPixel));             \
        const V b = P##_loadu_si##width(reinterpret_cast<const V*>(prev + i));                             \
        const V c = P##_loadu_si##width(reinterpret_cast<const V*>(prev + i - kBytesPerPixel));            \
        const V floor_mean = P##_sub_epi8(P##_avg_epu8(a, b), P##_and_si##width(P##_xor_si##width(a, b), low_bit)); \
        V not_a_half[2], c_over_b_half[2];                                                                  \
        for (int h = 0; h < 2; ++h) {                                                                       \
            const V a16 = h == 0 ? P##_unpacklo_epi8(a, zero) : P##_unpackhi_epi8(a, zero);                 \
            const V b16 = h == 0 ? P##_unpacklo_epi8(b, zero) : P##_unpackhi_epi8(b, zero);                 \
            const V c16 = h == 0 ? P##_unpacklo_epi8(c, zero) : P##_unpackhi_epi8(c, zero);                 \
            const V bc = P##_sub_epi16(b16, c16);                                                           \
            const V ac = P##_sub_epi16(a16, c16);                                                           \
            const V abc = P##_add_epi16(bc, ac);                                                            \
            const V pa = P##_max_epi16(bc, P##_sub_epi16(zero, bc));                                        \
            const V pb = P##_max_epi16(ac, P##_sub_epi16(zero, ac));                                        \
            const V pc = P##_max_epi16(abc, P##_sub_epi16(zero, abc));                                      \
            not_a_half[h] = P##_or_si##width(P##_cmpgt_epi16(pa, pb), P##_cmpgt_epi16(pa, pc));             \
            c_over_b_half[h] = P##_cmpgt_epi16(pb, pc);                                                     \
        }                                                                                                   \
        const V not_a = P##_packs_epi16(not_a_half[0], not_a_half[1]);                                      \
        const V c_over_b = P##_packs_epi16(c_over_b_half[0], c_over_b_half[1]);                             \
        const V b_or_c = P##_or_si##width(P##_and_si##width(c_over_b, c), P##_andnot_si##width(c_over_b, b)); \
        const V paeth = P##_or_si##width(P##_and_si##width(not_a, b_or_c), P##_andnot_si##width(not_a, a)); \
        const V filtered[4] = {P##_sub_epi8(x, b), P##_sub_epi8(x, a), P##_sub_epi8(x, floor_mean),          \
                               P##_sub_epi8(x, paeth)};                                                     \
        for (std::size_t k = 0; k < 4; ++k) {                                                               \
            P##_storeu_si##width(reinterpret_cast<V*>(out.row(k) + i), filtered[k]);                        \
            const V abs = P##_min_epu8(filtered[k], P##_sub_epi8(zero, filtered[k]));                        \
            acc[k] = P##_add_epi64(acc[k], P##_sad_epu8(abs, zero));                                        \
        }                                                                                                   \
    }                                                                                                       \
    for (std::size_t k = 0; k < 4; ++k) {                                                                   \
        alignas(V) std::uint64_t lanes[sizeof(V) / 8];                                                      \
        P##_store_si##width(reinterpret_cast<V*>(lanes), acc[k]);                                           \
        for (std::uint64_t lane : lanes) sums[k] += lane;                                                   \
    }                                                                                                       \
    return i;

std::size_t filter_sse2(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t n,
                        Candidates& out, Sums& sums) {
    KORVELIN_PNG_FILTER_BODY(__m128i, _mm, 128)
}

__attribute__((target("avx2"))) std::size_t filter_avx2(const std::uint8_t* row, const std::uint8_t* prev,
                                                        std::size_t from, std::size_t n, Candidates& out,
                                                        Sums& sums) {
    KORVELIN_PNG_FILTER_BODY(__m256i, _mm256, 256)
}
#undef KORVELIN_PNG_FILTER_BODY
#endif

// Filters one row with the filter the adaptive rule picks into out[0..n).
PngFilter filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, Candidates& scratch,
                     std::uint8_t* out) {
    // Up first: its sum is 0 exactly when the row repeats the one above,
    // which stops the search; blank stretches of a page end here.
    if (std::memcmp(row, prev, n) == 0) {
        std::memset(out, 0, n);
        return PngFilter::Up;
    }
    Sums sums{};
    filter_scalar(row, prev, 0, kBytesPerPixel, scratch, sums);
    std::size_t tail = kBytesPerPixel;
#if defined(__x86_64__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) {
        tail = filter_avx2(row, prev, tail, n, scratch, sums);
    }
    tail = filter_sse2(row, prev, tail, n, scratch, sums);
#endif
    filter_scalar(row, prev, tail, n, scratch, sums);

    // Up's sum is not 0 here; later filters win ties, and a zero stops.
    std::size_t best = 0;
    for (std::size_t k = 1; k < kTried.size(); ++k) {
        if (sums[k] <= sums[best]) {
            best = k;
            if (sums[k] == 0) {
                break;
            }
        }
    }
    std::memcpy(out, scratch.row(best), n);
    return kTried[best];
}

// zlib's adler32_combine, which ISA-L lacks: the checksum of A then B from
// the checksums of A and B and the length of B.
std::uint32_t adler32_combine(std::uint32_t adler_a, std::uint32_t adler_b, std::uint64_t len_b) {
    const std::uint64_t base = kAdlerModulus;
    const std::uint64_t rem = len_b % base;
    std::uint64_t sum1 = adler_a & 0xffffU;
    std::uint64_t sum2 = (rem * sum1) % base;
    sum1 += (adler_b & 0xffffU) + base - 1;
    sum2 += (adler_a >> 16) + (adler_b >> 16) + base - rem;
    sum1 %= base;
    sum2 %= base;
    return static_cast<std::uint32_t>(sum1 | (sum2 << 16));
}

void put_be32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    put_be32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Appends a whole chunk: length, type, data, CRC over type and data.
void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
                  std::size_t length) {
    append_be32(out, static_cast<std::uint32_t>(length));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) {
        out.insert(out.end(), data, data + length);
    }
    append_be32(out, crc32_gzip_refl(0, out.data() + type_at, 4 + length));
}

struct Image {
    const std::uint8_t* pixels;
    std::size_t row_bytes;
    std::size_t stride;
};

// One band of rows, filtered and compressed into a raw DEFLATE piece that
// ends byte-aligned (a sync flush) or, for the last band, with the final block.
struct Band {
    std::uint32_t first_row = 0;
    std::uint32_t end_row = 0;
    bool last = false;
    std::vector<std::uint8_t>* out = nullptr;  // appended to
    std::uint32_t adler = 1;
    std::uint64_t filtered_length = 0;
    int status = COMP_OK;
};

// Compresses one batch, through a fixed output buffer so that nothing is
// zero-filled or grown per call; only the compressed bytes are copied on.
int feed(isal_zstream& stream, std::vector<std::uint8_t>& staging, std::vector<std::uint8_t>& out,
         const std::uint8_t* data, std::size_t length, bool last_piece, bool end_of_stream) {
    std::size_t done = 0;
    while (true) {
        const std::size_t piece = std::min(length - done, kMaxDeflateInput);
        const bool final_piece = last_piece && done + piece == length;
        stream.next_in = const_cast<std::uint8_t*>(data + done);  // igzip only reads it
        stream.avail_in = static_cast<std::uint32_t>(piece);
        stream.end_of_stream = (final_piece && end_of_stream) ? 1 : 0;
        stream.flush = (final_piece && !end_of_stream) ? SYNC_FLUSH : NO_FLUSH;
        while (true) {
            stream.next_out = staging.data();
            stream.avail_out = static_cast<std::uint32_t>(staging.size());
            const int rc = isal_deflate(&stream);
            out.insert(out.end(), staging.data(), stream.next_out);
            if (rc != COMP_OK) {
                return rc;
            }
            const bool finished = stream.end_of_stream
                                      ? stream.internal_state.state == ZSTATE_END
                                      : (stream.avail_in == 0 && stream.avail_out > 0);
            if (finished) {
                break;
            }
        }
        done += piece;
        if (done == length) {
            return COMP_OK;
        }
    }
}

// igzip's fastest level, raw DEFLATE (the zlib wrapper is ours). The state
// is some 80 KiB, so it lives on the heap.
std::unique_ptr<isal_zstream> fastest_raw_stream() {
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    stream->level = 0;
    stream->gzip_flag = IGZIP_DEFLATE;
    return stream;
}

void run_band(const Image& image, Band& band) noexcept {
    try {
        auto stream = fastest_raw_stream();

        const std::size_t line = image.row_bytes + 1;
        const std::size_t batch_rows = std::max<std::size_t>(1, kBatchBytes / line);
        std::vector<std::uint8_t> scratch(std::min<std::size_t>(batch_rows, band.end_row - band.first_row) *
                                          line);
        std::vector<std::uint8_t> staging(kStagingBytes);
        Candidates candidates(image.row_bytes);
        std::vector<std::uint8_t> zero_row;
        if (band.first_row == 0) {
            zero_row.assign(image.row_bytes, 0);
        }

        for (std::uint32_t y = band.first_row; y < band.end_row;) {
            const auto rows = static_cast<std::uint32_t>(
                std::min<std::size_t>(batch_rows, band.end_row - y));
            std::uint8_t* dst = scratch.data();
            for (std::uint32_t r = 0; r < rows; ++r, ++y, dst += line) {
                const std::uint8_t* row = image.pixels + std::size_t{y} * image.stride;
                const std::uint8_t* prev = y == 0 ? zero_row.data() : row - image.stride;
                dst[0] = static_cast<std::uint8_t>(filter_row(row, prev, image.row_bytes, candidates, dst + 1));
            }
            const std::size_t length = rows * line;
            band.adler = isal_adler32(band.adler, scratch.data(), length);
            band.filtered_length += length;
            band.status = feed(*stream, staging, *band.out, scratch.data(), length, y == band.end_row, band.last);
            if (band.status != COMP_OK) {
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        band.status = kOutOfMemory;
    }
}

std::string band_error(int status) {
    if (status == kOutOfMemory) {
        return "out of memory";
    }
    return "DEFLATE failed (igzip error " + std::to_string(status) + ")";
}

// The processors this thread may run on (taskset and cpusets narrow it).
unsigned usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

// The bands' compressed pieces, in order, as one zlib stream inside the
// IDAT chunk(s) that follow `out`'s first `idat_at` bytes.
Result<std::vector<std::uint8_t>> encode(const Image& image, std::uint32_t width, std::uint32_t height,
                                         std::size_t max_chunk_length, unsigned max_threads) {
    std::vector<std::uint8_t> out;
    // One byte per pixel is plenty for a rendered page; larger output grows.
    out.reserve(std::size_t{width} * height + 128);
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    std::uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: RGBA
    ihdr[10] = 0;  // compression method
    ihdr[11] = 0;  // filter method
    ihdr[12] = 0;  // no interlace
    append_chunk(out, "IHDR", ihdr, sizeof ihdr);
    const std::size_t idat_at = out.size();
    out.resize(idat_at + 8);  // length and type, filled in below
    out.insert(out.end(), kZlibHeader.begin(), kZlibHeader.end());

    const std::size_t filtered_total = (image.row_bytes + 1) * height;
    const unsigned threads = max_threads > 0 ? max_threads : usable_processors();
    const auto band_count = static_cast<unsigned>(std::clamp<std::size_t>(
        filtered_total / kMinBandBytes, 1, std::min({threads, kMaxBands, height})));

    std::vector<Band> bands(band_count);
    std::vector<std::vector<std::uint8_t>> band_outputs(band_count - 1);
    for (unsigned i = 0; i < band_count; ++i) {
        bands[i].first_row = static_cast<std::uint32_t>(std::uint64_t{height} * i / band_count);
        bands[i].end_row = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / band_count);
        bands[i].last = i + 1 == band_count;
        if (i == 0) {
            bands[i].out = &out;
        } else {
            band_outputs[i - 1].reserve(out.capacity() / band_count);
            bands[i].out = &band_outputs[i - 1];
        }
    }
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(band_count);
        for (unsigned i = 1; i < band_count; ++i) {
            try {
                helpers.emplace_back([&image, &band = bands[i]] { run_band(image, band); });
            } catch (const std::system_error&) {
                run_band(image, bands[i]);  // no thread to be had: do it here
            }
        }
        run_band(image, bands[0]);
    }  // joins

    std::uint32_t adler = bands[0].adler;
    for (const Band& band : bands) {
        if (band.status != COMP_OK) {
            return AppError::message(band_error(band.status));
        }
    }
    for (unsigned i = 1; i < band_count; ++i) {
        adler = adler32_combine(adler, bands[i].adler, bands[i].filtered_length);
        out.insert(out.end(), band_outputs[i - 1].begin(), band_outputs[i - 1].end());
        std::vector<std::uint8_t>().swap(band_outputs[i - 1]);
    }
    append_be32(out, adler);

    const std::size_t stream_length = out.size() - idat_at - 8;
    if (stream_length <= max_chunk_length) {
        put_be32(out.data() + idat_at, static_cast<std::uint32_t>(stream_length));
        std::memcpy(out.data() + idat_at + 4, "IDAT", 4);
        append_be32(out, crc32_gzip_refl(0, out.data() + idat_at + 4, 4 + stream_length));
    } else {
        std::vector<std::uint8_t> split(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(idat_at));
        const std::size_t chunks = (stream_length + max_chunk_length - 1) / max_chunk_length;
        split.reserve(idat_at + stream_length + chunks * 12 + 12);
        const std::uint8_t* stream = out.data() + idat_at + 8;
        for (std::size_t at = 0; at < stream_length; at += max_chunk_length) {
            append_chunk(split, "IDAT", stream + at, std::min(max_chunk_length, stream_length - at));
        }
        out = std::move(split);
    }
    append_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(const std::uint8_t* pixels, std::uint32_t width,
                                                  std::uint32_t height, std::size_t stride,
                                                  const PngOptions& options) {
    constexpr std::uint32_t kMaxDimension = 2147483647;  // PNG's limit for width and height
    if (width == 0 || height == 0) {
        return AppError::message("image of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is empty");
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        return AppError::message("image of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is too large for PNG");
    }
    if (pixels == nullptr) {
        return AppError::message("no pixel buffer");
    }
    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    if (stride < row_bytes) {
        return AppError::message("row stride " + std::to_string(stride) + " is shorter than a row of " +
                                 std::to_string(row_bytes) + " bytes");
    }
    std::size_t max_chunk_length = options.max_chunk_length;
    if (max_chunk_length == 0 || max_chunk_length > kMaxPngChunkLength) {
        max_chunk_length = kMaxPngChunkLength;
    }
    try {
        return encode(Image{pixels, row_bytes, stride}, width, height, max_chunk_length, options.max_threads);
    } catch (const std::bad_alloc&) {
        return AppError::message("out of memory");
    }
}

std::vector<std::uint8_t> png_filter_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                          std::size_t stride) {
    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    std::vector<std::uint8_t> out((row_bytes + 1) * height);
    Candidates candidates(row_bytes);
    const std::vector<std::uint8_t> zero_row(row_bytes, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + std::size_t{y} * stride;
        std::uint8_t* dst = out.data() + y * (row_bytes + 1);
        dst[0] = static_cast<std::uint8_t>(
            filter_row(row, y == 0 ? zero_row.data() : row - stride, row_bytes, candidates, dst + 1));
    }
    return out;
}

Result<std::vector<std::uint8_t>> png_deflate_zlib(const std::vector<std::uint8_t>& filtered) {
    std::vector<std::uint8_t> out(kZlibHeader.begin(), kZlibHeader.end());
    std::vector<std::uint8_t> staging(kStagingBytes);
    auto stream = fastest_raw_stream();
    const int rc = feed(*stream, staging, out, filtered.data(), filtered.size(), true, true);
    if (rc != COMP_OK) {
        return AppError::message(band_error(rc));
    }
    append_be32(out, isal_adler32(1, filtered.data(), filtered.size()));
    return out;
}

}  // namespace korvelin::pdf
