// icon_png.cpp: decoding a PNG file with libpng into 8-bit RGBA rows.
#include "integrations/tray/icon_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace kelvo::icon_png {

namespace {

// Everything libpng's callbacks touch; nothing on the decoding frame is left half-updated by a jump.
struct Reader {
  std::span<const uint8_t> data;
  std::size_t at = 0;
  std::string error;
  platform::Icon icon;
  std::vector<png_bytep> rows;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > reader->data.size() - reader->at) png_error(png, "truncated PNG data");
  std::memcpy(out, reader->data.data() + reader->at, length);
  reader->at += length;
}

void fail(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  reader->error = message ? message : "PNG decoding failed";
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

bool decode(Reader* reader) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, fail, ignore_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    reader->error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, reader, read_bytes);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  reader->icon.width = png_get_image_width(png, info);
  reader->icon.height = png_get_image_height(png, info);
  png_set_expand(png);                          // palette and low-bit grey to 8 bits, tRNS to alpha
  png_set_gray_to_rgb(png);                     // grey to RGB
  png_set_scale_16(png);                        // 16-bit channels to 8 bits
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // an opaque alpha where there is none
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{reader->icon.width} * 4)
    png_error(png, "unexpected row size");
  reader->icon.rgba.resize(std::size_t{reader->icon.width} * reader->icon.height * 4);
  reader->rows.resize(reader->icon.height);
  for (uint32_t y = 0; y < reader->icon.height; ++y)
    reader->rows[y] = reader->icon.rgba.data() + std::size_t{y} * reader->icon.width * 4;
  png_read_image(png, reader->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

platform::Result<platform::Icon> decode_icon_png(std::span<const uint8_t> png) {
  Reader reader;
  reader.data = png;
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0)
    return platform::Result<platform::Icon>::failure("not a PNG file");
  if (!decode(&reader)) return platform::Result<platform::Icon>::failure(reader.error);
  return std::move(reader.icon);
}

}  // namespace kelvo::icon_png
