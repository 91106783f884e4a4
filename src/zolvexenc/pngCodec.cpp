#include "pngCodec.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imageUtil.h"
#include "memAlloc.h"

namespace {

const char kPngVersion[] = "1.6.21";
// Largest ancillary chunk libpng may buffer (text, ICC profile, ...).
const png_alloc_size_t kMaxChunkBytes = 8u << 20;
// Text and sPLT chunks libpng may keep, and the ancillary chunks whose
// handlers allocate what the chunk's length declares before reading it.
// The decoder uses none of them (they do not change the pixels), so libpng
// skips them without allocating: a declared 2 GiB text chunk would
// otherwise be allocated and zeroed, as libpng only warns that it exceeds
// the chunk limit.
const png_uint_32 kMaxCachedChunks = 64;
const png_byte kSkippedChunks[] = {
    'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 'p', 'C', 'A', 'L', '\0', 's', 'C', 'A', 'L', '\0',
    's', 'P', 'L', 'T', '\0', 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'e', 'X', 'I', 'f', '\0',
};

// Buffers of one decoding; they live outside the function that long-jumps
// so that the error return can release them.
struct PngDecodeState {
  unsigned char* pixels;
  png_bytep* rows;
  unsigned char* wide;  // 16-bit samples before their reduction
};

void releaseDecodeState(PngDecodeState* state) {
  free(state->pixels);
  free(state->rows);
  free(state->wide);
  state->pixels = nullptr;
  state->rows = nullptr;
  state->wide = nullptr;
}

// 16-bit samples (big-endian) to 8 bits: colour rounds down, alpha rounds
// up, so a pixel that is faintly visible never becomes fully transparent
// (the reduction ImageMagick applies too).
void reduce16(const unsigned char* wide, unsigned char* out, size_t pixels, int channels) {
  for (size_t i = 0; i < pixels * channels; ++i) {
    const unsigned v = (unsigned(wide[2 * i]) << 8) | wide[2 * i + 1];
    const bool alpha = channels == 4 && (i & 3) == 3;
    out[i] = static_cast<unsigned char>(alpha ? (v + 256) / 257 : v / 257);
  }
}

// Results of readPicture and decodeWith besides 0 (decoded).
const int kDecodeFailed = 1;
const int kDecodeNoMemory = 2;  // the output buffers could not be allocated
const char kNoMemoryMessage[] = "error (png): could not allocate enough memory to store the picture";

// Reads the header, refuses sizes beyond the limits before allocating, and
// reads the picture as 8-bit RGB or RGBA into state->pixels.
int readPicture(png_structp png, png_infop info, PngImageData* out, PngDecodeState* state) {
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  out->iImageWidth = int32_t(width);
  out->iImageHeight = int32_t(height);
  if (!imageSizeAllowed(width, height)) {
    fprintf(stderr, "PNG size %ux%u is beyond the limits\n", width, height);
    return kDecodeFailed;
  }
  // Palette to RGB, grey below 8 bits to 8 bits, tRNS to an alpha channel;
  // grey replicated into R, G and B.  16-bit samples are reduced below.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if ((depth != 8 && depth != 16) || !((colorType == PNG_COLOR_TYPE_RGB_ALPHA && channels == 4) ||
                                       (colorType == PNG_COLOR_TYPE_RGB && channels == 3)))
    return kDecodeFailed;
  const size_t stride = size_t(width) * channels;
  const size_t readStride = stride * (depth / 8);
  if (png_get_rowbytes(png, info) != readStride) return kDecodeFailed;
  state->pixels = static_cast<unsigned char*>(h265_codec::mallocHugeAligned(stride * height));
  state->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
  if (depth == 16) state->wide = static_cast<unsigned char*>(h265_codec::mallocHugeAligned(readStride * height));
  if (!state->pixels || !state->rows || (depth == 16 && !state->wide)) return kDecodeNoMemory;
  unsigned char* target = depth == 16 ? state->wide : state->pixels;
  for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = target + y * readStride;
  png_read_image(png, state->rows);
  png_read_end(png, nullptr);
  if (depth == 16) {
    reduce16(state->wide, state->pixels, size_t(width) * height, channels);
    free(state->wide);
    state->wide = nullptr;
  }
  out->iBitDepth = 8;
  out->iHasAlpha = channels == 4 ? 1 : 0;
  return 0;
}

png_structp createReader() {
  png_structp png = png_create_read_struct(kPngVersion, nullptr, nullptr, nullptr);
  if (png) {
    png_set_user_limits(png, png_uint_32(kMaxImageSide), png_uint_32(kMaxImageSide));
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof kSkippedChunks / 5));
  }
  return png;
}

// Runs readPicture under libpng's error return; the source is already set.
int decodeWith(png_structp png, png_infop info, PngImageData* out) {
  PngDecodeState state = {nullptr, nullptr, nullptr};
  PngDecodeState* const st = &state;
  if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    releaseDecodeState(st);
    return kDecodeFailed;
  }
  const int result = readPicture(png, info, out, st);
  if (result != 0) {
    releaseDecodeState(st);
    return result;
  }
  free(st->rows);
  out->pImageData = st->pixels;
  return 0;
}

}  // namespace

void pngReadCallback(png_structp png, png_bytep dest, png_size_t length) {
  PngMemSource* src = static_cast<PngMemSource*>(png_get_io_ptr(png));
  if (!src || length > size_t(src->iSize - src->iPos)) {
    png_error(png, "pngReaderCallback failed");
    return;
  }
  memcpy(dest, src->pData + src->iPos, length);
  src->iPos += int32_t(length);
}

int decode_png_mem(unsigned char* data, int size, PngImageData* out) {
  if (!data || size <= 3 || !out) return 1;
  if (png_sig_cmp(data, 0, 4) != 0) return 1;
  png_structp png = createReader();
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return 1;
  }
  PngMemSource src = {data, size, 0};
  png_set_read_fn(png, &src, pngReadCallback);
  const int result = decodeWith(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  if (result == kDecodeNoMemory) puts(kNoMemoryMessage);
  return result == 0 ? 0 : 1;
}

int decode_png(const char* path, PngImageData* out) {
  if (!path || !out) return 1;
  FILE* file = fopen(path, "rb");
  if (!file) return -1;
  unsigned char sig[4];
  if (fread(sig, 1, 4, file) != 4 || png_sig_cmp(sig, 0, 4) != 0) {
    fclose(file);
    return 1;
  }
  rewind(file);
  png_structp png = createReader();
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    fclose(file);
    return 1;
  }
  png_init_io(png, file);
  const int result = decodeWith(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  if (result == kDecodeNoMemory) puts(kNoMemoryMessage);
  return result == 0 ? 0 : 1;
}

void my_png_write_data(png_structp png, png_bytep data, png_size_t length) {
  PngMemDest* dest = static_cast<PngMemDest*>(png_get_io_ptr(png));
  // A PNG that does not fit is an error, never a silently cut file.
  if (!dest || length > dest->uCapacity - dest->uPos) {
    png_error(png, "PNG does not fit the output buffer");
    return;
  }
  memcpy(dest->pBuffer + dest->uPos, data, length);
  dest->uPos += length;
}

namespace {

// Messages of the writers, one per stage.
struct WriterMessages {
  const char* writeStruct;
  const char* infoStruct;
  const char* initIo;
  const char* header;
  const char* bytes;
  const char* end;
};

const WriterMessages kMemMessages = {
    "[encode_png_mem] png_create_write_struct failed", "[encode_png_mem] png_create_info_struct failed",
    "[encode_png_mem] Error during init_io", "[encode_png_mem] Error during writing header",
    "[encode_png_mem] Error during writing bytes", "[write_png_file] Error during end of write"};
const WriterMessages kFileMessages = {
    "[write_png_file] png_create_write_struct failed", "[write_png_file] png_create_info_struct failed",
    "[write_png_file] Error during init_io", "[write_png_file] Error during writing header",
    "[write_png_file] Error during writing bytes", "[write_png_file] Error during end of write"};

// Writes the picture through an output that setOutput installs; stage
// names the step in progress, so the error return can print its message.
struct WriteJob {
  png_structp png;
  png_infop info;
  png_bytep* rows;
  const char* stage;
};

int writePicture(WriteJob* job, PngImageData* picture, const WriterMessages& msg) {
  job->stage = msg.header;
  png_set_IHDR(job->png, job->info, png_uint_32(picture->iImageWidth), png_uint_32(picture->iImageHeight),
               picture->iBitDepth, picture->iHasAlpha == 1 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(job->png, job->info);
  job->stage = msg.bytes;
  const size_t stride = size_t(picture->iImageWidth) * (picture->iHasAlpha == 1 ? 4 : 3);
  job->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * size_t(picture->iImageHeight)));
  if (!job->rows) png_error(job->png, "out of memory");
  for (int y = 0; y < picture->iImageHeight; ++y) job->rows[y] = picture->pImageData + y * stride;
  png_write_image(job->png, job->rows);
  job->stage = msg.end;
  png_write_end(job->png, nullptr);
  return 0;
}

bool writablePicture(const PngImageData* picture) {
  return picture && picture->pImageData && picture->iBitDepth == 8 &&
         imageSizeAllowed(picture->iImageWidth, picture->iImageHeight);
}

// Shared body of the writers; file is null for the memory writer.
int encodeWith(PngImageData* picture, PngMemDest* dest, FILE* file, const WriterMessages& msg) {
  WriteJob job = {nullptr, nullptr, nullptr, msg.writeStruct};
  WriteJob* const j = &job;
  j->png = png_create_write_struct(kPngVersion, nullptr, nullptr, nullptr);
  if (!j->png) {
    printf("%s", msg.writeStruct);
    return -1;
  }
  j->info = png_create_info_struct(j->png);
  if (!j->info) {
    png_destroy_write_struct(&j->png, nullptr);
    printf("%s", msg.infoStruct);
    return -1;
  }
  if (setjmp(*png_set_longjmp_fn(j->png, longjmp, sizeof(jmp_buf)))) {
    printf("%s", j->stage);
    png_destroy_write_struct(&j->png, &j->info);
    free(j->rows);
    return -1;
  }
  j->stage = msg.initIo;
  if (file) {
    png_init_io(j->png, file);
  } else {
    dest->uPos = 0;
    png_set_write_fn(j->png, dest, my_png_write_data, nullptr);
  }
  writePicture(j, picture, msg);
  png_destroy_write_struct(&j->png, &j->info);
  free(j->rows);
  return 0;
}

}  // namespace

int encode_png_mem(PngImageData* picture, PngMemDest* dest) {
  if (!dest || !dest->pBuffer || dest->uCapacity < 8) {
    printf("[encode_png_mem] Error png_set_write_fn ");
    return -1;
  }
  if (!writablePicture(picture)) {
    printf("%s", kMemMessages.header);
    return -1;
  }
  return encodeWith(picture, dest, nullptr, kMemMessages);
}

int encode_png(const char* path, PngImageData* picture) {
  FILE* file = path ? fopen(path, "wb") : nullptr;
  if (!file) {
    printf("[write_png_file] File %s could not be opened for writing", path ? path : "(null)");
    return -1;
  }
  int result = writablePicture(picture) ? encodeWith(picture, nullptr, file, kFileMessages) : -1;
  if (result != 0 && writablePicture(picture) == false) printf("%s", kFileMessages.header);
  if (fclose(file) != 0) result = -1;
  return result;
}
