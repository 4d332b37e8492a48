/*
 * Identifies image types by their leading bytes and proves an image complete by decoding it. It
 * uses libjpeg, libpng together with its own walk over animated PNG frames, giflib, libwebp, and a
 * libheif loaded at run time. Each decoder reads through MediaFileReader via a callback adapter.
 * The adapter catches the reader's exceptions into an exception_ptr, because they cannot cross the
 * C libraries; after the decoder gives up, a stored error is rethrown ahead of the generic empty
 * failure. For animated formats the first and last frame are decoded, and every decode is bounded
 * by maxPixels and by format-specific limits.
 */
#include "downloads/MediaImageCheck.h"

// clang-format off
#include <cstdio>
#include <dlfcn.h>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "downloads/MediaDownloadError.h"

namespace mrf {

namespace {

[[noreturn]] void fail() { throw MediaDownloadError(MediaDownloadError::empty); }

bool tooLarge(std::uint64_t width, std::uint64_t height) {
  // Zero dimensions count as too large. Dividing maxPixels by height avoids overflowing width *
  // height, and height is known to be non-zero by then.
  return width == 0 || height == 0 || width > MediaImageCheck::maxPixels / height;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegSource {
  // pub must stay the first member, because jpegFill and jpegSkip cast libjpeg's jpeg_source_mgr
  // pointer back to JpegSource.
  jpeg_source_mgr pub{};
  MediaFileReader* file = nullptr;
  std::uint64_t offset = 0;
  std::exception_ptr error;
  JOCTET buffer[64 * 1024];
};

struct JpegErrors {
  // pub comes first so that cinfo->err can be cast back to reach `jump`.
  jpeg_error_mgr pub{};
  std::jmp_buf jump;
  bool corrupt = false;
};

struct JpegProgress {
  jpeg_progress_mgr pub{};
};

struct JpegContext {
  // Holds the decoder state and the 64 KiB input buffer together; verifyJpeg allocates it with
  // make_unique.
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  JpegSource source;
  JpegProgress progress;
};

// Every abort jumps to the setjmp in runJpeg, skipping libjpeg's own error exit.
[[noreturn]] void jpegAbort(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

void jpegErrorExit(j_common_ptr cinfo) { jpegAbort(cinfo); }

void jpegMessage(j_common_ptr cinfo, int level) {
  // Only warnings (level -1) are examined. Trace messages and unlisted warnings are ignored.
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

// Messages are never printed.
void jpegOutput(j_common_ptr) {}

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

// A read error is stored for verifyJpeg to rethrow. Like the end of the file, it leaves n at 0,
// which aborts the decode, so libjpeg never receives an empty buffer.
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

// A skip beyond the buffered bytes only moves the file offset, and the next fill reads from there.
// A skip past the end therefore shows up as a zero-byte fill and an abort.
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
  // Any later jpegAbort returns here with a non-zero value. Destroying the decompressor releases
  // libjpeg's memory pools.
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
  // An incomplete header, or an image over maxPixels, fails before any pixel is decoded.
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || tooLarge(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Decodes at one-eighth scale with the fast DCT and no smoothing. Every entropy-coded byte is
  // still read, but far less pixel work is done.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  // One output row, allocated in the image pool and freed along with the decompressor.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  // jpeg_finish_decompress reads on to the end of the image, so data cut off after the last
  // scanline still makes a fill return nothing and abort.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

void verifyJpeg(MediaFileReader& file) {
  file.checkCancelled();
  auto context = std::make_unique<JpegContext>();
  context->source.file = &file;
  bool ok = runJpeg(*context);
  // A read error takes precedence over the decode failure it caused.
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

// A short read, from the end of the file or from a stored error, raises png_error, which longjmps
// to runPng's setjmp.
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

// libpng errors jump back to the setjmp in runPng; warnings are dropped.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// The row is freed before the read struct it was allocated from. png_destroy_read_struct also
// nulls the pointers it is given.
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
  // Every png_error after this point returns here, after cleanup.
  if (setjmp(png_jmpbuf(c.png))) {
    pngCleanup(c);
    return false;
  }
  png_set_read_fn(c.png, &c, pngRead);
  // libpng itself rejects sides over 65535, ancillary chunk allocations over 8 MiB and more than
  // 1000 stored ancillary chunks. maxPixels is checked once the header is read.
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
  // An interlaced image returns several passes, and each pass reads every row, so passes times
  // height rows are requested. A non-interlaced image has one pass.
  int passes = png_set_interlace_handling(c.png);
  png_read_update_info(c.png, c.info);
  // The buffer is sized after png_read_update_info, so it fits the row as transformed.
  c.row = static_cast<png_bytep>(png_malloc(c.png, png_get_rowbytes(c.png, c.info)));
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(c.png, c.row, nullptr);
  // Reads every chunk up to IEND and checks their CRCs.
  png_read_end(c.png, nullptr);
  pngCleanup(c);
  return true;
}

// ---- APNG frames ----------------------------------------------------------
// libpng decodes only the default image; the frames of an animated PNG live in
// fcTL/fdAT chunks it skips (and whose CRCs it merely warns about). The first
// and last animation frame are checked here: chunk CRCs, then the frame's zlib
// stream inflated to its end, holding exactly the frame's rows with valid
// filter bytes.

std::uint32_t be32(const unsigned char* p) {
  // PNG stores chunk lengths, dimensions and CRCs as big-endian 32-bit values.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The IHDR fields that set the row layout of every frame.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  unsigned bitDepth = 0, colorType = 0, interlace = 0;
};

struct ApngFrame {
  std::uint32_t width = 0, height = 0;
  bool usesIdat = false;  // the default image is this frame; libpng decoded it
  std::uint64_t control = 0;  // where its fcTL chunk starts; its fdAT chunks follow up to the next fcTL
};

// Fails as empty on any short read, including reads past the end of the file.
void readExactly(MediaFileReader& file, std::uint64_t offset, void* buffer, std::size_t count) {
  if (file.read(offset, buffer, count) != count) fail();
}

// Reads a chunk's data (in pieces) and compares the CRC stored after it.
void checkChunkCrc(MediaFileReader& file, std::uint64_t chunkStart, std::uint32_t length) {
  // The CRC covers the four type bytes and then the data, which is read in pieces of up to 64 KiB.
  unsigned char buffer[64 * 1024];
  readExactly(file, chunkStart + 4, buffer, 4);
  uLong crc = crc32(0L, buffer, 4);
  std::uint64_t at = chunkStart + 8;
  for (std::uint32_t left = length; left > 0;) {
    std::size_t n = std::min<std::size_t>(left, sizeof buffer);
    readExactly(file, at, buffer, n);
    crc = crc32(crc, buffer, static_cast<uInt>(n));
    at += n;
    left -= static_cast<std::uint32_t>(n);
  }
  readExactly(file, at, buffer, 4);
  if (be32(buffer) != static_cast<std::uint32_t>(crc)) fail();
}

// Row lengths (filter byte included) of each pass of a frame.
std::vector<std::pair<std::uint64_t, std::uint64_t>> frameRows(const PngHeader& header, std::uint32_t width,
                                                               std::uint32_t height) {
  static constexpr unsigned channelsOf[] = {1, 0, 3, 1, 2, 0, 4};
  // Bits per pixel are the colour type's channel count times the bit depth. colorType was already
  // bounded by verifyApngFrames.
  const std::uint64_t bits = std::uint64_t{channelsOf[header.colorType]} * header.bitDepth;
  // One filter byte plus the row's bits rounded up to whole bytes. A width of 10 at 32 bits per
  // pixel gives 1 + (320 + 7) / 8 = 41 bytes.
  auto rowLength = [&](std::uint64_t w) { return 1 + (w * bits + 7) / 8; };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // {rows, length}
  if (header.interlace == 0) {
    rows.push_back({height, rowLength(width)});
    return rows;
  }
  // The seven Adam7 passes. A pass with no columns or no rows holds no data and is left out.
  static constexpr unsigned startX[] = {0, 4, 0, 2, 0, 1, 0}, stepX[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr unsigned startY[] = {0, 0, 4, 0, 2, 0, 1}, stepY[] = {8, 8, 8, 4, 4, 2, 2};
  for (int pass = 0; pass < 7; ++pass) {
    // The pass size is the ceiling of (size - start) / step. A width of 10 with start 4 and step 8
    // gives (10 - 4 + 8 - 1) / 8 = 1 column.
    std::uint64_t w = width > startX[pass] ? (width - startX[pass] + stepX[pass] - 1) / stepX[pass] : 0;
    std::uint64_t h = height > startY[pass] ? (height - startY[pass] + stepY[pass] - 1) / stepY[pass] : 0;
    if (w > 0 && h > 0) rows.push_back({h, rowLength(w)});
  }
  return rows;
}

void inflateFrame(MediaFileReader& file, const PngHeader& header, const ApngFrame& frame) {
  // The frame's dimensions come from its fcTL and are bounded before anything is inflated.
  if (frame.width == 0 || frame.height == 0 || tooLarge(frame.width, frame.height)) fail();
  // fcTL data is 26 bytes, and its CRC is checked before the frame data.
  checkChunkCrc(file, frame.control, 26);
  const auto rows = frameRows(header, frame.width, frame.height);
  std::size_t pass = 0;
  std::uint64_t rowsLeft = rows.empty() ? 0 : rows[0].first;
  std::uint64_t rowLeft = 0;  // bytes of the current row still to come; 0: a filter byte is next
  // Walks the inflated bytes row by row without keeping them. Each row starts with a filter byte
  // of at most 4, and passing a pass's last row loads the next pass's row count. With 2 rows of 41
  // bytes, the walk reads a filter byte, 40 bytes, a filter byte and 40 bytes; pass then equals
  // rows.size(), and any further byte fails.
  auto consume = [&](const unsigned char* p, const unsigned char* stop) {
    while (p < stop) {
      if (rowLeft == 0) {
        if (pass >= rows.size() || *p > 4) fail();  // more data than the frame holds, or a bad filter
        ++p;
        rowLeft = rows[pass].second - 1;
        if (--rowsLeft == 0 && ++pass < rows.size()) rowsLeft = rows[pass].first;
        continue;
      }
      std::uint64_t skip = std::min<std::uint64_t>(rowLeft, static_cast<std::uint64_t>(stop - p));
      p += skip;
      rowLeft -= skip;
    }
  };

  z_stream z{};
  // inflateInit expects a zlib header, as the frame's data in fdAT chunks carries one.
  if (inflateInit(&z) != Z_OK) fail();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::vector<unsigned char> in(64 * 1024), out(64 * 1024);
  bool finished = false;
  // Chunks after the fcTL start past its 12 bytes of length, type and CRC and its 26 data bytes.
  for (std::uint64_t start = frame.control + 12 + 26; !finished;) {
    unsigned char head[8];
    readExactly(file, start, head, 8);
    const std::uint32_t chunkLength = be32(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    // The frame's data ends at the next fcTL or at IEND. A length above 2^31 - 1 stops the walk
    // too, and the test after the loop then fails unless the stream has already ended.
    if (chunkLength > 0x7FFFFFFFu || type == "fcTL" || type == "IEND") break;
    const std::uint64_t next = start + 12 + chunkLength;
    // Chunks other than fdAT are skipped without a CRC check.
    if (type != "fdAT") {
      start = next;
      continue;
    }
    // fdAT data opens with a 4-byte sequence number that is not part of the zlib stream, so a
    // shorter chunk fails.
    if (chunkLength < 4) fail();
    checkChunkCrc(file, start, chunkLength);
    const std::uint64_t offset = start + 12;  // past the sequence number
    const std::uint32_t length = chunkLength - 4;
    start = next;
    for (std::uint32_t done = 0; done < length && !finished;) {
      std::size_t n = std::min<std::size_t>(length - done, in.size());
      readExactly(file, offset + done, in.data(), n);
      done += static_cast<std::uint32_t>(n);
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) break;  // wants the next chunk
        if (status != Z_OK && status != Z_STREAM_END) fail();
        consume(out.data(), z.next_out);
        // Once the stream ends, any remaining input and later fdAT chunks are left unread.
        finished = status == Z_STREAM_END;
      } while (!finished && (z.avail_in > 0 || z.avail_out == 0));
    }
  }
  // The frame is complete only when the stream ended, every pass was reached and the last row was
  // whole. A stream ending after 40 of a row's 41 bytes leaves rowLeft at 1 and fails.
  if (!finished || pass < rows.size() || rowLeft != 0) fail();
}

// Scans every chunk from just past the 8-byte signature up to IEND. It records IHDR, whether acTL
// appears, and the first and last fcTL. A file without IEND runs into a short read and fails.
void verifyApngFrames(MediaFileReader& file) {
  PngHeader header;
  bool animated = false, idatSeen = false;
  std::uint64_t frames = 0;
  ApngFrame first, last;
  ApngFrame* current = nullptr;
  std::uint64_t position = 8;
  while (true) {
    unsigned char head[8];
    readExactly(file, position, head, 8);
    const std::uint32_t length = be32(head);
    if (length > 0x7FFFFFFFu) fail();
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    const std::uint64_t data = position + 8;
    if (type == "IHDR") {
      unsigned char ihdr[13];
      if (length != 13) fail();
      readExactly(file, data, ihdr, 13);
      header = {be32(ihdr), be32(ihdr + 4), ihdr[8], ihdr[9], ihdr[12]};
      if (header.colorType > 6) fail();
    } else if (type == "acTL") {
      animated = true;
    } else if (type == "fcTL") {
      if (length != 26) fail();
      unsigned char fctl[26];
      readExactly(file, data, fctl, 26);
      // The first fcTL fills `first`, and each later one overwrites `last`, so after the scan
      // `last` is the final frame.
      current = ++frames == 1 ? &first : &last;
      *current = ApngFrame{};
      current->width = be32(fctl + 4);
      current->height = be32(fctl + 8);
      // An fcTL seen before any IDAT describes the default image, which libpng has already
      // decoded.
      current->usesIdat = !idatSeen;
      current->control = position;
    } else if (type == "IDAT") {
      idatSeen = true;
    } else if (type == "IEND") {
      break;
    }
    // The next chunk starts after 8 header bytes, the data and a 4-byte CRC.
    position = data + length + 4;
  }
  // A plain PNG, or an acTL without any fcTL, needs nothing beyond libpng's check.
  if (!animated || frames == 0) return;
  for (const ApngFrame* frame : {&first, &last}) {
    if (!frame->usesIdat) {
      file.checkCancelled();
      inflateFrame(file, header, *frame);
    }
    // With a single frame, `last` was never filled, so the loop stops after `first`.
    if (frames == 1) break;
  }
}

// libpng checks the default image and every chunk CRC up to IEND first. The APNG scan then covers
// the frames libpng skips.
void verifyPng(MediaFileReader& file) {
  file.checkCancelled();
  PngContext c;
  c.file = &file;
  bool ok = runPng(c);
  if (c.error) std::rethrow_exception(c.error);
  if (!ok) fail();
  verifyApngFrames(file);
}

// ---- GIF ----------------------------------------------------------------

struct GifSource {
  MediaFileReader* file = nullptr;
  std::uint64_t offset = 0;
  std::exception_ptr error;
};

// Returns the byte count read. A stored error shows up as a short count; giflib then fails, and
// walkGif rethrows the error.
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
  // The error code from closing is ignored.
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
  // On any giflib failure, a stored read error is rethrown first; otherwise the check fails as
  // empty.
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
    // A file with more than maxGifFrames frames fails, whichever frame is being decoded.
    check(frames <= MediaImageCheck::maxGifFrames);
    const int width = gif->Image.Width;
    const int height = gif->Image.Height;
    if (frames == decode) {
      check(width > 0 && height > 0 && !tooLarge(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
      row.resize(static_cast<std::size_t>(width));
      // Decompresses every line of the chosen frame; a frame with too little data makes a line
      // fail.
      for (int y = 0; y < height; ++y) check(DGifGetLine(gif.get(), row.data(), width) == GIF_OK);
    } else {
      int codeSize = 0;
      GifByteType* block = nullptr;
      // Skipping still reads every sub-block, so a truncation anywhere before the trailer fails.
      check(DGifGetCode(gif.get(), &codeSize, &block) == GIF_OK);
      while (block) check(DGifGetCodeNext(gif.get(), &block) == GIF_OK);
    }
  }
  return frames;
}

void verifyGif(MediaFileReader& file) {
  file.checkCancelled();
  // The first walk decodes frame 1 and counts the frames. If there are more, a second walk over
  // the whole file decodes the last: with 5 frames, it decodes frame 5.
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

// Decodes one frame scaled so its longer side is at most thumbnailSize, keeping the aspect ratio.
// A 1000x500 frame with a side of 200 decodes at 200x100.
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
    // A minimum of 1 keeps a very flat frame from scaling to nothing: 10000x10 at a side of 200
    // gives 10 * 200 / 10000 = 0, raised to 1.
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
  // The output buffer is freed before the status is tested, so a failure returns nothing still
  // allocated.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) fail();
}

void verifyWebp(MediaFileReader& file) {
  file.checkCancelled();
  // The demuxer works on memory, so the whole file is read. Files over maxBufferedBytes fail
  // instead.
  if (file.size() > MediaImageCheck::maxBufferedBytes) fail();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  if (file.read(0, bytes.data(), bytes.size()) != bytes.size()) fail();
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) fail();
  const std::uint32_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  // The canvas is bounded as well as each frame.
  if (tooLarge(canvasWidth, canvasHeight)) fail();
  const int frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  if (frames < 1) fail();
  const int last = frames;
  // Visits frame 1 and then jumps straight to the last frame. With one frame, the first pass
  // breaks at once.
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

// A read succeeds only when the full request is served; a short read or a caught error returns 1.
int heifRead(void* data, size_t size, void* userdata) {
  auto* s = static_cast<HeifSource*>(userdata);
  if (s->position < 0) return 1;
  std::size_t n = 0;
  try {
    n = s->file->read(static_cast<std::uint64_t>(s->position), data, size);
  } catch (...) {
    // The error is kept so verifyHeif can rethrow it in place of the empty failure.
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

// The file is complete on disk, so a target either lies within it or lies beyond the end.
heif_reader_grow_status heifWait(std::int64_t target, void* userdata) {
  auto* s = static_cast<HeifSource*>(userdata);
  if (target < 0 || static_cast<std::uint64_t>(target) > s->file->size()) return heif_reader_grow_status_size_beyond_eof;
  return heif_reader_grow_status_size_reached;
}

// libheif is opened on the first HEIF check, not linked: loading it ran its
// decoders' set-up (libde265's tables) before main at every start.
struct HeifApi {
  decltype(&heif_context_alloc) contextAlloc = nullptr;
  decltype(&heif_context_free) contextFree = nullptr;
  decltype(&heif_context_set_maximum_image_size_limit) setMaximumImageSize = nullptr;
  decltype(&heif_context_read_from_reader) readFromReader = nullptr;
  decltype(&heif_context_get_number_of_top_level_images) topLevelCount = nullptr;
  decltype(&heif_context_get_list_of_top_level_image_IDs) topLevelIds = nullptr;
  decltype(&heif_context_get_image_handle) imageHandle = nullptr;
  decltype(&heif_image_handle_release) handleRelease = nullptr;
  decltype(&heif_image_handle_get_width) handleWidth = nullptr;
  decltype(&heif_image_handle_get_height) handleHeight = nullptr;
  decltype(&heif_decoding_options_alloc) optionsAlloc = nullptr;
  decltype(&heif_decoding_options_free) optionsFree = nullptr;
  decltype(&heif_decode_image) decodeImage = nullptr;
  decltype(&heif_image_release) imageRelease = nullptr;
};

// Null when the library or one of its functions is missing.
const HeifApi* heifApi() {
  // The lookup runs once, in a function-local static initialiser. A missing library or symbol
  // leaves it null for the rest of the run, and the library handle is never closed.
  static const HeifApi* const api = []() -> const HeifApi* {
    void* library = dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static HeifApi loaded;
    bool complete = true;
    auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      // complete stays true only if every symbol resolves.
      complete = complete && function;
    };
    bind(loaded.contextAlloc, "heif_context_alloc");
    bind(loaded.contextFree, "heif_context_free");
    bind(loaded.setMaximumImageSize, "heif_context_set_maximum_image_size_limit");
    bind(loaded.readFromReader, "heif_context_read_from_reader");
    bind(loaded.topLevelCount, "heif_context_get_number_of_top_level_images");
    bind(loaded.topLevelIds, "heif_context_get_list_of_top_level_image_IDs");
    bind(loaded.imageHandle, "heif_context_get_image_handle");
    bind(loaded.handleRelease, "heif_image_handle_release");
    bind(loaded.handleWidth, "heif_image_handle_get_width");
    bind(loaded.handleHeight, "heif_image_handle_get_height");
    bind(loaded.optionsAlloc, "heif_decoding_options_alloc");
    bind(loaded.optionsFree, "heif_decoding_options_free");
    bind(loaded.decodeImage, "heif_decode_image");
    bind(loaded.imageRelease, "heif_image_release");
    return complete ? &loaded : nullptr;
  }();
  return api;
}

void verifyHeif(MediaFileReader& file) {
  file.checkCancelled();
  // Without the decoder the file cannot be proven complete.
  const HeifApi* heif = heifApi();
  // The failure is reported as unsupported, not empty.
  if (!heif) throw MediaDownloadError(MediaDownloadError::unsupported);
  HeifSource source;
  source.file = &file;
  heif_reader reader{};
  // Version 1 of the reader interface, filled with the callbacks above.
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
  std::unique_ptr<heif_context, decltype(heif->contextFree)> context(heif->contextAlloc(), heif->contextFree);
  check(context != nullptr);
  // libheif's own image size limit is set before reading; tooLarge still applies to each image
  // below.
  heif->setMaximumImageSize(context.get(), 16384);
  check(heif->readFromReader(context.get(), &reader, &source, nullptr).code == heif_error_Ok);
  const int count = heif->topLevelCount(context.get());
  check(count >= 1);
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  // The list must return exactly the reported number of IDs.
  check(heif->topLevelIds(context.get(), ids.data(), count) == count);
  // Visits the first and last top-level image. With a single image, the loop stops after index 0.
  for (std::size_t index : {std::size_t{0}, ids.size() - 1}) {
    file.checkCancelled();
    heif_image_handle* rawHandle = nullptr;
    check(heif->imageHandle(context.get(), ids[index], &rawHandle).code == heif_error_Ok);
    std::unique_ptr<heif_image_handle, decltype(heif->handleRelease)> handle(rawHandle, heif->handleRelease);
    const int width = heif->handleWidth(handle.get());
    const int height = heif->handleHeight(handle.get());
    check(width > 0 && height > 0 && !tooLarge(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
    std::unique_ptr<heif_decoding_options, decltype(heif->optionsFree)> options(heif->optionsAlloc(), heif->optionsFree);
    check(options != nullptr);
    // Transformations are skipped; only whether the image decodes is of interest.
    options->ignore_transformations = 1;
    heif_image* rawImage = nullptr;
    heif_error error = heif->decodeImage(handle.get(), &rawImage, heif_colorspace_undefined, heif_chroma_undefined,
                                         options.get());
    // The result is taken into a unique_ptr before the test, so a failed decode still releases
    // whatever it returned.
    std::unique_ptr<heif_image, decltype(heif->imageRelease)> image(rawImage, heif->imageRelease);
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
  // Requires an ftyp box at offset 0 that is at least 16 bytes long: size, type, major brand and a
  // 4-byte field before the compatible brands.
  if (count < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return std::nullopt;
  std::uint32_t boxSize = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | head[3];
  if (boxSize < 16) return std::nullopt;
  // Compatible brands run from byte 16 to the end of the box or of the head. A 24-byte ftyp holds
  // two of them, at 16 and at 20.
  std::size_t end = std::min<std::size_t>(boxSize, count);
  std::string_view major(reinterpret_cast<const char*>(head + 8), 4);
  auto compatible = [&](std::initializer_list<std::string_view> set) {
    for (std::size_t at = 16; at + 4 <= end; at += 4)
      if (brandIn(std::string_view(reinterpret_cast<const char*>(head + at), 4), set)) return true;
    return false;
  };
  // The major brand is tested first. The generic mif1, mif2, miaf and msf1 brands fall back on
  // their compatible brands.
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

// TIFF, BMP and the sequence types are identified here, but verify has no decoder for them.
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
  // Any other identifier, including TIFF, BMP and the heics, heifs and avis sequences, fails as
  // empty.
  fail();
}

}  // namespace mrf
