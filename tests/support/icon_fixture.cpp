/*
 * Builds small ICO files for tests from a seed alone, so equal seeds give equal bytes. Each file
 * holds a 16-pixel 32-bit bitmap image and, on request, a 32-pixel PNG image. The PNG's pixel data
 * is zlib-wrapped in one stored deflate block, so no compressor is needed. All multi-byte numbers
 * are written by hand in little-endian for ICO/BMP and big-endian for PNG.
 */
#include "tests/support/icon_fixture.h"

#include <string>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put32Be(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// This is the bitwise form of the CRC-32 that PNG chunks carry: eight shift steps per byte and no
// table.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The CRC covers the type and the data but not the length word.
void PngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    Put32Be(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32Be(png, Crc32(body.data(), body.size()));
}

uint8_t Pixel(uint32_t seed, uint32_t x, uint32_t y, uint32_t channel) {
    return static_cast<uint8_t>((x * 37 + y * 11 + channel * 71 + seed * 13) ^ (x * y));
}

std::vector<uint8_t> Bitmap16(uint32_t seed) {
    std::vector<uint8_t> bmp;
    Put32(bmp, 40);       // biSize
    Put32(bmp, 16);       // width
    Put32(bmp, 32);       // height: colour rows and mask rows
    Put16(bmp, 1);        // planes
    Put16(bmp, 32);       // bits per pixel
    Put32(bmp, 0);        // BI_RGB
    // The image size is 16×16 pixels of 4 bytes (1,024) plus 16 mask rows of 4 bytes (64), so
    // 1,088.
    Put32(bmp, 16 * 16 * 4 + 16 * 4);
    // These are the last four header fields, all zero.
    for (int i = 0; i < 4; ++i) Put32(bmp, 0);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            for (uint32_t c = 0; c < 3; ++c) bmp.push_back(Pixel(seed, x, y, c));
            bmp.push_back(0xFF);
        }
    }
    bmp.insert(bmp.end(), 16 * 4, 0);  // AND mask: rows of 32 bits, all opaque
    return bmp;
}

std::vector<uint8_t> Png32(uint32_t seed) {
    const uint32_t side = 32;
    std::vector<uint8_t> raw;  // each row: filter byte 0, then RGBA
    // Each row is 1 + 32×4 = 129 bytes, 4,128 in all. That fits one stored block, whose 16-bit
    // length allows up to 65,535.
    for (uint32_t y = 0; y < side; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < side; ++x) {
            for (uint32_t c = 0; c < 4; ++c) raw.push_back(c == 3 ? 0xFF : Pixel(seed, x, y, c));
        }
    }
    // zlib: one stored deflate block, then Adler-32.
    std::vector<uint8_t> z = {0x78, 0x01, 0x01};
    Put16(z, static_cast<uint32_t>(raw.size()));
    // A stored block carries the one's complement of its length after the length itself.
    Put16(z, static_cast<uint32_t>(~raw.size() & 0xFFFF));
    z.insert(z.end(), raw.begin(), raw.end());
    // The Adler-32 sums start with a at 1 and b at 0, and b goes in the high half of the result.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32Be(z, b << 16 | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    Put32Be(ihdr, side);
    Put32Be(ihdr, side);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", {});
    return png;
}

}  // namespace

std::vector<uint8_t> TestIconFile(uint32_t seed, bool withPng) {
    std::vector<std::vector<uint8_t>> images = {Bitmap16(seed)};
    std::vector<uint8_t> sides = {16};
    if (withPng) {
        images.push_back(Png32(seed));
        sides.push_back(32);
    }
    std::vector<uint8_t> ico;
    // Reserved 0, then type 1 for an icon, then the image count.
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, static_cast<uint32_t>(images.size()));
    // Images start after the 6-byte header and one 16-byte entry per image. With the PNG, the
    // bitmap sits at 6 + 32 = 38, and the PNG at 38 + 1,128 = 1,166.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        ico.push_back(sides[i]);
        ico.push_back(sides[i]);
        ico.push_back(0);  // colour count: none below 8 bits
        ico.push_back(0);
        // Planes 1 and 32 bits per pixel hold for both images.
        Put16(ico, 1);
        Put16(ico, 32);
        Put32(ico, static_cast<uint32_t>(images[i].size()));
        Put32(ico, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::vector<uint8_t>& image : images) ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}
