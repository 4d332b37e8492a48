#include "downloads/MediaImageCheck.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "downloads/MediaDownloadError.h"

namespace mrf {

namespace {

[[noreturn]] void fail() { throw MediaDownloadError(MediaDownloadError::empty); }

bool tooLarge(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width > MediaImageCheck::maxPixels / height;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegSource {
  jpeg_source_mgr pub{};
  MediaFileReader* file = nullptr;
  std::uint64_t offset = 0;
  std::exception_ptr error;
  JOCTET buffer[64 * 1024];
};

struct JpegErrors {
  jpeg_error_mgr pub{};
  std::jmp_buf jump;
  bool corrupt = false;
};

struct JpegProgress {
  jpeg_progress_mgr pub{};
};

struct JpegContext {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  JpegSource source;
  JpegProgress progress;
};

[[noreturn]] void jpegAbort(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

void jpegErrorExit(j_common_ptr cinfo) { jpegAbort(cinfo); }

void jpegMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      // Corrupt entropy data: the decoder would paint over it; we refuse.
      jpegAbort(cinfo);
    default: break;
  }
}

void jpegOutput(j_common_ptr) {}

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  std::size_t n = 0;
  try {
    n = src->file->read(src->offset, src->buffer, sizeof src->buffer);
  } catch (...) {
    src->error = std::current_exception();
  }
  if (n == 0) jpegAbort(reinterpret_cast<j_common_ptr>(cinfo));  // truncated
  src->offset += n;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void jpegSkip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  auto n = static_cast<std::size_t>(count);
  if (n <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  src->offset += n - src->pub.bytes_in_buffer;
  src->pub.bytes_in_buffer = 0;
}

void jpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  // Progressive files can repeat scans without end; real ones have a few dozen.
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MediaImageCheck::maxJpegScans) jpegAbort(cinfo);
}

// Holds no object with a destructor: it returns through longjmp.
bool runJpeg(JpegContext& c) {
  jpeg_decompress_struct& cinfo = c.cinfo;
  cinfo.err = jpeg_std_error(&c.errors.pub);
  c.errors.pub.error_exit = jpegErrorExit;
  c.errors.pub.emit_message = jpegMessage;
  c.errors.pub.output_message = jpegOutput;
  if (setjmp(c.errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(MediaImageCheck::maxJpegMemory);
  c.source.pub.init_source = jpegInitSource;
  c.source.pub.fill_input_buffer = jpegFill;
  c.source.pub.skip_input_data = jpegSkip;
  c.source.pub.resync_to_restart = jpeg_resync_to_restart;
  c.source.pub.term_source = jpegTermSource;
  cinfo.src = &c.source.pub;
  c.progress.pub.progress_monitor = jpegProgress;
  cinfo.progress = &c.progress.pub;
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || tooLarge(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

void verifyJpeg(MediaFileReader& file) {
  file.checkCancelled();
  auto context = std::make_unique<JpegContext>();
  context->source.file = &file;
  bool ok = runJpeg(*context);
  if (context->source.error) std::rethrow_exception(context->source.error);
  if (!ok) fail();
}

// ---- PNG ----------------------------------------------------------------

struct PngContext {
  MediaFileReader* file = nullptr;
  std::uint64_t offset = 0;
  std::exception_ptr error;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep row = nullptr;
};

void pngRead(png_structp png, png_bytep data, size_t length) {
  auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
  std::size_t n = 0;
  try {
    n = c->file->read(c->offset, data, length);
  } catch (...) {
    c->error = std::current_exception();
  }
  c->offset += n;
  if (n < length) png_error(png, "truncated");
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

void pngCleanup(PngContext& c) {
  if (c.row) png_free(c.png, c.row);
  c.row = nullptr;
  png_destroy_read_struct(&c.png, &c.info, nullptr);
}

// Holds no object with a destructor: it returns through longjmp.
bool runPng(PngContext& c) {
  c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!c.png) return false;
  c.info = png_create_info_struct(c.png);
  if (!c.info) {
    pngCleanup(c);
    return false;
  }
  if (setjmp(png_jmpbuf(c.png))) {
    pngCleanup(c);
    return false;
  }
  png_set_read_fn(c.png, &c, pngRead);
  png_set_user_limits(c.png, 65535, 65535);
  png_set_chunk_malloc_max(c.png, 8 << 20);
  png_set_chunk_cache_max(c.png, 1000);
  png_read_info(c.png, c.info);
  png_uint_32 width = png_get_image_width(c.png, c.info);
  png_uint_32 height = png_get_image_height(c.png, c.info);
  if (tooLarge(width, height)) {
    pngCleanup(c);
    return false;
  }
  int passes = png_set_interlace_handling(c.png);
  png_read_update_info(c.png, c.info);
  c.row = static_cast<png_bytep>(png_malloc(c.png, png_get_rowbytes(c.png, c.info)));
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(c.png, c.row, nullptr);
  // Reads every chunk up to IEND and checks their CRCs.
  png_read_end(c.png, nullptr);
  pngCleanup(c);
  return true;
}

void verifyPng(MediaFileReader& file) {
  file.checkCancelled();
  PngContext c;
  c.file = &file;
  bool ok = runPng(c);
  if (c.error) std::rethrow_exception(c.error);
  if (!ok) fail();
}

// ---- GIF ----------------------------------------------------------------

struct GifSource {
  MediaFileReader* file = nullptr;
  std::uint64_t offset = 0;
  std::exception_ptr error;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  std::size_t n = 0;
  try {
    n = s->file->read(s->offset, buffer, static_cast<std::size_t>(length));
  } catch (...) {
    s->error = std::current_exception();
  }
  s->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Walks the whole file up to its trailer, decoding the pixels of frame
// `decode` (1-based) and skipping the data of the others; returns the number of frames.
std::uint64_t walkGif(MediaFileReader& file, std::uint64_t decode) {
  GifSource source;
  source.file = &file;
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, gifRead, &error));
  auto check = [&](bool ok) {
    if (ok) return;
    if (source.error) std::rethrow_exception(source.error);
    fail();
  };
  check(gif != nullptr);
  std::uint64_t frames = 0;
  std::vector<GifPixelType> row;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    check(DGifGetRecordType(gif.get(), &type) == GIF_OK);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      check(DGifGetExtension(gif.get(), &code, &block) == GIF_OK);
      while (block) check(DGifGetExtensionNext(gif.get(), &block) == GIF_OK);
      continue;
    }
    check(type == IMAGE_DESC_RECORD_TYPE);
    check(DGifGetImageDesc(gif.get()) == GIF_OK);
    ++frames;
    check(frames <= MediaImageCheck::maxGifFrames);
    const int width = gif->Image.Width;
    const int height = gif->Image.Height;
    if (frames == decode) {
      check(width > 0 && height > 0 && !tooLarge(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
      row.resize(static_cast<std::size_t>(width));
      for (int y = 0; y < height; ++y) check(DGifGetLine(gif.get(), row.data(), width) == GIF_OK);
    } else {
      int codeSize = 0;
      GifByteType* block = nullptr;
      check(DGifGetCode(gif.get(), &codeSize, &block) == GIF_OK);
      while (block) check(DGifGetCodeNext(gif.get(), &block) == GIF_OK);
    }
  }
  return frames;
}

void verifyGif(MediaFileReader& file) {
  file.checkCancelled();
  std::uint64_t frames = walkGif(file, 1);
  if (frames < 1) fail();
  if (frames > 1) {
    file.checkCancelled();
    walkGif(file, frames);
  }
}

// ---- WebP ---------------------------------------------------------------

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

void decodeWebpFrame(const std::uint8_t* data, std::size_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) fail();
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) fail();
  const int width = config.input.width, height = config.input.height;
  if (width <= 0 || height <= 0 || tooLarge(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) fail();
  const int side = MediaImageCheck::thumbnailSize;
  int scaledWidth, scaledHeight;
  if (width >= height) {
    scaledWidth = std::min(side, width);
    scaledHeight = std::max(1, static_cast<int>(static_cast<long long>(height) * scaledWidth / width));
  } else {
    scaledHeight = std::min(side, height);
    scaledWidth = std::max(1, static_cast<int>(static_cast<long long>(width) * scaledHeight / height));
  }
  config.options.use_scaling = 1;
  config.options.scaled_width = scaledWidth;
  config.options.scaled_height = scaledHeight;
  config.output.colorspace = MODE_RGBA;
  VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) fail();
}

void verifyWebp(MediaFileReader& file) {
  file.checkCancelled();
  if (file.size() > MediaImageCheck::maxBufferedBytes) fail();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  if (file.read(0, bytes.data(), bytes.size()) != bytes.size()) fail();
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) fail();
  const std::uint32_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (tooLarge(canvasWidth, canvasHeight)) fail();
  const int frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  if (frames < 1) fail();
  const int last = frames;
  for (int index = 1;; index = last) {
    file.checkCancelled();
    WebPIterator it;
    if (!WebPDemuxGetFrame(demux.get(), index, &it)) fail();
    const std::uint8_t* fragment = it.fragment.bytes;
    const std::size_t fragmentSize = it.fragment.size;
    WebPDemuxReleaseIterator(&it);
    decodeWebpFrame(fragment, fragmentSize);
    if (index == last) break;
  }
}

// ---- HEIF, HEIC, AVIF (libheif) ----------------------------------------

struct HeifSource {
  MediaFileReader* file = nullptr;
  std::int64_t position = 0;
  std::exception_ptr error;
};

std::int64_t heifPosition(void* userdata) { return static_cast<HeifSource*>(userdata)->position; }

int heifRead(void* data, size_t size, void* userdata) {
  auto* s = static_cast<HeifSource*>(userdata);
  if (s->position < 0) return 1;
  std::size_t n = 0;
  try {
    n = s->file->read(static_cast<std::uint64_t>(s->position), data, size);
  } catch (...) {
    s->error = std::current_exception();
    return 1;
  }
  s->position += static_cast<std::int64_t>(n);
  return n == size ? 0 : 1;
}

int heifSeek(std::int64_t position, void* userdata) {
  auto* s = static_cast<HeifSource*>(userdata);
  if (position < 0) return 1;
  s->position = position;
  return 0;
}

heif_reader_grow_status heifWait(std::int64_t target, void* userdata) {
  auto* s = static_cast<HeifSource*>(userdata);
  if (target < 0 || static_cast<std::uint64_t>(target) > s->file->size()) return heif_reader_grow_status_size_beyond_eof;
  return heif_reader_grow_status_size_reached;
}

struct HeifContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

void verifyHeif(MediaFileReader& file) {
  file.checkCancelled();
  HeifSource source;
  source.file = &file;
  heif_reader reader{};
  reader.reader_api_version = 1;
  reader.get_position = heifPosition;
  reader.read = heifRead;
  reader.seek = heifSeek;
  reader.wait_for_file_size = heifWait;
  auto check = [&](bool ok) {
    if (ok) return;
    if (source.error) std::rethrow_exception(source.error);
    fail();
  };
  std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
  check(context != nullptr);
  heif_context_set_maximum_image_size_limit(context.get(), 16384);
  check(heif_context_read_from_reader(context.get(), &reader, &source, nullptr).code == heif_error_Ok);
  const int count = heif_context_get_number_of_top_level_images(context.get());
  check(count >= 1);
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  check(heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count) == count);
  for (std::size_t index : {std::size_t{0}, ids.size() - 1}) {
    file.checkCancelled();
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_image_handle(context.get(), ids[index], &rawHandle).code == heif_error_Ok);
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    check(width > 0 && height > 0 && !tooLarge(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
    std::unique_ptr<heif_decoding_options, HeifOptionsDeleter> options(heif_decoding_options_alloc());
    check(options != nullptr);
    options->ignore_transformations = 1;
    heif_image* rawImage = nullptr;
    heif_error error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_undefined, heif_chroma_undefined,
                                         options.get());
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    check(error.code == heif_error_Ok && image != nullptr);
    if (ids.size() == 1) break;
  }
}

bool startsWith(const unsigned char* head, std::size_t count, std::string_view magic) {
  return count >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

bool brandIn(std::string_view brand, std::initializer_list<std::string_view> set) {
  for (std::string_view b : set)
    if (b == brand) return true;
  return false;
}

// The image type of an ISO file by its "ftyp" brands.
std::optional<std::string_view> sniffHeif(const unsigned char* head, std::size_t count) {
  if (count < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return std::nullopt;
  std::uint32_t boxSize = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | head[3];
  if (boxSize < 16) return std::nullopt;
  std::size_t end = std::min<std::size_t>(boxSize, count);
  std::string_view major(reinterpret_cast<const char*>(head + 8), 4);
  auto compatible = [&](std::initializer_list<std::string_view> set) {
    for (std::size_t at = 16; at + 4 <= end; at += 4)
      if (brandIn(std::string_view(reinterpret_cast<const char*>(head + at), 4), set)) return true;
    return false;
  };
  if (brandIn(major, {"heic", "heix", "heim", "heis"})) return "public.heic";
  if (brandIn(major, {"hevc", "hevx", "hevm", "hevs"})) return "public.heics";
  if (major == "avif") return "public.avif";
  if (major == "avis") return "public.avis";
  if (brandIn(major, {"mif1", "mif2", "miaf"})) {
    if (compatible({"avif"})) return "public.avif";
    if (compatible({"heic", "heix", "heim", "heis"})) return "public.heic";
    return "public.heif";
  }
  if (major == "msf1") {
    if (compatible({"avis"})) return "public.avis";
    if (compatible({"hevc", "hevx"})) return "public.heics";
    return "public.heifs";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> MediaImageCheck::sniff(const unsigned char* head, std::size_t count) {
  if (startsWith(head, count, "\xFF\xD8\xFF")) return "public.jpeg";
  if (startsWith(head, count, "\x89PNG\r\n\x1A\n")) return "public.png";
  if (startsWith(head, count, "GIF87a") || startsWith(head, count, "GIF89a")) return "com.compuserve.gif";
  if (count >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return "org.webmproject.webp";
  if (startsWith(head, count, std::string_view("II*\0", 4)) || startsWith(head, count, std::string_view("MM\0*", 4)))
    return "public.tiff";
  if (startsWith(head, count, "BM")) return "com.microsoft.bmp";
  return sniffHeif(head, count);
}

void MediaImageCheck::verify(std::string_view identifier, MediaFileReader& file) {
  if (identifier == "public.jpeg") return verifyJpeg(file);
  if (identifier == "public.png") return verifyPng(file);
  if (identifier == "com.compuserve.gif") return verifyGif(file);
  if (identifier == "org.webmproject.webp") return verifyWebp(file);
  if (identifier == "public.heic" || identifier == "public.heif" || identifier == "public.avif") return verifyHeif(file);
  fail();
}

}  // namespace mrf
