/*
 * Turns one stored CHD hunk back into its bytes. HunkDecoder::decode chooses by codec tag: the
 * plain codecs expand straight into the destination, while the CD codecs go through decode_cd,
 * which expands sector data and subcode into a scratch buffer, interleaves them frame by frame and
 * rebuilds sync and parity where a flag bit asks for it. The library contexts live in State and
 * are reused from hunk to hunk, so one decoder cannot serve two calls at once. A helper succeeds
 * only when it has produced exactly the size asked for.
 */
#include "media/chd/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "media/cd_ecc.h"
#include "media/chd/chd_bits.h"

namespace PS1::chd {

namespace {

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The FLAC block size the CD FLAC codec encodes with: a quarter of the
// hunk's sector bytes in stereo samples, halved until at most 2352.
uint32_t cd_flac_block_size(uint32_t sector_bytes) {
    // Eight frames hold 18,816 sector bytes, which are 4,704 stereo samples, halved once to 2,352.
    uint32_t block = sector_bytes / 4;
    while (block > kSectorBytes) block /= 2;
    return block;
}

// What the FLAC callbacks work on: the stream header we make up, then the
// stored frames; and the big-endian 16-bit stereo output.
struct FlacIo {
    std::vector<uint8_t> input;
    // Counts bytes handed to libFLAC, which may have buffered some that it has not decoded yet.
    size_t read_pos = 0;
    uint8_t* out = nullptr;
    size_t out_len = 0;
    size_t out_pos = 0;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
    FlacIo& io = *static_cast<FlacIo*>(data);
    const size_t left = io.input.size() - io.read_pos;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const size_t n = std::min(*bytes, left);
    std::memcpy(buffer, io.input.data() + io.read_pos, n);
    io.read_pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC takes its own unread buffer off this position to tell how far it has decoded. unflac
// needs that to find the end of the frames, so the callback cannot be dropped.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<FlacIo*>(data)->read_pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
    FlacIo& io = *static_cast<FlacIo*>(data);
    const uint32_t n = frame->header.blocksize;
    // The frame's own header is tested before anything is written: it must be 16-bit stereo and
    // fit in the rest of the output at 4 bytes a sample pair.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        io.out_pos + size_t(n) * 4 > io.out_len) {
        io.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* o = io.out + io.out_pos;
    for (uint32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            // The conversion to unsigned keeps the two's complement bits, so -2 is written as FF
            // FE.
            const uint32_t v = uint32_t(buffer[ch][i]);
            *o++ = uint8_t(v >> 8);
            *o++ = uint8_t(v);
        }
    }
    io.out_pos += size_t(n) * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC reports lost sync and bad frames here and may then search on for the next frame; the
// flag makes unflac give up on the hunk instead.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<FlacIo*>(data)->failed = true;
}

}  // namespace

struct HunkDecoder::State {
    z_stream z{};
    // Set once inflateInit2 has succeeded. Later hunks only reset the stream, and the destructor
    // ends it only in that case.
    bool z_ready = false;
    lzma_stream lz = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    FlacIo flac_io;

    ~State() {
        if (z_ready) inflateEnd(&z);
        lzma_end(&lz);
        ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
    }
};

// This list must stay in step with the switch in HunkDecoder::decode: the map reader uses it to
// turn down a codec while the file is being opened, before a hunk is read.
bool codec_supported(uint32_t tag) {
    switch (tag) {
        case kCodecZlib:
        case kCodecLzma:
        case kCodecZstd:
        case kCodecCdZlib:
        case kCodecCdLzma:
        case kCodecCdFlac:
        case kCodecCdZstd: return true;
        default: return false;
    }
}

HunkDecoder::HunkDecoder() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
HunkDecoder::~HunkDecoder() = default;

bool HunkDecoder::inflate_raw(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len) {
    State& s = *state_;
    if (!s.z_ready) {
        // Negative window bits select raw deflate, without a zlib header or trailing checksum.
        // Damage that still fills the output is left for the hunk checksum to catch.
        if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return false;
        s.z_ready = true;
    } else if (inflateReset(&s.z) != Z_OK) {
        return false;
    }
    if (len > UINT32_MAX || dest_len > UINT32_MAX) return false;
    s.z.next_in = const_cast<Bytef*>(src);
    s.z.avail_in = uInt(len);
    s.z.next_out = dest;
    s.z.avail_out = uInt(dest_len);
    // Input and output are both whole, so one call is enough. The size decides: a stream that
    // stops short fails on total_out, which inflateReset has put back to 0.
    const int rc = inflate(&s.z, Z_FINISH);
    return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && s.z.total_out == dest_len;
}

bool HunkDecoder::unlzma(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len) {
    // A bare LZMA stream with the encoder's level-9 literal and position
    // settings; any dictionary as large as the output decodes it.
    lzma_options_lzma opt{};
    // A true result means failure here. The preset fills in the fields that are not set below.
    if (lzma_lzma_preset(&opt, 9)) return false;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.dict_size = uint32_t(std::max<size_t>(dest_len, LZMA_DICT_SIZE_MIN));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    State& s = *state_;
    // Initialising the same lzma_stream again reuses its memory, so no lzma_end is needed between
    // hunks.
    if (lzma_raw_decoder(&s.lz, filters) != LZMA_OK) return false;
    s.lz.next_in = src;
    s.lz.avail_in = len;
    s.lz.next_out = dest;
    s.lz.avail_out = dest_len;
    // The stream need not carry an end marker, so LZMA_OK is accepted and a full output buffer
    // tells that it is complete.
    const lzma_ret rc = lzma_code(&s.lz, LZMA_RUN);
    return (rc == LZMA_OK || rc == LZMA_STREAM_END) && s.lz.avail_out == 0;
}

bool HunkDecoder::unzstd(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len) {
    State& s = *state_;
    if (!s.zstd) {
        s.zstd = ZSTD_createDCtx();
        if (!s.zstd) return false;
        // A hunk is small: a window beyond 16 MiB is damage, not data.
        ZSTD_DCtx_setParameter(s.zstd, ZSTD_d_windowLogMax, 24);
    }
    // Parameters survive a session reset, which is why they are set only when the context is
    // created.
    ZSTD_DCtx_reset(s.zstd, ZSTD_reset_session_only);
    const size_t n = ZSTD_decompressDCtx(s.zstd, dest, dest_len, src, len);
    return !ZSTD_isError(n) && n == dest_len;
}

bool HunkDecoder::unflac(const uint8_t* src, size_t len, uint8_t* dest, size_t dest_len, size_t* consumed) {
    State& s = *state_;
    if (!s.flac) {
        s.flac = FLAC__stream_decoder_new();
        if (!s.flac) return false;
    }
    // The hunk holds FLAC frames only: put a stream marker and a STREAMINFO
    // block (44,100 Hz, two channels, 16 bits) in front of them.
    const uint32_t block = cd_flac_block_size(uint32_t(dest_len));
    // Four bytes of marker, four of block header (0x80 flags the last metadata block, 0x22 is its
    // length of 34) and the STREAMINFO body make 42.
    uint8_t head[42] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    // The same block size goes in twice, as the minimum and as the maximum.
    head[8] = uint8_t(block >> 8);
    head[9] = uint8_t(block);
    head[10] = uint8_t(block >> 8);
    head[11] = uint8_t(block);
    // sample rate (20 bits) 44100, channels - 1 (3 bits) 1, bits - 1 (5 bits) 15
    head[18] = 0x0A;
    head[19] = 0xC4;
    // 44,100 is 0x0AC44 in 20 bits, so its last digit 4 is the high nibble here. The bits 001 and
    // 01111 follow, giving 0x42 and then 0xF0.
    head[20] = 0x42;
    head[21] = 0xF0;
    FlacIo& io = s.flac_io;
    io.input.assign(head, head + sizeof head);
    // For a CD hunk `src` also holds the subcode's zlib data behind the frames. The loop below
    // stops once the output is full, before that data is decoded as audio.
    io.input.insert(io.input.end(), src, src + len);
    io.read_pos = 0;
    io.out = dest;
    io.out_len = dest_len;
    io.out_pos = 0;
    io.failed = false;
    if (FLAC__stream_decoder_init_stream(s.flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &io) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = true;
    // Every call decodes the header or one frame of at least 16 samples.
    for (size_t guard = dest_len / 64 + 4; io.out_pos < dest_len; --guard) {
        // For 18,816 bytes the guard allows 298 calls, so a decoder that makes no progress ends in
        // failure and not in an endless loop.
        if (guard == 0 || !FLAC__stream_decoder_process_single(s.flac) || io.failed) {
            ok = false;
            break;
        }
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(s.flac);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) {
            ok = io.out_pos == dest_len;
            break;
        }
    }
    // The position has to be asked for before the finish call, which resets the decoder. It
    // includes the made-up header, so position 10,042 means that 10,000 bytes of `src` were used
    // and the subcode starts there.
    FLAC__uint64 pos = 0;
    if (ok && (!FLAC__stream_decoder_get_decode_position(s.flac, &pos) || pos < sizeof head ||
               pos - sizeof head > len))
        ok = false;
    // This runs after a failed decode too, because the decoder must be uninitialised again before
    // the next hunk can set it up.
    FLAC__stream_decoder_finish(s.flac);
    if (!ok || io.failed) return false;
    *consumed = size_t(pos - sizeof head);
    return true;
}

bool HunkDecoder::decode(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                         const char** error) {
    bool ok = false;
    switch (codec) {
        case kCodecZlib: ok = inflate_raw(src, src_len, dest, dest_len); break;
        case kCodecLzma: ok = unlzma(src, src_len, dest, dest_len); break;
        case kCodecZstd: ok = unzstd(src, src_len, dest, dest_len); break;
        case kCodecCdZlib:
        case kCodecCdLzma:
        case kCodecCdFlac:
        case kCodecCdZstd: return decode_cd(codec, src, src_len, dest, dest_len, error);
        default: *error = "a CHD hunk uses a codec this reader does not decode"; return false;
    }
    if (!ok) *error = "a CHD hunk does not decompress";
    return ok;
}

bool HunkDecoder::decode_cd(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                            const char** error) {
    *error = "a CHD hunk does not decompress";
    if (dest_len == 0 || dest_len % kFrameBytes != 0) return false;
    const size_t frames = dest_len / kFrameBytes;
    // Eight frames, 19,584 bytes, split into 18,816 bytes of sectors and 768 of subcode.
    const size_t sector_len = frames * kSectorBytes;
    const size_t sub_len = frames * kSubcodeBytes;
    scratch_.resize(dest_len);
    uint8_t* sectors = scratch_.data();
    uint8_t* subcode = sectors + sector_len;

    // Sector data first, subcode after it. The FLAC codec carries no header:
    // its frames end where the subcode's zlib data begins.
    size_t ecc_bytes = 0;
    if (codec == kCodecCdFlac) {
        size_t used = 0;
        if (!unflac(src, src_len, sectors, sector_len, &used)) return false;
        if (!inflate_raw(src + used, src_len - used, subcode, sub_len)) return false;
    } else {
        // The header is one flag bit per frame, rounded up to bytes, then the stored size of the
        // sector data. 26 frames (63,648 bytes) take 4 + 2 bytes, 27 frames (66,096 bytes) take 4
        // + 3.
        ecc_bytes = (frames + 7) / 8;
        const size_t len_bytes = dest_len < 65536 ? 2 : 3;
        const size_t header = ecc_bytes + len_bytes;
        if (src_len < header) return false;
        size_t base_len = be16(src + ecc_bytes);
        if (len_bytes > 2) base_len = base_len << 8 | src[ecc_bytes + 2];
        // The test above keeps this subtraction from wrapping, and this one does the same for
        // sub_stored.
        if (base_len > src_len - header) return false;
        const uint8_t* base = src + header;
        const uint8_t* sub = base + base_len;
        const size_t sub_stored = src_len - header - base_len;
        bool ok;
        switch (codec) {
            case kCodecCdZlib: ok = inflate_raw(base, base_len, sectors, sector_len); break;
            case kCodecCdLzma: ok = unlzma(base, base_len, sectors, sector_len); break;
            default: ok = unzstd(base, base_len, sectors, sector_len); break;
        }
        if (!ok) return false;
        // CD LZMA keeps its subcode as deflate data, as CD zlib does; only CD Zstandard uses its
        // own method for both parts.
        ok = codec == kCodecCdZstd ? unzstd(sub, sub_stored, subcode, sub_len)
                                   : inflate_raw(sub, sub_stored, subcode, sub_len);
        if (!ok) return false;
    }

    for (size_t f = 0; f < frames; ++f) {
        uint8_t* frame = dest + f * kFrameBytes;
        std::memcpy(frame, sectors + f * kSectorBytes, kSectorBytes);
        std::memcpy(frame + kSectorBytes, subcode + f * kSubcodeBytes, kSubcodeBytes);
        // Frame 10 is bit 2 of byte 1. With CD FLAC ecc_bytes stays 0, so audio data is not
        // mistaken for flags. `src` is still read while `dest` is being written, so the two must
        // not overlap.
        if (ecc_bytes && (src[f / 8] & (1u << (f % 8)))) {
            std::memcpy(frame, kSync, sizeof kSync);
            // The parity is computed from the frame itself, so the sector bytes must have been
            // copied in first.
            cd_ecc_generate(frame);
            ++ecc_restored_;
        }
    }
    return true;
}

}  // namespace PS1::chd
