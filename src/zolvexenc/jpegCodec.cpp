/*
 * Decodes JPEG data from memory or a file into a BitmapData through libjpeg, and encodes a
 * BitmapData back to JPEG in memory or a file, optionally splicing in an Exif segment. Every
 * libjpeg call runs inside runDecompressor or runCompressor. These install an error manager whose
 * error_exit long-jumps back to their setjmp, destroy the libjpeg object and return 0. During full
 * decodes, a truncated stream and more than 1000 scans end there too. A failed decode frees the
 * pixels it allocated, so a bitmap only holds pixels after a result of 1.
 */
#include "jpegCodec.h"

#include <assert.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>

#include "imageUtil.h"
#include "memAlloc.h"

namespace {

// libjpeg-turbo's error manager immediately followed by the jump target;
// defaultErrorHandleCallback finds the jump target behind the manager.
struct JpegErrorRecord {
  // Must stay the first member: cinfo->err points at it and is cast back to the whole record to
  // reach jump.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// A progressive stream may hold any number of scans, each a full pass over
// the coefficients; a real encoder writes a dozen at most.
const int kMaxScans = 1000;

// Warnings pass through, except the premature end of the data: a truncated
// file must fail rather than come out with its missing part grey.
void emitMessage(j_common_ptr cinfo, int level) {
  // With setupErrors' handler, error_exit long-jumps, so this return is reached only if a
  // different error_exit is installed.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    cinfo->err->error_exit(cinfo);
    return;
  }
  if (level < 0) {
    // Print each kind of warning once, as libjpeg's default does.
    if (cinfo->err->num_warnings == 0 || cinfo->err->trace_level >= 3) cinfo->err->output_message(cinfo);
    // num_warnings counts every warning, so after the first one, only trace level 3 or above
    // prints more.
    cinfo->err->num_warnings++;
  } else if (cinfo->err->trace_level >= level) {
    cinfo->err->output_message(cinfo);
  }
}

void limitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // Jumps to the same setjmp as errors do, skipping output_message, so only the message above is
  // printed.
  if (d->input_scan_number > kMaxScans) {
    fprintf(stderr, "JPEG stream holds more than %d scans\n", kMaxScans);
    longjmp(reinterpret_cast<JpegErrorRecord*>(cinfo->err)->jump, 1);
  }
}

void setupErrors(JpegErrorRecord* err) {
  jpeg_std_error(&err->mgr);
  // This error_exit never returns normally; it long-jumps to the record's jump target.
  err->mgr.error_exit = defaultErrorHandleCallback;
  err->mgr.emit_message = emitMessage;
}

void freePixels(BitmapData* bitmap) {
  free(bitmap->pPixels);
  bitmap->pPixels = nullptr;
}

// Checks the declared size and the scan count before anything is allocated.
bool headerAllowed(j_decompress_ptr cinfo) {
  if (!imageSizeAllowed(cinfo->image_width, cinfo->image_height)) {
    fprintf(stderr, "JPEG size %ux%u is beyond the limits\n", cinfo->image_width, cinfo->image_height);
    return false;
  }
  return true;
}

// Where a decompressor reads from: the open file when there is one, else the
// memory buffer.
struct JpegSource {
  FILE* file;
  unsigned char* data;
  unsigned long length;
};

// Runs `read` on a decompressor of `source` under the long-jump error
// handler (and, with `limitScanCount`, the scan limit); returns what `read`
// returns, 0 when libjpeg gave up.
template <typename Read>
int runDecompressor(const JpegSource& source, bool limitScanCount, Read read) {
  jpeg_decompress_struct cinfo;
  JpegErrorRecord err;
  jpeg_progress_mgr progress;
  setupErrors(&err);
  cinfo.err = &err.mgr;
  // setjmp comes before any libjpeg call, so an error in create, source setup or read returns
  // here, where the struct is destroyed and 0 is returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  // Only full decodes install the monitor; dimension reads parse just the header.
  if (limitScanCount) {
    progress.progress_monitor = limitScans;
    cinfo.progress = &progress;
  }
  if (source.file)
    jpeg_stdio_src(&cinfo, source.file);
  else
    jpeg_mem_src(&cinfo, source.data, source.length);
  const int result = read(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return result;
}

}  // namespace

// Prints libjpeg's message, then long-jumps to the jump stored behind the manager. This needs
// cinfo->err to point into a JpegErrorRecord prepared by setupErrors.
void defaultErrorHandleCallback(j_common_ptr cinfo) {
  cinfo->err->output_message(cinfo);
  JpegErrorRecord* err = reinterpret_cast<JpegErrorRecord*>(cinfo->err);
  longjmp(err->jump, 1);
}

int doDecode(j_decompress_ptr cinfo, BitmapData* bitmap, int scaleNum, int scaleDenom,
             JPEG_COLOR_SPACE colorSpace) {
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return 0;
  // The declared size is refused before jpeg_start_decompress sets up its buffers.
  if (!headerAllowed(cinfo)) return 0;
  // CMYK is stored as CMYK or, behind an Adobe marker, as YCCK; libjpeg
  // converts either only to CMYK.
  if (colorSpace != JPEG_CS_CMYK &&
      (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)) {
    fprintf(stderr, "JCS_CMYK can't convert to JPEG_COLOR_SPACE Index %d\n", int(colorSpace));
    return 0;
  }
  cinfo->scale_num = unsigned(scaleNum);
  cinfo->scale_denom = unsigned(scaleDenom);
  cinfo->out_color_space = J_COLOR_SPACE(colorSpace);
  jpeg_start_decompress(cinfo);
  // Scaling changes the output size, so the limit is checked again on the output dimensions.
  if (!imageSizeAllowed(cinfo->output_width, cinfo->output_height)) return 0;

  bitmap->uWidth = cinfo->output_width;
  bitmap->uHeight = cinfo->output_height;
  bitmap->iComponents = bitmap->iBytesPerPixel = cinfo->output_components;
  // Rows are packed with no padding: a 100-pixel, 3-component row takes 300 bytes.
  bitmap->uStride = uint64_t(cinfo->output_components) * cinfo->output_width;
  bitmap->eColorSpace = colorSpace;
  size_t bytes;
  // If stride times height overflows size_t, the decode fails before anything is allocated.
  if (!mulSize(bitmap->uStride, bitmap->uHeight, &bytes)) return 0;
  bitmap->pPixels = static_cast<unsigned char*>(h265_codec::mallocHugeAligned(bytes));
  if (!bitmap->pPixels) {
    puts("error (jpeg): could not allocate enough memory to store the picture");
    return 0;
  }

  JSAMPROW rows[16];
  while (cinfo->output_scanline < cinfo->output_height) {
    unsigned count = cinfo->output_height - cinfo->output_scanline;
    // Requests at most rec_outbuf_height rows per call, and never more than the 16 row pointers
    // the array holds.
    if (count > unsigned(cinfo->rec_outbuf_height)) count = unsigned(cinfo->rec_outbuf_height);
    if (count > 16) count = 16;
    for (unsigned i = 0; i < count; ++i)
      rows[i] = bitmap->pPixels + (cinfo->output_scanline + i) * bitmap->uStride;
    jpeg_read_scanlines(cinfo, rows, count);
  }
  jpeg_finish_decompress(cinfo);
  return 1;
}

int doDecode2YUV(j_decompress_ptr cinfo, BitmapData* bitmap, int scaleNum, int scaleDenom) {
  const int header = jpeg_read_header(cinfo, TRUE);
  if (header != JPEG_HEADER_OK || !headerAllowed(cinfo)) return 0;
  cinfo->scale_num = unsigned(scaleNum);
  cinfo->scale_denom = unsigned(scaleDenom);
  cinfo->out_color_space = JCS_YCbCr;
  jpeg_start_decompress(cinfo);
  if (!imageSizeAllowed(cinfo->output_width, cinfo->output_height) || cinfo->output_components != 3)
    return 0;
  bitmap->uWidth = cinfo->output_width;
  bitmap->uHeight = cinfo->output_height;
  bitmap->iComponents = bitmap->iBytesPerPixel = 3;
  bitmap->uStride = 3 * uint64_t(cinfo->output_width);
  bitmap->eColorSpace = JPEG_CS_YCBCR;

  // Width and height are rounded up to even for the 4:2:0 planes. A 5x3 output gives w 6 and h 4,
  // a 24-byte Y plane, and 6-byte Cb and Cr planes: 36 bytes, which is 6 * 4 * 3 / 2.
  const size_t w = (cinfo->output_width + 1) & ~1u, h = (cinfo->output_height + 1) & ~1u;
  // calloc leaves the padding column and row zero, because each read fills only output_width * 3
  // bytes of a row and only output lines are read.
  unsigned char* packed = static_cast<unsigned char*>(calloc(w * h, 3));
  unsigned char* i420 = static_cast<unsigned char*>(malloc(w * h * 3 / 2));
  if (!packed || !i420) {
    free(packed);
    free(i420);
    return 0;
  }
  // The picture goes into the record at once so that a long jump out of
  // jpeg_read_scanlines leaves nothing unowned.
  bitmap->pPixels = i420;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = packed + cinfo->output_scanline * w * 3;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  const bool complete = cinfo->output_scanline == cinfo->output_height;
  unsigned char* y = i420;
  unsigned char* cb = i420 + w * h;
  unsigned char* cr = cb + w * h / 4;
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c) {
      const unsigned char* px = packed + (r * w + c) * 3;
      y[r * w + c] = px[0];
      // Chroma takes the top-left sample of each 2x2 block rather than an average.
      if (!(r & 1) && !(c & 1)) {
        cb[(r / 2) * (w / 2) + c / 2] = px[1];
        cr[(r / 2) * (w / 2) + c / 2] = px[2];
      }
    }
  free(packed);
  // Finishing runs only when every output line was read.
  if (complete) jpeg_finish_decompress(cinfo);
  return header;
}

int decodeJpgData(unsigned char* data, unsigned long length, BitmapData* bitmap, int scaleNum,
                  int scaleDenom, JPEG_COLOR_SPACE colorSpace) {
  assert(data && length && bitmap && "jpgStream && streamLength && bitmap");
  if (!data || !length || !bitmap) return 0;
  // Cleared first, so a failure frees only what this decode allocated and never a pointer the
  // caller left in the record.
  bitmap->pPixels = nullptr;
  const int ok = runDecompressor(JpegSource{nullptr, data, length}, true, [&](j_decompress_ptr cinfo) {
    return doDecode(cinfo, bitmap, scaleNum, scaleDenom, colorSpace);
  });
  if (!ok) freePixels(bitmap);
  return ok;
}

int decodeJpgFile(const char* path, BitmapData* bitmap, int scaleNum, int scaleDenom,
                  JPEG_COLOR_SPACE colorSpace) {
  if (!path || !bitmap) return 0;
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "can't open %s\n", path);
    return 0;
  }
  bitmap->pPixels = nullptr;
  // The file stays open until runDecompressor has destroyed the decompressor, and is closed on
  // success and failure alike.
  const int ok = runDecompressor(JpegSource{file, nullptr, 0}, true, [&](j_decompress_ptr cinfo) {
    return doDecode(cinfo, bitmap, scaleNum, scaleDenom, colorSpace);
  });
  if (!ok) freePixels(bitmap);
  fclose(file);
  return ok;
}

namespace {

int readDimensions(j_decompress_ptr cinfo, unsigned long* width, unsigned long* height) {
  const int header = jpeg_read_header(cinfo, TRUE);
  // The output dimensions use the 1/1 scale that jpeg_read_header sets, so they are the stored
  // width and height.
  jpeg_calc_output_dimensions(cinfo);
  if (width) *width = cinfo->output_width;
  if (height) *height = cinfo->output_height;
  return header;
}

}  // namespace

int getJpegDimensionsInBuffer(unsigned char* data, unsigned long length, unsigned long* width,
                              unsigned long* height) {
  if (!data || !length) return 0;
  // No scan limit is installed, since only the header is parsed.
  return runDecompressor(JpegSource{nullptr, data, length}, false,
                         [&](j_decompress_ptr cinfo) { return readDimensions(cinfo, width, height); });
}

int getJpegDimensionsInFile(const char* path, unsigned long* width, unsigned long* height) {
  FILE* file = path ? fopen(path, "rb") : nullptr;
  if (!file) {
    fprintf(stderr, "can't open %s\n", path ? path : "(null)");
    return 0;
  }
  const int header = runDecompressor(JpegSource{file, nullptr, 0}, false,
                                     [&](j_decompress_ptr cinfo) { return readDimensions(cinfo, width, height); });
  fclose(file);
  return header;
}

int doEncode(j_compress_ptr cinfo, BitmapData* bitmap, int quality, int progressive) {
  cinfo->image_width = JDIMENSION(bitmap->uWidth);
  cinfo->image_height = JDIMENSION(bitmap->uHeight);
  cinfo->input_components = bitmap->iComponents;
  cinfo->in_color_space = J_COLOR_SPACE(bitmap->eColorSpace);
  // in_color_space and input_components are set first because jpeg_set_defaults picks the JPEG
  // colour space from them.
  jpeg_set_defaults(cinfo);
  // TRUE keeps every quantization entry within 1..255, the baseline range.
  jpeg_set_quality(cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  // Rows are passed one at a time at uStride intervals; any libjpeg error long-jumps out of this
  // loop instead of returning.
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = bitmap->pPixels + cinfo->next_scanline * bitmap->uStride;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 1;
}

namespace {

// Encodes `bitmap` with a compressor whose destination `setDestination` sets,
// under the long-jump error handler; 0 when libjpeg gave up.
template <typename SetDestination>
int runCompressor(BitmapData* bitmap, int quality, int progressive, SetDestination setDestination) {
  jpeg_compress_struct cinfo;
  JpegErrorRecord err;
  setupErrors(&err);
  cinfo.err = &err.mgr;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  // The destination is set after create and before doEncode starts compressing.
  setDestination(&cinfo);
  doEncode(&cinfo, bitmap, quality, progressive);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

}  // namespace

int encodeBitmapToBuffer(BitmapData* bitmap, unsigned char** out, unsigned long* outLength,
                         int quality, int progressive) {
  if (!bitmap || !bitmap->pPixels || !out || !outLength) return 0;
  *out = nullptr;
  *outLength = 0;
  // jpeg_mem_dest allocates and grows the buffer itself and stores its address and size in *out
  // and *outLength, so a failed encode may leave a partial buffer that is freed here.
  if (!runCompressor(bitmap, quality, progressive,
                     [&](j_compress_ptr cinfo) { jpeg_mem_dest(cinfo, out, outLength); })) {
    free(*out);
    *out = nullptr;
    *outLength = 0;
    return 0;
  }
  return 1;
}

int encodeBitmapToBufferWithExif(BitmapData* bitmap, unsigned char** out, unsigned long* outLength,
                                 int quality, int progressive, const unsigned char* exif,
                                 unsigned exifLength) {
  if (!out || !outLength) return 0;
  unsigned char* encoded = nullptr;
  unsigned long encodedLength = 0;
  // Fewer than 2 bytes could not hold the SOI marker that is copied below.
  if (!encodeBitmapToBuffer(bitmap, &encoded, &encodedLength, quality, progressive) || encodedLength < 2) {
    free(encoded);
    return 0;
  }
  const bool insert = exif && exifLength > 0;
  // The two extra bytes hold the FF E1 marker; exif already starts with its own length field.
  const unsigned long total = encodedLength + (insert ? exifLength + 2 : 0);
  unsigned char* result = static_cast<unsigned char*>(malloc(total));
  if (!result) {
    free(encoded);
    return 0;
  }
  // SOI, then the APP0 segment when the encoder wrote one, then the Exif
  // APP1 segment, then everything else.
  unsigned long head = 2;
  if (encodedLength >= 6 && encoded[2] == 0xFF && encoded[3] == 0xE0) {
    // Adds the marker to the length field: a JFIF APP0 with length 16 gives 18, so head becomes 20
    // and the Exif segment goes in at byte 20.
    const unsigned long app0 = 2 + ((unsigned long)(encoded[4]) << 8 | encoded[5]);
    // If the declared length runs past the data, head stays 2 and the Exif segment goes right
    // after SOI.
    if (head + app0 <= encodedLength) head += app0;
  }
  unsigned long pos = 0;
  memcpy(result, encoded, head);
  pos = head;
  if (insert) {
    result[pos++] = 0xFF;
    result[pos++] = 0xE1;
    memcpy(result + pos, exif, exifLength);
    pos += exifLength;
  }
  memcpy(result + pos, encoded + head, encodedLength - head);
  free(encoded);
  *out = result;
  *outLength = total;
  return 1;
}

int encodeBitmapToFile(BitmapData* bitmap, const char* path, int quality, int progressive) {
  if (!bitmap || !bitmap->pPixels || !path) return 0;
  FILE* file = fopen(path, "wb");
  if (!file) {
    fprintf(stderr, "can't open %s\n", path);
    return 0;
  }
  const int ok = runCompressor(bitmap, quality, progressive,
                               [&](j_compress_ptr cinfo) { jpeg_stdio_dest(cinfo, file); });
  // Buffered data is flushed at fclose, so a failed close counts as a failed encode.
  const bool closed = fclose(file) == 0;
  return ok && closed ? 1 : 0;
}

int encodeBitmapToFileWithExif(BitmapData* bitmap, const char* path, int quality, int progressive,
                               const unsigned char* exif, unsigned exifLength) {
  if (!path) return 0;
  unsigned char* data = nullptr;
  unsigned long length = 0;
  // The whole output is built in memory first, so the file is opened only after encoding
  // succeeded.
  if (!encodeBitmapToBufferWithExif(bitmap, &data, &length, quality, progressive, exif, exifLength))
    return 0;
  FILE* file = fopen(path, "wb");
  if (!file) {
    fprintf(stderr, "can't open %s\n", path);
    free(data);
    return 0;
  }
  const bool written = fwrite(data, 1, length, file) == length;
  free(data);
  return (fclose(file) == 0 && written) ? 1 : 0;
}

int destroyBitmap(BitmapData* bitmap) {
  // Null counts as success; the fields are reset, so a second call frees a null pointer.
  if (!bitmap) return 1;
  free(bitmap->pPixels);
  bitmap->pPixels = nullptr;
  bitmap->uWidth = bitmap->uHeight = 0;
  bitmap->iComponents = bitmap->iBytesPerPixel = 0;
  bitmap->uStride = 0;
  bitmap->eColorSpace = JPEG_CS_YCBCR;
  return 1;
}
