// Checks the committed artwork files: the program icon PNGs, the badge PNGs, the favicon's
// entries and the 16x16 default icon taken from the favicon's first image.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A missing file yields an empty vector, which read_png reports as "missing or empty".
Bytes read_file(const std::string& relative) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- PNG ------------------------------------------------------------------------------------

struct Png {
  std::string error;  // empty when decoded
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;   // as stored
  int color_type = 0;  // as stored
  Bytes rgba;          // decoded to 8-bit RGBA, rows top to bottom
};

// Read state for libpng: data is borrowed from the caller and must outlive decoding, at is the
// read cursor, message holds the last libpng error.
struct PngSource {
  const Bytes* data;
  std::size_t at;
  std::string message;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // A short read becomes a libpng error, which jumps away before memcpy could read past the
  // buffer.
  if (src->at + length > src->data->size()) png_error(png, "truncated");
  std::memcpy(out, src->data->data() + src->at, length);
  src->at += length;
}

// Error handler: keeps libpng's message for read_png and jumps back to the setjmp in decode_png,
// since a libpng error handler must not return.
void png_fail(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  src->message = message;
  png_longjmp(png, 1);
}

// Everything the decoder touches lives in *out and *src, so nothing on this frame is left
// half-updated when libpng jumps back.
bool decode_png(PngSource* src, Png* out, std::vector<png_bytep>* rows) {
  // src serves as both the error pointer here and the io pointer below, so both callbacks reach
  // the same record.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, png_fail, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    src->message = "out of memory";
    return false;
  }
  // Reached a second time when png_fail jumps back; the structs are freed and the failure
  // reported, with the message already in src.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, src, png_read_bytes);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  // Depth and colour type are read before the transforms below take effect, so they describe the
  // file as stored.
  out->bit_depth = png_get_bit_depth(png, info);
  out->color_type = png_get_color_type(png, info);
  // These transforms make every image 8-bit RGBA: palettes and low-bit grey are expanded, grey is
  // copied to RGB, 16-bit samples are scaled to 8 and a 0xFF alpha is added where none is stored.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_scale_16(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // Guards the transforms: anything other than 4 bytes per pixel becomes a decode error through
  // png_fail.
  if (png_get_rowbytes(png, info) != out->width * 4) png_error(png, "unexpected row size");
  // Widened to size_t before multiplying, so large dimensions do not overflow 32 bits.
  out->rgba.resize(std::size_t{out->width} * out->height * 4);
  rows->resize(out->height);
  for (std::uint32_t y = 0; y < out->height; ++y)
    (*rows)[y] = out->rgba.data() + std::size_t{y} * out->width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

Png read_png(const std::string& relative) {
  Bytes data = read_file(relative);
  PngSource src{&data, 0, {}};
  Png out;
  std::vector<png_bytep> rows;
  if (data.empty()) {
    out.error = "missing or empty";
  } else if (!decode_png(&src, &out, &rows)) {
    out.error = src.message.empty() ? "decode failed" : src.message;
  }
  return out;
}

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// No bounds check: x and y must be inside the image. Pixel (2, 1) of a 32-wide image starts at
// byte (1 × 32 + 2) × 4 = 136.
Rgba pixel(const Png& png, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = png.rgba.data() + (std::size_t{y} * png.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A record that carries only an error text.
template <class T>
T failed(std::string message) {
  T out;
  out.error = std::move(message);
  return out;
}

// ---- ICO ------------------------------------------------------------------------------------

std::uint32_t le(const Bytes& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + i];
  return v;
}

struct IcoEntry {
  int width = 0;  // 0 in the file stands for 256
  int height = 0;
  int colour_count = 0;
  int planes = 0;
  int bits = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

struct Ico {
  std::string error;
  int reserved = -1;
  int type = -1;
  std::vector<IcoEntry> entries;
};

Ico parse_ico(const Bytes& d) {
  Ico ico;
  // Header: reserved and type, 2 bytes each, then a 2-byte entry count; each directory entry takes
  // 16 bytes after it, so 6 entries need 102 bytes.
  if (d.size() < 6) return failed<Ico>("shorter than the header");
  ico.reserved = static_cast<int>(le(d, 0, 2));
  ico.type = static_cast<int>(le(d, 2, 2));
  std::uint32_t count = le(d, 4, 2);
  if (d.size() < 6 + 16 * std::size_t{count}) return failed<Ico>("directory runs past the end");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = 6 + 16 * i;
    IcoEntry e;
    // Entry layout: width, height and colour-count bytes, a reserved byte that is skipped, 2-byte
    // planes and bits, then 4-byte size and 4-byte offset.
    e.width = d[at] ? d[at] : 256;
    e.height = d[at + 1] ? d[at + 1] : 256;
    e.colour_count = d[at + 2];
    e.planes = static_cast<int>(le(d, at + 4, 2));
    e.bits = static_cast<int>(le(d, at + 6, 2));
    e.size = le(d, at + 8, 4);
    e.offset = le(d, at + 12, 4);
    // Summed as size_t, so an offset near the 32-bit limit cannot wrap round and pass the check.
    if (std::size_t{e.offset} + e.size > d.size())
      return failed<Ico>("image " + std::to_string(i) + " runs past the end");
    ico.entries.push_back(e);
  }
  return ico;
}

// One entry's bitmap: BITMAPINFOHEADER, palette (8 bits), colour rows and AND mask, bottom up.
struct IcoImage {
  std::string error;
  int header_size = 0, width = 0, height = 0, planes = 0, bits = 0, compression = -1, colours_used = -1;
  Bytes rgba;         // rows top to bottom; 8 bits: palette colour, alpha 255 where the mask is opaque
  Bytes transparent;  // 1 where the AND mask marks the pixel transparent
};

IcoImage decode_ico_image(const Bytes& d, const IcoEntry& e) {
  IcoImage img;
  const std::size_t at = e.offset;
  // The 40-byte header must lie inside the entry; parse_ico has already kept offset plus size
  // within the file.
  if (e.size < 40) return failed<IcoImage>("bitmap header missing");
  img.header_size = static_cast<int>(le(d, at, 4));
  img.width = static_cast<std::int32_t>(le(d, at + 4, 4));
  // The stored height covers colour rows and mask together, so it is halved: a 16x16 entry stores
  // 32.
  img.height = static_cast<std::int32_t>(le(d, at + 8, 4)) / 2;
  img.planes = static_cast<int>(le(d, at + 12, 2));
  img.bits = static_cast<int>(le(d, at + 14, 2));
  img.compression = static_cast<int>(le(d, at + 16, 4));
  img.colours_used = static_cast<int>(le(d, at + 32, 4));
  // Only 8-bit palette and 32-bit images whose size agrees with the directory are decoded.
  if (img.width != e.width || img.height != e.height || (img.bits != 8 && img.bits != 32))
    return failed<IcoImage>("bitmap header does not match the directory entry");
  const std::size_t w = img.width, h = img.height;
  // 4 bytes per palette colour; colours_used 0 stands for 256, giving 1024 bytes.
  const std::size_t palette = img.bits == 8 ? 4 * std::size_t(img.colours_used ? img.colours_used : 256) : 0;
  // Rows are padded to a multiple of 4 bytes: 16 pixels at 8 bits take 16 bytes, and the 1-bit
  // mask row of 16 pixels takes 4.
  const std::size_t row = (w * img.bits + 31) / 32 * 4;
  const std::size_t mask_row = (w + 31) / 32 * 4;
  // The entry must hold exactly these parts; a 16x16 8-bit entry with 256 colours is 40 + 1024 +
  // 16 × 16 + 4 × 16 = 1384 bytes.
  if (40 + palette + row * h + mask_row * h != e.size)
    return failed<IcoImage>("entry size is not header + palette + bitmap + mask");
  const std::size_t colours = at + 40 + palette;
  const std::size_t mask = colours + row * h;
  img.rgba.resize(w * h * 4);
  img.transparent.resize(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    // Rows are stored bottom up, so output row y comes from stored row h - 1 - y.
    const std::size_t src = colours + (h - 1 - y) * row;
    const std::size_t msk = mask + (h - 1 - y) * mask_row;
    for (std::size_t x = 0; x < w; ++x) {
      // Mask bits run from the high bit of each byte: x = 9 reads byte 1 with 0x40.
      const bool clear = d[msk + x / 8] & (0x80 >> (x % 8));
      std::uint8_t* out = img.rgba.data() + (y * w + x) * 4;
      if (img.bits == 8) {
        // An index must fall inside the palette read: with colours_used 16 the palette is 64 bytes
        // and index 16 is rejected.
        if (4 * std::size_t{d[src + x]} >= palette) return failed<IcoImage>("palette index out of range");
        const std::size_t p = at + 40 + 4 * std::size_t{d[src + x]};
        // Palette entries are stored blue, green, red, reserved; they are reordered to RGB, and
        // the alpha comes from the mask.
        out[0] = d[p + 2];
        out[1] = d[p + 1];
        out[2] = d[p];
        out[3] = clear ? 0 : 255;
      } else {
        // 32-bit pixels are stored BGRA and keep their own alpha; the mask is only recorded in
        // transparent.
        out[0] = d[src + 4 * x + 2];
        out[1] = d[src + 4 * x + 1];
        out[2] = d[src + 4 * x];
        out[3] = d[src + 4 * x + 3];
      }
      img.transparent[y * w + x] = clear;
    }
  }
  return img;
}

// ---- Tests ----------------------------------------------------------------------------------

TEST(Artwork, ProgramIconPngsAreRgba8OfTheirSizes) {
  const struct {
    const char* path;
    std::uint32_t size;
  } cases[] = {{"icons/16x16.png", 16},    {"icons/22x22.png", 22},    {"icons/24x24.png", 24},
               {"icons/32x32.png", 32},    {"icons/48x48.png", 48},    {"icons/64x64.png", 64},
               {"icons/128x128.png", 128}, {"icons/256x256.png", 256}, {"icons/icon.png", 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Png png = read_png(c.path);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, c.size);
    EXPECT_EQ(png.height, c.size);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGBA);
    // (0, 0) lies in a transparent corner; (size/8, size/2) lies on the opaque tile, whose blue
    // must exceed its red.
    EXPECT_EQ(pixel(png, 0, 0).a, 0) << "rounded corner";
    Rgba tile = pixel(png, c.size / 8, c.size / 2);
    EXPECT_EQ(tile.a, 255);
    EXPECT_GT(tile.b, tile.r) << "blue tile";
  }
}

TEST(Artwork, BadgesHaveTheirFormatsRedDiscAndWhiteNumber) {
  const char* labels[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "9plus"};
  const Rgba red{0xE1, 0x1D, 0x48, 0xFF};
  // Overlay images are 32 pixels at 16 bits per channel, tray images 64 pixels at 8; read_png
  // scales both to 8 bits, so one red value compares against each.
  const struct {
    const char* set;
    std::uint32_t size;
    int bit_depth;
    double cx, cy, radius;  // the disc
  } sets[] = {{"overlay", 32, 16, 16, 16, 15}, {"tray", 64, 8, 46.5, 46.5, 17.5}};
  for (const auto& s : sets) {
    // Decoded pixel buffers; the ten labels must give ten different images.
    std::set<Bytes> distinct;
    for (const char* label : labels) {
      const std::string path = std::string("icons/badge/") + s.set + "-" + label + ".png";
      SCOPED_TRACE(path);
      Png png = read_png(path);
      ASSERT_EQ(png.error, "");
      ASSERT_EQ(png.width, s.size);
      ASSERT_EQ(png.height, s.size);
      EXPECT_EQ(png.bit_depth, s.bit_depth);
      EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGBA);
      distinct.insert(png.rgba);

      // The disc's colour just inside its top and left edges, clear of the number.
      const auto cx = static_cast<std::uint32_t>(s.cx), cy = static_cast<std::uint32_t>(s.cy);
      // Samples 3 pixels inside the disc edge: radius 15 at (16, 16) reads (16, 4) and (4, 16),
      // and for the tray 17.5 - 3 truncates to 14, giving (46, 32) and (32, 46).
      const auto reach = static_cast<std::uint32_t>(s.radius - 3);
      EXPECT_EQ(pixel(png, cx, cy - reach), red);
      EXPECT_EQ(pixel(png, cx - reach, cy), red);
      // The number: white pixels inside the disc.
      int white = 0;
      for (std::uint32_t y = 0; y < s.size; ++y)
        for (std::uint32_t x = 0; x < s.size; ++x) {
          // Measured from pixel centres; a pixel counts when it lies at least 2 pixels inside the
          // edge and is opaque with every channel at least 0xF0.
          const double dx = x + 0.5 - s.cx, dy = y + 0.5 - s.cy;
          const Rgba p = pixel(png, x, y);
          if (dx * dx + dy * dy < (s.radius - 2) * (s.radius - 2) && p.a == 255 && p.r >= 0xF0 &&
              p.g >= 0xF0 && p.b >= 0xF0)
            ++white;
        }
      EXPECT_GE(white, 15);
      if (s.size == 32) {
        EXPECT_EQ(pixel(png, 0, 0).a, 0);
        EXPECT_EQ(pixel(png, 0, 16).a, 0) << "transparent margin";
        EXPECT_EQ(pixel(png, 31, 16).a, 0) << "transparent margin";
      } else {
        // The tray badge sits over the program icon; its disc, centred at 46.5 with radius 17.5,
        // covers pixel 62, whose centre is 16 away.
        const Rgba icon = pixel(png, 8, 32);
        EXPECT_EQ(icon.a, 255);
        EXPECT_GT(icon.b, icon.r) << "program icon beneath the badge";
        EXPECT_EQ(pixel(png, 46, 62), red) << "the disc reaches the bottom edge";
        EXPECT_EQ(pixel(png, 62, 46), red) << "the disc reaches the right edge";
      }
    }
    EXPECT_EQ(distinct.size(), 10u) << s.set;
  }
}

TEST(Artwork, FaviconHoldsSixBitmapsInOrder) {
  const Bytes ico_bytes = read_file("bar/favicon.ico");
  const Ico ico = parse_ico(ico_bytes);
  ASSERT_EQ(ico.error, "");
  EXPECT_EQ(ico.reserved, 0);
  EXPECT_EQ(ico.type, 1);
  const struct { int size, bits; } expected[] = {{16, 8}, {32, 32}, {48, 32}, {64, 32}, {128, 32}, {256, 32}};
  ASSERT_EQ(ico.entries.size(), std::size(expected));
  // Images start after the 6-byte header and six 16-byte directory entries, at 102, and each must
  // begin where the previous one ended.
  std::uint32_t next = 6 + 16 * 6;
  for (std::size_t i = 0; i < ico.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const IcoEntry& e = ico.entries[i];
    EXPECT_EQ(e.width, expected[i].size);
    EXPECT_EQ(e.height, expected[i].size);
    EXPECT_EQ(e.bits, expected[i].bits);
    EXPECT_EQ(e.planes, 1);
    EXPECT_EQ(e.colour_count, 0);  // 256 colours or true colour
    EXPECT_EQ(e.offset, next) << "images follow the directory in its order";
    next = e.offset + e.size;
    const IcoImage img = decode_ico_image(ico_bytes, e);
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.header_size, 40);
    EXPECT_EQ(img.planes, 1);
    EXPECT_EQ(img.compression, 0) << "uncompressed bitmap, not PNG";
    // Both values must occur: some pixels transparent and some opaque.
    std::set<std::uint8_t> mask(img.transparent.begin(), img.transparent.end());
    EXPECT_EQ(mask, (std::set<std::uint8_t>{0, 1})) << "the mask marks the corners transparent";
    if (e.bits == 8) {
      EXPECT_TRUE(img.colours_used == 0 || img.colours_used == 256) << img.colours_used;
    } else {
      // For 32-bit images the stored alpha and the AND mask must mark the same pixels transparent.
      for (std::size_t p = 0; p < img.transparent.size(); ++p)
        ASSERT_EQ(img.transparent[p] == 1, img.rgba[4 * p + 3] == 0) << "mask and alpha agree at " << p;
    }
  }
  EXPECT_EQ(next, ico_bytes.size());
  EXPECT_EQ(ico_bytes.size(), 370326u);

  // The 32x32 image is the same drawing as icons/32x32.png.
  const Png png = read_png("icons/32x32.png");
  ASSERT_EQ(png.error, "");
  // Both buffers are top-to-bottom RGBA, so the 32-bit bitmap's pixels and alpha must equal the
  // PNG's byte for byte.
  EXPECT_EQ(decode_ico_image(ico_bytes, ico.entries[1]).rgba, png.rgba);
}

TEST(Artwork, DefaultIconIsTheFaviconsFirstImage) {
  const Bytes icon = read_file("icons/default-icon.rgba");
  ASSERT_EQ(icon.size(), 1024u);
  const Bytes ico_bytes = read_file("bar/favicon.ico");
  const Ico ico = parse_ico(ico_bytes);
  ASSERT_EQ(ico.error, "");
  ASSERT_FALSE(ico.entries.empty());
  const IcoImage first = decode_ico_image(ico_bytes, ico.entries[0]);
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(first.bits, 8);
  EXPECT_EQ(icon, first.rgba);
  // Alpha sits at every fourth byte from index 3; for an 8-bit entry it comes from the mask, so
  // only 0 and 255 may appear.
  for (std::size_t p = 3; p < icon.size(); p += 4) EXPECT_TRUE(icon[p] == 0 || icon[p] == 255) << p;
}

}  // namespace
