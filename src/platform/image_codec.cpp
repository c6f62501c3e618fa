// Image decoders and encoders over libpng (simplified API), libjpeg, libtiff
// and an own bounded BMP reader.
#include "platform/image_codec.h"
#include "platform/kit_host.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace kitgfx {
namespace {

// Each side is checked before the product is formed, so the multiplication only runs on two
// positive numbers within the side limit. Zero and negative sizes fail here too, which is why
// callers can leave a missing size at 0.
bool SizeAllowed(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// ---- PNG -------------------------------------------------------------------------

bool DecodePng(const uint8_t* data, size_t size, DecodedImage* out) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    // libpng wants the struct zeroed with the version set before the first call. After a
    // successful begin the image holds read state, which each early return below has to release.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return false;
    // The size comes from the file, so it is checked before it decides how much memory the pixel
    // buffer takes.
    if (!SizeAllowed(img.width, img.height)) {
        png_image_free(&img);
        return false;
    }
    img.format = PNG_FORMAT_BGRA;  // little-endian uint32 0xAARRGGBB
    out->width = static_cast<int>(img.width);
    out->height = static_cast<int>(img.height);
    out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
    out->premultiplied = false;
    // The row stride is given in components, four one-byte ones per pixel here. No background is
    // passed because the output format keeps alpha, and no colour map because the format is not a
    // mapped one.
    if (!png_image_finish_read(&img, nullptr, out->pixels.data(), out->width * 4, nullptr)) {
        png_image_free(&img);
        return false;
    }
    return true;
}

// ---- JPEG ------------------------------------------------------------------------

struct JpegError {
    // This has to stay the first member: libjpeg only knows the jpeg_error_mgr, and JpegErrorExit
    // casts that pointer back to the whole JpegError to reach the jump buffer.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default one ends the process. The jump makes
// setjmp in DecodeJpegInto or EncodeJpegInto return a second time, now with 1.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}
void JpegSilence(j_common_ptr, int) {}
void JpegSilenceOutput(j_common_ptr) {}

// libjpeg's error manager with errors jumping back to the caller's setjmp and
// warnings dropped.
jpeg_error_mgr* QuietJpegErrors(JpegError* err) {
    // jpeg_std_error fills in the whole table of handlers, so the three replacements must come
    // after it.
    jpeg_error_mgr* mgr = jpeg_std_error(&err->mgr);
    mgr->error_exit = JpegErrorExit;
    mgr->emit_message = JpegSilence;
    mgr->output_message = JpegSilenceOutput;
    return mgr;
}

// Every object with a destructor lives in the caller, so the long jump back
// to setjmp never skips one.
bool DecodeJpegInto(const uint8_t* data, size_t size, DecodedImage* out, std::vector<uint8_t>* row) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = QuietJpegErrors(&err);
    // The first pass returns 0 and goes on. Any later libjpeg error lands here again with 1, and
    // destroying the object releases all that libjpeg allocated for it.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // The size check stands between reading the header and starting the decoder, since
    // jpeg_start_decompress allocates working buffers according to the image size.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !SizeAllowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg can turn YCCK into CMYK but neither of them into RGB, so such files are taken as
    // four components and mixed down in the row loop. All others are asked for as RGB.
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int comps = cinfo.output_components;
    // The row loop steps through the row by comps and reads s[3] for CMYK, so the component count
    // must match the branch taken. The output size is checked as well because it, not the header
    // size, sets the buffer lengths.
    if ((cmyk && comps != 4) || (!cmyk && comps != 3) || !SizeAllowed(cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->premultiplied = false;
    out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
    row->assign(static_cast<size_t>(out->width) * comps, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row->data()};
        // The row number is taken before the read, because jpeg_read_scanlines moves
        // output_scanline on.
        size_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        uint32_t* dst = out->pixels.data() + y * out->width;
        const uint8_t* s = row->data();
        for (int x = 0; x < out->width; ++x, s += comps) {
            uint32_t r, g, b;
            if (cmyk) {  // Adobe stores CMYK inverted: r = c * k / 255
                // With inverted values 255 means no ink, so multiplying by k darkens: a stored c
                // of 200 with k of 128 gives 200 * 128 / 255 = 100, and k of 255 leaves c as it
                // is.
                r = s[0] * s[3] / 255;
                g = s[1] * s[3] / 255;
                b = s[2] * s[3] / 255;
            } else {
                r = s[0];
                g = s[1];
                b = s[2];
            }
            dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
    std::vector<uint8_t> row;
    return DecodeJpegInto(data, size, out, &row);
}

// The stride counts pixels, not bytes. The compressed bytes go to *mem, a buffer that libjpeg
// allocates and the caller must free.
bool EncodeJpegInto(const uint32_t* pixels, int width, int height, int stride, int quality,
                    std::vector<uint8_t>* row, unsigned char** mem, unsigned long* memSize) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = QuietJpegErrors(&err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // The caller passes a null *mem and a zero size, which tells libjpeg to allocate the buffer
    // itself and to replace it with a larger one as the output grows.
    jpeg_mem_dest(&cinfo, mem, memSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. The quality follows because
    // jpeg_set_defaults puts in quantisation tables of its own.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row->assign(static_cast<size_t>(width) * 3, 0);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline is moved on by jpeg_write_scanlines, which is what ends this loop. Each
        // pixel is cut to three bytes in R, G, B order and its alpha is dropped: 0x80102030
        // becomes 10 20 30 in hex.
        const uint32_t* src = pixels + static_cast<size_t>(cinfo.next_scanline) * stride;
        uint8_t* d = row->data();
        for (int x = 0; x < width; ++x) {
            *d++ = static_cast<uint8_t>(src[x] >> 16);
            *d++ = static_cast<uint8_t>(src[x] >> 8);
            *d++ = static_cast<uint8_t>(src[x]);
        }
        JSAMPROW rows[1] = {row->data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes out what is still buffered and only then stores the final pointer and
    // length in *mem and *memSize.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- TIFF ------------------------------------------------------------------------

struct TiffMemory {
    // A read cursor over bytes that belong to the caller of DecodeTiff. pos never exceeds size:
    // TiffRead advances by at most what is left and TiffSeek clamps.
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

// Near the end this returns fewer bytes than asked for, and 0 at the end, as read() does; libtiff
// takes the short count as a failed read.
tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (n <= 0 || m->pos >= m->size) return 0;
    uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, count);
    m->pos += count;
    return static_cast<tsize_t>(count);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// toff_t is unsigned, so a negative offset arrives as a huge number and the addition wraps to the
// right place: size 100 with SEEK_END and -8 gives 92. A result that wraps below zero is huge and
// ends up at the size.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    uint64_t target = base + off;
    if (target > m->size) target = m->size;  // never past the end
    m->pos = target;
    return m->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// Returning 0 says the data cannot be mapped, so libtiff fetches everything through TiffRead. The
// "m" in the open mode asks for the same.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

bool DecodeTiff(const uint8_t* data, size_t size, DecodedImage* out) {
    // The libtiff handlers are global to the process, so they are set once, on the first decode;
    // the static initialiser also makes that hold when several threads arrive together.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TiffMemory mem{data, size, 0};
    TIFF* tif = TIFFClientOpen("memory", "rm", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                               TiffMap, TiffUnmap);
    if (!tif) return false;
    struct Closer {
        // Closes the handle on every return below. It is declared after mem and so destroyed
        // before it, which keeps the cursor alive while TIFFClose may still call back.
        TIFF* t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    // The sizes start at 0 so that a file without one of these tags fails SizeAllowed instead of
    // leaving a value unset.
    uint32_t w = 0, h = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // The player reads uncompressed, LZW, PackBits and fax TIFF files only.
    switch (compression) {
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PIXARLOG:
        case COMPRESSION_LZMA:
            return false;
        // Other schemes pass here, and TIFFRGBAImageOK below decides whether libtiff can turn the
        // file into RGBA.
        default:
            break;
    }
    if (!SizeAllowed(w, h)) return false;
    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif, emsg)) return false;
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h, 0);
    // Top-left orientation puts the first row at the top, as DecodedImage has it; plain
    // TIFFReadRGBAImage would start at the bottom. The final 0 lets libtiff go on past a read
    // error inside the image data.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->premultiplied = true;  // libtiff hands out associated (premultiplied) alpha
    out->pixels.resize(raster.size());
    for (size_t i = 0; i < raster.size(); ++i) {
        uint32_t p = raster[i];  // ABGR
        // libtiff keeps red in the low byte and blue in the third, so the two change places:
        // 0xFF0000C8, an opaque red, becomes 0xFFC80000.
        out->pixels[i] = (TIFFGetA(p) << 24) | (TIFFGetR(p) << 16) | (TIFFGetG(p) << 8) | TIFFGetB(p);
    }
    return true;
}

// ---- BMP -------------------------------------------------------------------------

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct BitField {
    // One colour channel of a 16- or 32-bit pixel: mask picks its bits, shift brings them down to
    // bit 0, and max is the largest value they can then hold.
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0;
    void Set(uint32_t m) {
        mask = m;
        shift = 0;
        max = 0;
        // Without this return the search for the lowest set bit would never end. Get answers 0 for
        // such a channel and so never divides by a max of 0.
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    uint32_t Get(uint32_t v) const {
        if (!mask) return 0;
        // Scales to 0..255 with rounding. Mask 0x7C00 has shift 10 and max 31, so a field of 16
        // gives (16 * 255 + 15) / 31 = 132 and 31 gives 255. The product is 64 bits wide because a
        // mask may cover all 32 bits.
        return static_cast<uint32_t>((static_cast<uint64_t>((v & mask) >> shift) * 255 + max / 2) / max);
    }
};

bool DecodeBmp(const uint8_t* data, size_t size, DecodedImage* out) {
    // 26 bytes are the 14-byte file header plus the shortest info header of 12, so the fixed reads
    // up to the 12-byte branch stay inside the data.
    if (size < 26 || data[0] != 'B' || data[1] != 'M') return false;
    uint32_t offBits = Le32(data + 10);
    uint32_t hdr = Le32(data + 14);
    int64_t w, h;
    int bpp;
    uint32_t compression = 0, clrUsed = 0;
    size_t palEntry = 4;
    // The 12-byte header has 16-bit sizes and palette entries of three bytes, without the fourth
    // byte that the longer headers use. It has no compression field, so compression stays 0.
    if (hdr == 12) {
        w = Le16(data + 18);
        h = static_cast<int16_t>(Le16(data + 20));
        bpp = Le16(data + 24);
        palEntry = 3;
    } else if (hdr >= 40 && hdr <= 1024) {
        if (size < 14 + static_cast<size_t>(hdr)) return false;
        w = static_cast<int32_t>(Le32(data + 18));
        h = static_cast<int32_t>(Le32(data + 22));
        bpp = Le16(data + 28);
        compression = Le32(data + 30);
        clrUsed = Le32(data + 46);
    } else {
        return false;
    }
    bool topDown = h < 0;
    // A negative height marks rows stored from the top down. h has 64 bits, so even the lowest
    // 32-bit value can be negated.
    if (topDown) h = -h;
    if (!SizeAllowed(w, h)) return false;
    BitField fr, fg, fb, fa;
    bool useAlpha = false;
    if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
        if (bpp != 16 && bpp != 32) return false;
        // The masks follow a 40-byte header, or lie inside a longer one: same place.
        size_t at = 14 + 40;
        size_t need = compression == 6 ? 16 : 12;
        if (at + need > size) return false;
        fr.Set(Le32(data + at));
        fg.Set(Le32(data + at + 4));
        fb.Set(Le32(data + at + 8));
        // The fourth mask is at 54 + 12 = 66, which is inside the header once that has 56 bytes.
        // With a 40-byte header and compression 3 those bytes are not a mask, and the image stays
        // opaque.
        if (compression == 6 || hdr >= 56) {
            if (at + 16 > size) return false;
            fa.Set(Le32(data + at + 12));
            useAlpha = fa.mask != 0;
        }
    } else if (compression == 0) {
        if (bpp == 16) {
            fr.Set(0x7C00);
            fg.Set(0x03E0);
            fb.Set(0x001F);
        } else if (bpp == 32) {
            fr.Set(0x00FF0000);
            fg.Set(0x0000FF00);
            fb.Set(0x000000FF);
            if (hdr >= 56) {  // V3+ header: an alpha mask may be given
                fa.Set(Le32(data + 14 + 52));
                useAlpha = fa.mask != 0;
            }
        }
    } else {
        return false;  // RLE and embedded JPEG/PNG are not read
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    // Palette.
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        uint64_t count = clrUsed ? clrUsed : (1u << bpp);
        if (count > 256) return false;
        size_t at = 14 + hdr + ((compression == 3) && hdr == 40 ? 12 : 0);
        if (at + count * palEntry > size) return false;
        // The table has 256 entries whatever the file supplies, so no 1-, 4- or 8-bit index can
        // run past it; indexes the file gives no colour for show opaque black.
        palette.resize(256, 0xFF000000u);  // a colour count past 1 << bpp is read but never indexed
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = data + at + i * palEntry;
            palette[i] = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
        }
    }
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // = 3 words, so 12 bytes.
    uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
    // offBits is compared first so that the subtraction cannot wrap. Together the two tests cover
    // every row read below, which then needs no check per pixel.
    if (offBits > size || stride * h > size - offBits) return false;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->premultiplied = false;
    out->pixels.assign(static_cast<size_t>(w * h), 0);
    bool anyAlpha = false;
    for (int64_t row = 0; row < h; ++row) {
        const uint8_t* src = data + offBits + stride * row;
        // Files normally store the bottom row first: with h = 3, row 0 of the file goes to y = 2.
        int64_t y = topDown ? row : h - 1 - row;
        uint32_t* dst = out->pixels.data() + y * w;
        for (int64_t x = 0; x < w; ++x) {
            uint32_t px;
            switch (bpp) {
                // The leftmost pixel is in the highest bit: x = 10 reads byte 1 and shifts by 7 -
                // 2 = 5. The 4-bit case likewise takes the high half of the byte for even x.
                case 1: px = palette[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: px = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
                case 8: px = palette[src[x]]; break;
                case 24: px = 0xFF000000u | (src[x * 3 + 2] << 16) | (src[x * 3 + 1] << 8) | src[x * 3]; break;
                default: {
                    uint32_t v = bpp == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
                    uint32_t a = useAlpha ? fa.Get(v) : 255;
                    if (useAlpha && a) anyAlpha = true;
                    px = (a << 24) | (fr.Get(v) << 16) | (fg.Get(v) << 8) | fb.Get(v);
                }
            }
            dst[x] = px;
        }
    }
    // A 32-bit file whose alpha is zero everywhere was written without alpha.
    if (useAlpha && !anyAlpha)
        for (uint32_t& p : out->pixels) p |= 0xFF000000u;
    return true;
}

}  // namespace

// ---- headers ---------------------------------------------------------------------

namespace {

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | static_cast<uint32_t>(p[3]);
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The header walks read through one block of the file at a time: a read
// inside the block is a copy, one outside it reads the block that starts
// there (a JPEG's segment run or a TIFF directory costs a read per block, not
// one per field). The first block is small (the PNG, BMP and most TIFF
// headers lie in it); the walks that go on read kImageHeaderBlockBytes.
class BlockReader {
public:
    // Only a reference to readAt is kept, so the caller's function must outlive the reader.
    BlockReader(const ImageReadAt& readAt, uint64_t size) : readAt_(readAt), size_(size) {}
    bool Read(uint64_t at, void* out, size_t n) {
        // Comparing n with size_ - at avoids an overflow in at + n, and it also means that the
        // sums below stay within size_.
        if (at > size_ || n > size_ - at) return false;
        if (at < start_ || at + n > start_ + block_.size()) {
            const uint64_t want = reads_++ == 0 ? kImageHeaderFirstBlockBytes : kImageHeaderBlockBytes;
            // The block is at least n bytes long, so one read always satisfies the request, and it
            // is cut at the end of the file. The test above has shown that n bytes are left there.
            const uint64_t length = std::min<uint64_t>(std::max<uint64_t>(want, n), size_ - at);
            block_.resize(static_cast<size_t>(length));
            if (!readAt_(at, block_.data(), block_.size())) {
                // The buffer may be partly overwritten by now. Emptying it makes the next Read
                // fetch again instead of copying from it.
                block_.clear();
                return false;
            }
            start_ = at;
        }
        std::memcpy(out, block_.data() + (at - start_), n);
        return true;
    }
    // The offset of the first byte at or after `at` that `match` takes, found
    // a block at a time: false at the end of the file or on a failed read.
    template <class Match>
    bool Find(uint64_t at, Match match, uint64_t* found) {
        // Reading one byte is only a way to have the block loaded that holds `at`; the search then
        // runs over the rest of that block directly, and the next round loads the one after it.
        uint8_t first;
        while (at < size_ && Read(at, &first, 1)) {
            const uint8_t* from = block_.data() + (at - start_);
            const uint8_t* end = block_.data() + block_.size();
            const uint8_t* hit = std::find_if(from, end, match);
            if (hit != end) {
                *found = at + static_cast<uint64_t>(hit - from);
                return true;
            }
            at += static_cast<uint64_t>(end - from);
        }
        return false;
    }

private:
    const ImageReadAt& readAt_;
    uint64_t size_;
    uint64_t start_ = 0;
    int reads_ = 0;
    std::vector<uint8_t> block_;
};

// The frame header (SOF0..SOF15 but DHT, JPG and DAC) by the segment lengths;
// the scan or the end image before it leaves no size. Between segments the
// walk passes over what the decoder passes over: stray bytes before a
// marker's 0xFF, fill bytes (0xFF runs) and a stuffed zero (0xFF 0x00); a
// length under 2 moves on by the length bytes alone. A picture the decoder
// makes is never weighed as its file's size.
ImageHeader JpegHeader(BlockReader& in, int64_t* w, int64_t* h) {
    // Starts after the two signature bytes, which ReadImageHeader has already matched.
    uint64_t at = 2;
    uint8_t b[5];
    // Each step moves on by at least 1 byte: the walk ends.
    for (;;) {
        uint64_t marker = 0;
        // The first search finds an 0xFF and the second the first byte that is not one, so a run
        // such as FF FF FF C0 yields the marker code C0.
        if (!in.Find(at, [](uint8_t c) { return c == 0xFF; }, &at) ||
            !in.Find(at, [](uint8_t c) { return c != 0xFF; }, &marker) || !in.Read(marker, b, 1))
            return ImageHeader::Unreadable;
        const uint8_t code = b[0];
        at = marker + 1;
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        if (code == 0xD9 || code == 0xDA) return ImageHeader::Unreadable;
        if (!in.Read(at, b, 2)) return ImageHeader::Unreadable;
        const uint16_t length = Be16(b);
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            // The 7 bytes are the length field itself, one byte of sample precision, then height
            // and width. After the length, 08 01 E0 02 80 gives a height of 480 and a width of
            // 640.
            if (length < 7 || !in.Read(at + 2, b, 5)) return ImageHeader::Unreadable;
            *h = Be16(b + 1);
            *w = Be16(b + 3);
            return ImageHeader::Size;
        }
        // `at` is on the length field and the length counts its own two bytes, so adding it lands
        // just past the segment.
        at += std::max<uint64_t>(length, 2);
    }
}

// The first directory's width and height (a short or a long each).
ImageHeader TiffHeader(BlockReader& in, uint64_t size, int64_t* w, int64_t* h) {
    uint8_t b[12];
    if (!in.Read(0, b, 8)) return ImageHeader::Unreadable;
    const bool little = b[0] == 'I';
    auto u16 = [&](const uint8_t* p) { return little ? Le16(p) : Be16(p); };
    auto u32 = [&](const uint8_t* p) { return little ? Le32(p) : Be32(p); };
    const uint64_t dir = u32(b + 4);
    // The directory cannot start inside the 8-byte header. dir is held in 64 bits, so dir + 2 does
    // not wrap for an offset near the 32-bit limit.
    if (dir < 8 || dir + 2 > size || !in.Read(dir, b, 2)) return ImageHeader::Unreadable;
    const uint16_t count = u16(b);
    int64_t width = -1, height = -1;
    for (uint32_t i = 0; i < count && (width < 0 || height < 0); ++i) {
        // Entries of 12 bytes follow the 2-byte count, so with the directory at 8 the first is at
        // 10 and the second at 22.
        if (!in.Read(dir + 2 + 12 * uint64_t{i}, b, 12)) return ImageHeader::Unreadable;
        const uint16_t tag = u16(b), type = u16(b + 2);
        if (tag != 256 && tag != 257) continue;
        int64_t v = -1;
        // A short sits in the first two bytes of the 4-byte value field in either byte order, so
        // it is read as 16 bits. Any other type leaves v at -1, which counts as a missing size.
        if (type == 3) v = u16(b + 8);
        else if (type == 4) v = u32(b + 8);
        (tag == 256 ? width : height) = v;
    }
    if (width < 0 || height < 0) return ImageHeader::Unreadable;
    *w = width;
    *h = height;
    return ImageHeader::Size;
}

}  // namespace

// NotImage means that no known signature was found or the first 8 bytes could not be read;
// Unreadable means a known signature without a usable size. A returned Size is what the file
// states and has not been held against the image limits, which DecodedImageBytes does. Both
// outputs stay 0 unless the result is Size.
ImageHeader ReadImageHeader(const ImageReadAt& readAt, uint64_t size, int64_t* width, int64_t* height) {
    *width = *height = 0;
    BlockReader in(readAt, size);
    uint8_t b[26];
    if (size < 8 || !in.Read(0, b, 8)) return ImageHeader::NotImage;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(b, kPng, 8) == 0) {
        // The first chunk is the header: length 13, "IHDR", width, height.
        if (size < 24 || !in.Read(8, b, 16) || Be32(b) != 13 || std::memcmp(b + 4, "IHDR", 4) != 0)
            return ImageHeader::Unreadable;
        *width = Be32(b + 8);
        *height = Be32(b + 12);
        return ImageHeader::Size;
    }
    if (b[0] == 0xFF && b[1] == 0xD8) return JpegHeader(in, width, height);
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42))
        return TiffHeader(in, size, width, height);
    if (b[0] == 'B' && b[1] == 'M') {
        if (size < 26 || !in.Read(0, b, 26)) return ImageHeader::Unreadable;
        const uint32_t hdr = Le32(b + 14);
        if (hdr == 12) {
            *width = Le16(b + 18);
            *height = static_cast<int16_t>(Le16(b + 20));
        } else if (hdr >= 40 && hdr <= 1024) {
            *width = static_cast<int32_t>(Le32(b + 18));
            *height = static_cast<int32_t>(Le32(b + 22));
        } else {
            return ImageHeader::Unreadable;
        }
        // The sign only tells the row order, so the height is reported without it, matching what
        // DecodeBmp produces.
        if (*height < 0) *height = -*height;
        return ImageHeader::Size;
    }
    return ImageHeader::NotImage;
}

// Serves a buffer in memory through the same walk. Null data makes the first read fail, so the
// answer is NotImage.
ImageHeader ReadImageHeader(const uint8_t* data, size_t size, int64_t* width, int64_t* height) {
    return ReadImageHeader(
        [&](uint64_t offset, void* buffer, size_t n) {
            if (!data || offset > size || n > size - offset) return false;
            std::memcpy(buffer, data + offset, n);
            return true;
        },
        size, width, height);
}

// Four bytes per pixel, so 640 by 480 gives 1228800. A size the decoders would refuse gives 0.
int64_t DecodedImageBytes(int64_t width, int64_t height) { return SizeAllowed(width, height) ? width * height * 4 : 0; }

// The decoder is chosen by the leading bytes alone, never by a file name. The decoders may have
// set a size or pixels before they fail, so the result is emptied again on failure and a caller
// never sees half an image.
bool DecodeImage(const uint8_t* data, size_t size, DecodedImage* out) {
    *out = DecodedImage{};
    if (!data || size < 8) return false;
    bool ok = false;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(data, kPng, 8) == 0) {
        ok = DecodePng(data, size, out);
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        ok = DecodeJpeg(data, size, out);
    } else if ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
               (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)) {
        ok = DecodeTiff(data, size, out);
    } else if (data[0] == 'B' && data[1] == 'M') {
        ok = DecodeBmp(data, size, out);
    }
    if (!ok) *out = DecodedImage{};
    return ok;
}

// The stride is in pixels and may exceed the width. Without alpha the pixels are first packed
// tightly into B, G, R bytes, so 0x80102030 is stored as 30 20 10 in hex; with alpha the caller's
// rows are used in place.
bool EncodePng(const uint32_t* pixels, int width, int height, int stride, bool withAlpha,
               std::vector<uint8_t>* out) {
    out->clear();
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> opaque;
    const uint32_t* src = pixels;
    if (!withAlpha) {
        img.format = PNG_FORMAT_BGR;
        // Pack to 3 bytes per pixel.
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t p = pixels[static_cast<size_t>(y) * stride + x];
                uint8_t* d = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                d[0] = static_cast<uint8_t>(p);
                d[1] = static_cast<uint8_t>(p >> 8);
                d[2] = static_cast<uint8_t>(p >> 16);
            }
        png_alloc_size_t size = 0;
        // With a null buffer libpng only works out the size the file needs; the second call writes
        // it. The resize after that trims the vector to the length really written.
        if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), width * 3, nullptr)) return false;
        out->resize(size);
        if (!png_image_write_to_memory(&img, out->data(), &size, 0, rgb.data(), width * 3, nullptr)) {
            out->clear();
            return false;
        }
        out->resize(size);
        return true;
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, src, stride * 4, nullptr)) return false;
    out->resize(size);
    if (!png_image_write_to_memory(&img, out->data(), &size, 0, src, stride * 4, nullptr)) {
        out->clear();
        return false;
    }
    out->resize(size);
    return true;
}

bool EncodeJpeg(const uint32_t* pixels, int width, int height, int stride, int quality,
                std::vector<uint8_t>* out) {
    out->clear();
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    std::vector<uint8_t> row;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    bool ok = EncodeJpegInto(pixels, width, height, stride, quality, &row, &mem, &memSize);
    if (ok && mem) out->assign(mem, mem + memSize);
    // libjpeg allocated this with malloc, so it is released with free, after the bytes have been
    // copied to out. A null pointer is fine here.
    std::free(mem);
    return ok && !out->empty();
}

bool ReadWholeFile(std::string_view path, std::vector<uint8_t>* out, size_t maxBytes) {
    out->clear();
    std::string p(path);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // regular-file test below then turns the pipe away.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // fstat comes first because st holds nothing until it succeeds. The size limit is checked
    // before the buffer is allocated.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out->size()) {
            ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A file that shrinks while it is read ends the loop early and counts as a failure. Bytes
        // added after fstat are not read.
        ok = done == out->size();
    }
    ::close(fd);
    if (!ok) out->clear();
    return ok;
}

bool WriteFileAtomically(std::string_view path, const std::vector<uint8_t>& data) {
    bool ok = false;
    int error = 0;
    {
        // The inner scope ends the output before errno is set: the destructor may close and
        // unlink, and either can change errno. If Write fails, Finish is skipped and the
        // destructor removes the temporary, leaving an existing regular file at the path as it
        // was.
        KitHostOutput out{std::string(path)};
        ok = out.Write(data.data(), data.size()) && out.Finish();
        error = out.Error();
    }
    if (!ok) errno = error;
    return ok;
}

}  // namespace kitgfx
