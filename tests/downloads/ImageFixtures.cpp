/*
 * Builds small test images in memory and returns each as the file's bytes in a string. PNG, JPEG,
 * GIF and lossy and lossless WebP come from their libraries; APNG and animated WebP are assembled
 * chunk by chunk around library output; HEIC and AVIF come from libheif when it has an encoder.
 * Every encoder takes its pixels from pattern(), so the contents are deterministic, and writes
 * through a callback that appends to the output string. apng() reuses the header and compressed
 * data of png(), and webpAnimated() reuses single-frame lossless WebP output.
 */
#include "tests/downloads/ImageFixtures.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace mrf::test::images {

namespace {

// Interleaved rows of deterministic bytes, (7x + 13y + 50c + 31·seed) mod 256: for example, x=1,
// y=2, channel 0 and seed 0 give 33. Another seed gives a different image of the same size.
std::vector<std::uint8_t> pattern(int width, int height, int channels, int seed = 0) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
            static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50 + seed * 31) & 0xFF);
  return pixels;
}

// libpng's write callback, whose io pointer is the output string that png() passes to
// png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Nothing to flush, since the output is an in-memory string.
void pngFlush(png_structp) {}

// Little-endian, the order RIFF sizes and WebP fields use: 1 gives the bytes 01 00 00 00.
std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// The low three bytes, for WebP's 24-bit fields.
std::string le24(std::uint32_t v) { return le32(v).substr(0, 3); }
// A RIFF chunk is the tag, the little-endian payload size, the payload, and a zero pad byte after
// an odd-sized payload that the size does not count: a 5-byte payload gives 4 + 4 + 5 + 1 = 14
// bytes.
std::string chunk(const std::string& tag, const std::string& payload) {
  std::string out = tag + le32(static_cast<std::uint32_t>(payload.size())) + payload;
  if (payload.size() % 2) out.push_back('\0');
  return out;
}

}  // namespace

std::string png(int width, int height, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point, which turns them into an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encode");
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  // 8-bit RGB, Adam7-interlaced only when asked.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> pixels = pattern(width, height, 3);
  std::vector<png_bytep> rows(height);
  // Row pointers into the one pattern buffer, width*3 bytes apart.
  for (int y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * 3;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// Big-endian, the order PNG uses for lengths, CRCs and APNG fields.
std::string be32(std::uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A PNG chunk is the length, the type, the payload, then a CRC-32 over type and payload but not
// the length.
std::string pngChunk(const std::string& type, const std::string& payload) {
  std::string body = type + payload;
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(payload.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// The chunks of a PNG after its signature, as {type, payload}.
std::vector<std::pair<std::string, std::string>> pngChunks(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> chunks;
  // Starts after the 8-byte signature. Each chunk has 12 bytes of length, type and CRC around its
  // payload, and the walk stops when fewer than 12 bytes remain. CRCs are not checked.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 24 |
                  static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                  static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                  static_cast<unsigned char>(bytes[at + 3]);
    chunks.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

}  // namespace

std::string apng(int width, int height, int frames, bool interlaced, std::optional<int> damaged,
                 bool defaultIsFirstFrame) {
  // One ordinary PNG provides both the header and the compressed pixels that every frame reuses.
  const auto base = pngChunks(png(width, height, interlaced));
  std::string image;  // the zlib stream of one frame
  // libpng can split its stream over several IDAT chunks; joined, they form one zlib stream.
  for (const auto& [type, payload] : base)
    if (type == "IDAT") image += payload;
  // One counter numbers the fcTL and fdAT chunks together, as APNG requires.
  std::uint32_t sequence = 0;
  auto fctl = [&] {
    return pngChunk("fcTL", be32(sequence++) + be32(static_cast<std::uint32_t>(width)) +
                                be32(static_cast<std::uint32_t>(height)) + be32(0) + be32(0) +
                                std::string("\0\x01\0\x0A\0\0", 6));
  };
  // IHDR is the first chunk of the base PNG; acTL carries the frame count and 0 plays.
  std::string out = std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", base.front().second) +
                    pngChunk("acTL", be32(static_cast<std::uint32_t>(frames)) + be32(0));
  int frame = 1;
  // With defaultIsFirstFrame, an fcTL precedes IDAT and makes the IDAT image frame 1, so the loop
  // starts at frame 2; otherwise IDAT is a default image outside the animation and every frame
  // comes from fdAT chunks.
  if (defaultIsFirstFrame) {
    out += fctl();
    ++frame;
  }
  out += pngChunk("IDAT", image);
  for (; frame <= frames; ++frame) {
    std::string data = image;
    // Flips bits of the middle byte of that frame's stream. A damaged value naming the frame
    // carried by IDAT, or one out of range, changes nothing.
    if (damaged == frame) data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x55);
    out += fctl();
    // Two fdAT chunks per frame: a frame's stream may be split anywhere.
    const std::size_t half = data.size() / 2;
    out += pngChunk("fdAT", be32(sequence++) + data.substr(0, half));
    // For frames = 2 with defaultIsFirstFrame, the order is fcTL 0, IDAT, then fcTL 1 and fdAT 2
    // and 3.
    out += pngChunk("fdAT", be32(sequence++) + data.substr(half));
  }
  return out + pngChunk("IEND", "");
}

std::string jpeg(int width, int height, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buffer and sets size as it writes; the buffer is freed only after the
  // compressor is destroyed.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality 85 with baseline-compatible tables; progressive only when asked.
  jpeg_set_quality(&cinfo, 85, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> pixels = pattern(width, height, 3);
  // One scanline per call from the pattern buffer, width*3 bytes a row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

namespace {
// giflib's output callback appends to the string given to EGifOpen as user data and reports every
// byte as written.
int gifWrite(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}
}  // namespace

std::string gif(int width, int height, int frames) {
  std::string out;
  int error = 0;
  GifFileType* file = EGifOpen(&out, gifWrite, &error);
  if (!file) throw std::runtime_error("gif encode");
  // GIF89a, the version the graphics control extension before each frame belongs to.
  EGifSetGifVersion(file, true);
  GifColorType colors[16];
  // A 16-colour map, so 4 bits of colour resolution are enough.
  for (int i = 0; i < 16; ++i) colors[i] = {static_cast<GifByteType>(i * 16), static_cast<GifByteType>(255 - i * 16), 128};
  ColorMapObject* map = GifMakeMapObject(16, colors);
  EGifPutScreenDesc(file, width, height, 4, 0, map);
  for (int f = 0; f < frames; ++f) {
    unsigned char control[4] = {0x04, 10, 0, 0};
    EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(file, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      // Pixel indices shift by one per frame, so consecutive frames differ.
      for (int x = 0; x < width; ++x) line[x] = static_cast<GifPixelType>((x + y + f) % 16);
      EGifPutLine(file, line.data(), width);
    }
  }
  // Closing writes what remains of the file and frees file.
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  return out;
}

std::string webpLossy(int width, int height) {
  std::vector<std::uint8_t> pixels = pattern(width, height, 3);
  std::uint8_t* output = nullptr;
  // Quality 80 over RGB, width*3 bytes a row; the encoder allocates output, which is released with
  // WebPFree.
  std::size_t size = WebPEncodeRGB(pixels.data(), width, height, width * 3, 80, &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string webpLossless(int width, int height) {
  std::vector<std::uint8_t> pixels = pattern(width, height, 4);
  std::uint8_t* output = nullptr;
  // RGBA, width*4 bytes a row.
  std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string webpAnimated(int width, int height, int frames, std::optional<int> damaged) {
  std::string body;
  std::string vp8x(10, '\0');
  vp8x[0] = 0x02;  // animation
  // Canvas width and height are stored minus one, as 24-bit fields at offsets 4 and 7 of the
  // 10-byte VP8X payload: a width of 1600 is stored as 1599.
  std::memcpy(vp8x.data() + 4, le24(static_cast<std::uint32_t>(width - 1)).data(), 3);
  std::memcpy(vp8x.data() + 7, le24(static_cast<std::uint32_t>(height - 1)).data(), 3);
  body += chunk("VP8X", vp8x);
  // ANIM carries six zero bytes.
  body += chunk("ANIM", std::string(4, '\0') + std::string(2, '\0'));
  for (int f = 1; f <= frames; ++f) {
    // Seeded by the frame number, so each frame's pixels differ.
    std::vector<std::uint8_t> pixels = pattern(width, height, 4, f);
    std::uint8_t* output = nullptr;
    std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
    // The frame's bitstream is the file's "VP8L" chunk (after the 12-byte RIFF header).
    std::string frame(reinterpret_cast<const char*>(output) + 12, size - 12);
    WebPFree(output);
    // Keeps the chunk's first 13 bytes and overwrites everything after them with 0xFF.
    if (damaged && *damaged == f) {
      for (std::size_t i = 13; i < frame.size(); ++i) frame[i] = static_cast<char>(0xFF);
    }
    // The ANMF header holds offsets 0 and 0, width and height minus one, 100 in the duration field
    // and a zero flags byte, 16 bytes in all, followed by the frame's chunk.
    std::string header = le24(0) + le24(0) + le24(static_cast<std::uint32_t>(width - 1)) +
                         le24(static_cast<std::uint32_t>(height - 1)) + le24(100) + std::string(1, '\0');
    body += chunk("ANMF", header + frame);
  }
  // The RIFF size counts the "WEBP" tag plus the chunks, but not the first 8 bytes.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size() + 4)) + "WEBP" + body;
}

namespace {

// libheif's writer callback appends to the string passed to heif_context_write and always reports
// success.
heif_error heifWrite(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<std::string> encodeHeif(heif_compression_format format, int width, int height) {
  // Gives nullopt when this libheif has no encoder for the format, when getting the encoder fails,
  // or when encoding produces no bytes.
  if (!heif_have_encoder_for_format(format)) return std::nullopt;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, format, &encoder).code != heif_error_Ok) {
    heif_context_free(context);
    return std::nullopt;
  }
  heif_encoder_set_lossy_quality(encoder, 60);
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  // An 8-bit interleaved RGB plane the size of the image.
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  std::vector<std::uint8_t> pixels = pattern(width, height, 3);
  // Copied row by row, because the plane's stride can be wider than width*3.
  for (int y = 0; y < height; ++y) std::memcpy(plane + y * stride, pixels.data() + y * width * 3, width * 3);
  heif_error error = heif_context_encode_image(context, image, encoder, nullptr, nullptr);
  std::string out;
  if (error.code == heif_error_Ok) {
    // Writer API version 1 with the appending callback; the file is written only when encoding
    // succeeded.
    heif_writer writer{1, heifWrite};
    heif_context_write(context, &writer, &out);
  }
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// HEVC and AV1 go through the same path, and callers get nullopt where libheif cannot encode the
// format.
std::optional<std::string> heic(int width, int height) { return encodeHeif(heif_compression_HEVC, width, height); }
std::optional<std::string> avif(int width, int height) { return encodeHeif(heif_compression_AV1, width, height); }

}  // namespace mrf::test::images
