/*
 * Decodes a GIF held in memory into full-screen RGB or RGBA frames through giflib, with a C
 * interface around the class. Opening reads the whole stream once to count frames, note local
 * colour tables and decide whether output needs alpha, then rewinds so decoding starts again at
 * the first record. Each frame's indices are clipped to the screen into a one-byte-per-pixel index
 * canvas, checked against the colour table, and painted over a base canvas into the caller's
 * buffer. resetFrame then decides which base the next frame starts from.
 */
#include "GifDecoder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "imageUtil.h"

void PrintGifError(int errorCode) {
  const char* text = GifErrorString(errorCode);
  if (text)
    fprintf(stderr, "GIF-LIB error: %s.\n", text);
  else
    fprintf(stderr, "GIF-LIB undefined error %d.\n", errorCode);
}

// Starts with no stream and no buffers; a transparent index of -1 means none, as
// resetControlValues also sets it.
GifDecoder::GifDecoder()
    : m_pGifFile(nullptr),
      m_pBaseCanvas(nullptr),
      m_pIndexCanvas(nullptr),
      m_pRowBuffer(nullptr),
      m_pOwnedData(nullptr),
      m_pReadPos(nullptr),
      m_pDataStart(nullptr),
      m_pDataEnd(nullptr),
      m_iPrevDisposal(0),
      m_iDisposal(0),
      m_uDelayTime(0),
      m_iTransparentIndex(-1),
      m_iPreScanFrames(0),
      m_iScreenWidth(0),
      m_iScreenHeight(0),
      m_iCodedLeft(0),
      m_iCodedTop(0),
      m_iCodedWidth(0),
      m_iCodedHeight(0),
      m_iFrameWidth(0),
      m_iFrameHeight(0),
      m_iFrameLeft(0),
      m_iFrameTop(0),
      m_iPrevWidth(0),
      m_iPrevHeight(0),
      m_iPrevLeft(0),
      m_iPrevTop(0),
      m_bTransparent(0),
      m_bLocalColorMap(0),
      m_bHasAlpha(0),
      m_bMalformed(0) {}

GifDecoder::~GifDecoder() { CloseGIF(); }

ColorMapObject* GifDecoder::getGlobalColorMap() const {
  return m_pGifFile ? m_pGifFile->SColorMap : nullptr;
}

// Hands giflib exactly length bytes or none: with 10 bytes left and 16 asked for, it copies
// nothing, returns 0 and leaves the position alone.
int GifDecoder::ReadDataCallback(GifByteType* dest, int length) {
  if (length < 0 || length > m_pDataEnd - m_pReadPos) return 0;
  memcpy(dest, m_pReadPos, size_t(length));
  m_pReadPos += length;
  return length;
}

// Static entry giflib calls for input; DGifOpen stored the decoder passed as this in UserData.
int GifDecoder::fReadDataCallback(GifFileType* gif, GifByteType* dest, int length) {
  GifDecoder* decoder = gif ? static_cast<GifDecoder*>(gif->UserData) : nullptr;
  return decoder ? decoder->ReadDataCallback(dest, length) : 0;
}

void GifDecoder::resetControlValues() {
  m_iPrevDisposal = 0;
  m_iDisposal = 0;
  m_uDelayTime = 0;
  m_iTransparentIndex = -1;
  m_bTransparent = 0;
  m_iPrevWidth = m_iPrevHeight = m_iPrevLeft = m_iPrevTop = 0;
}

// The bytes are read from data by later GetNextFrame calls, so data must stay valid until
// CloseGIF; a decoder that already has a stream refuses a second open.
int GifDecoder::OpenGifStream(unsigned char* data, int length) {
  if (!data || length <= 0 || m_pGifFile) return 0;
  m_pReadPos = data;
  m_pDataEnd = data + length;
  int error = 0;
  m_pGifFile = DGifOpen(this, fReadDataCallback, &error);
  if (!m_pGifFile) {
    PrintGifError(error);
    return 0;
  }
  return finishOpen();
}

namespace {

// The screen's buffers could not be had: 0, the failed open.
int reportNoMemory() {
  puts("error (gif): could not allocate enough memory to store the picture");
  return 0;
}

}  // namespace

// Checks the screen, counts the frames in one pass over the stream and
// decides whether the frames need alpha, then rewinds to the first record.
int GifDecoder::finishOpen() {
  m_iScreenWidth = m_pGifFile->SWidth;
  m_iScreenHeight = m_pGifFile->SHeight;
  if (!imageSizeAllowed(m_iScreenWidth, m_iScreenHeight)) {
    fprintf(stderr, "GIF screen %dx%d is beyond the limits\n", m_iScreenWidth, m_iScreenHeight);
    return 0;
  }
  const size_t pixels = size_t(m_iScreenWidth) * size_t(m_iScreenHeight);
  m_pIndexCanvas = static_cast<unsigned char*>(malloc(pixels));
  m_pRowBuffer = static_cast<unsigned char*>(malloc(0x10000));  // a coded row is at most 65535 wide
  if (!m_pIndexCanvas || !m_pRowBuffer) return reportNoMemory();
  // DGifOpen has already consumed the screen header, so the first record starts here and the
  // decoding pass rewinds to this point.
  m_pDataStart = m_pReadPos;
  m_iPreScanFrames = 0;
  m_bLocalColorMap = 0;
  m_bHasAlpha = 0;
  // The pre-scan passes no destination, so nothing is painted, and only the first frame is
  // searched for shown transparent pixels. The loop ends at the trailer or on any read failure,
  // and only failures that set m_bMalformed fail the open.
  while (GetNextFrame(nullptr, m_iPreScanFrames == 0)) {
    if (++m_iPreScanFrames > kMaxGifFrames) {
      fprintf(stderr, "GIF holds more than %d frames\n", kMaxGifFrames);
      return 0;
    }
    if (m_pGifFile->Image.ColorMap) m_bLocalColorMap = 1;
    if (m_iDisposal == 2) m_bHasAlpha = 1;
  }
  if (m_bMalformed) return 0;
  // The decoding pass starts like the pre-scan did: no graphics control
  // values carried over from the end of the stream.
  m_pReadPos = m_pDataStart;
  resetControlValues();
  // Zero-filled, so the first frame is painted over black, and with alpha over fully transparent
  // pixels.
  m_pBaseCanvas = static_cast<unsigned char*>(calloc(pixels, m_bHasAlpha ? 4 : 3));
  return m_pBaseCanvas ? 1 : reportNoMemory();
}

int GifDecoder::OpenGifFileName(const char* path) {
  if (!path || m_pGifFile) return 0;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxInputBytes) {
    fprintf(stderr, "can't open %s\n", path);
    return 0;
  }
  FILE* file = fopen(path, "rb");
  // The whole file is kept in memory because the stream is read through ReadDataCallback; CloseGIF
  // frees it.
  m_pOwnedData = static_cast<unsigned char*>(malloc(size_t(st.st_size)));
  const bool read = file && m_pOwnedData && fread(m_pOwnedData, 1, size_t(st.st_size), file) == size_t(st.st_size);
  if (file) fclose(file);
  if (!read) {
    fprintf(stderr, "can't open %s\n", path);
    return 0;
  }
  return OpenGifStream(m_pOwnedData, int(st.st_size));
}

// Returns 0 only when giflib fails to close; every buffer is freed and nulled either way, so a
// second call just returns 1.
int GifDecoder::CloseGIF() {
  free(m_pBaseCanvas);
  free(m_pIndexCanvas);
  free(m_pRowBuffer);
  m_pBaseCanvas = m_pIndexCanvas = m_pRowBuffer = nullptr;
  int result = 1;
  if (m_pGifFile) {
    int error = 0;
    if (DGifCloseFile(m_pGifFile, &error) == GIF_ERROR) {
      PrintGifError(error);
      result = 0;
    }
    m_pGifFile = nullptr;
  }
  free(m_pOwnedData);
  m_pOwnedData = nullptr;
  return result;
}

// block[0] is the sub-block's length; a graphics control block holds 4.
bool GifDecoder::readGraphicsControl(const GifByteType* block) {
  if (!block || block[0] < 4) {
    fprintf(stderr, "GIF graphics control extension is too short\n");
    return false;
  }
  // Example: block {4, 0x09, 10, 1, 7} sets transparency with index 7, a delay of 10 + 256 * 1 =
  // 266 hundredths of a second, and disposal (0x09 >> 2) & 7 = 2.
  if (block[1] & 1) {
    m_bTransparent = 1;
    m_iTransparentIndex = block[4];
  } else {
    m_bTransparent = 0;
    m_iTransparentIndex = -1;
  }
  m_uDelayTime = block[2] + 256u * block[3];
  m_iDisposal = (block[1] >> 2) & 7;
  // Unspecified (0) and reserved values (4 to 7) are treated as 1, keep the frame.
  if (m_iDisposal == 0 || m_iDisposal > 3) m_iDisposal = 1;
  return true;
}

// Consumes the coded data of a frame that shows nothing on the screen.
bool GifDecoder::skipFrameData() {
  int codeSize = 0;
  GifByteType* block = nullptr;
  // The code blocks are read to their end so the stream stands at the next record.
  if (DGifGetCode(m_pGifFile, &codeSize, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetCodeNext(m_pGifFile, &block) == GIF_ERROR) return false;
  return true;
}

// Reads the coded rows (in interlace order when the frame is interlaced)
// and keeps the part of each that lies on the screen.
bool GifDecoder::readFrameRows() {
  // Interlaced rows come as 0, 8, 16…, then 4, 12…, then 2, 6…, then the odd rows. Every coded row
  // is read even when it falls off the screen, to keep the stream in step.
  static const int kPassStart[4] = {0, 4, 2, 1};
  static const int kPassStep[4] = {8, 8, 4, 2};
  const bool interlaced = m_pGifFile->Image.Interlace;
  const int passes = interlaced ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = interlaced ? kPassStart[pass] : 0;
    const int step = interlaced ? kPassStep[pass] : 1;
    for (int y = start; y < m_iCodedHeight; y += step) {
      if (DGifGetLine(m_pGifFile, m_pRowBuffer, m_iCodedWidth) == GIF_ERROR) return false;
      const int screenY = m_iCodedTop + y;
      if (screenY < m_iFrameTop || screenY >= m_iFrameTop + m_iFrameHeight) continue;
      memcpy(m_pIndexCanvas + size_t(screenY) * m_iScreenWidth + m_iFrameLeft,
             m_pRowBuffer + (m_iFrameLeft - m_iCodedLeft), size_t(m_iFrameWidth));
    }
  }
  return true;
}

// Only the on-screen part of the frame is checked. An index equal to the transparent index passes
// even beyond the table, since setFrame never looks it up.
bool GifDecoder::frameIndicesValid(const ColorMapObject* colorMap) const {
  for (int y = 0; y < m_iFrameHeight; ++y) {
    const unsigned char* row = m_pIndexCanvas + size_t(m_iFrameTop + y) * m_iScreenWidth + m_iFrameLeft;
    for (int x = 0; x < m_iFrameWidth; ++x)
      if (row[x] >= colorMap->ColorCount && row[x] != m_iTransparentIndex) return false;
  }
  return true;
}

// Returns 1 per decoded frame, and 0 at the trailer or on any error. Once m_bMalformed is set,
// every later call returns 0 at once.
int GifDecoder::GetNextFrame(unsigned char* dest, bool searchForAlpha) {
  if (!m_pGifFile || m_bMalformed) return 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(m_pGifFile, &type) == GIF_ERROR) {
      PrintGifError(m_pGifFile->Error);
      return 0;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) return 0;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(m_pGifFile, &code, &block) == GIF_ERROR) {
      PrintGifError(m_pGifFile->Error);
      return 0;
    }
    if (code == GRAPHICS_EXT_FUNC_CODE && !readGraphicsControl(block)) {
      m_bMalformed = 1;
      return 0;
    }
    while (block) {
      if (DGifGetExtensionNext(m_pGifFile, &block) == GIF_ERROR) {
        PrintGifError(m_pGifFile->Error);
        break;
      }
    }
  }
  if (DGifGetImageDesc(m_pGifFile) == GIF_ERROR) {
    PrintGifError(m_pGifFile->Error);
    return 0;
  }
  const GifImageDesc& image = m_pGifFile->Image;
  const ColorMapObject* colorMap = image.ColorMap ? image.ColorMap : m_pGifFile->SColorMap;
  if (!colorMap || colorMap->ColorCount <= 0) {
    fprintf(stderr, "GIF frame has no colour table\n");
    m_bMalformed = 1;
    return 0;
  }
  m_iCodedLeft = image.Left;
  m_iCodedTop = image.Top;
  m_iCodedWidth = image.Width;
  m_iCodedHeight = image.Height;
  // The part of the frame on the screen (viewers clip the rest).
  const int left = std::min(m_iCodedLeft, m_iScreenWidth);
  const int top = std::min(m_iCodedTop, m_iScreenHeight);
  m_iFrameLeft = left;
  m_iFrameTop = top;
  // Example: on a 100-wide screen, coded left 90 and width 20 give left 90 and width 10. Coded
  // left 120 gives left 100 and width 0, so the frame's data is skipped.
  m_iFrameWidth = std::max(0, std::min(m_iCodedLeft + m_iCodedWidth, m_iScreenWidth) - left);
  m_iFrameHeight = std::max(0, std::min(m_iCodedTop + m_iCodedHeight, m_iScreenHeight) - top);

  const bool read = (m_iFrameWidth > 0 && m_iFrameHeight > 0) ? readFrameRows() : skipFrameData();
  if (!read) {
    PrintGifError(m_pGifFile->Error);
    return 0;
  }
  if (!frameIndicesValid(colorMap)) {
    fprintf(stderr, "GIF colour index beyond the colour table\n");
    m_bMalformed = 1;
    return 0;
  }
  // Searched only while alpha is not yet known and the frame declares a transparent index.
  if (searchForAlpha && !m_bHasAlpha && m_iTransparentIndex != -1) m_bHasAlpha = uint8_t(searchAlpha(colorMap));
  if (dest && !setFrame(dest, colorMap)) {
    fprintf(stderr, "GIF background colour beyond the colour table\n");
    m_bMalformed = 1;
    return 0;
  }
  return 1;
}

// True when any on-screen pixel of the frame uses the transparent index; the colour table is not
// consulted.
int GifDecoder::searchAlpha(const ColorMapObject*) const {
  for (int y = 0; y < m_iFrameHeight; ++y) {
    const unsigned char* row = m_pIndexCanvas + size_t(m_iFrameTop + y) * m_iScreenWidth + m_iFrameLeft;
    for (int x = 0; x < m_iFrameWidth; ++x)
      if (row[x] == m_iTransparentIndex) return 1;
  }
  return 0;
}

// dest must hold screen width × height × 3 bytes, or × 4 with alpha. Returns false only when the
// background index lies beyond the table.
bool GifDecoder::setFrame(unsigned char* dest, const ColorMapObject* colorMap) {
  const int bpp = m_bHasAlpha ? 4 : 3;
  const size_t stride = size_t(m_iScreenWidth) * bpp;
  // Every frame starts from the base canvas, so pixels it leaves out or marks transparent keep
  // what earlier disposals left there.
  memcpy(dest, m_pBaseCanvas, stride * m_iScreenHeight);
  if (m_iPrevDisposal == 2 && m_iPrevWidth > 0 && m_iPrevHeight > 0) {
    // Restore to background: the previous frame's rectangle becomes
    // transparent, in the background colour.
    const int index = m_bTransparent ? 0 : m_pGifFile->SBackGroundColor;
    if (index >= colorMap->ColorCount) return false;
    const GifColorType& c = colorMap->Colors[index];
    for (int y = 0; y < m_iPrevHeight; ++y) {
      unsigned char* p = dest + size_t(m_iPrevTop + y) * stride + size_t(m_iPrevLeft) * bpp;
      for (int x = 0; x < m_iPrevWidth; ++x, p += bpp) {
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        if (bpp == 4) p[3] = 0;
      }
    }
  }
  for (int y = 0; y < m_iFrameHeight; ++y) {
    const unsigned char* idx = m_pIndexCanvas + size_t(m_iFrameTop + y) * m_iScreenWidth + m_iFrameLeft;
    unsigned char* p = dest + size_t(m_iFrameTop + y) * stride + size_t(m_iFrameLeft) * bpp;
    for (int x = 0; x < m_iFrameWidth; ++x, p += bpp) {
      if (idx[x] == m_iTransparentIndex) continue;
      const GifColorType& c = colorMap->Colors[idx[x]];
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      if (bpp == 4) p[3] = 255;
    }
  }
  resetFrame(dest);
  return true;
}

// Remembers this frame's rectangle and disposal for the next setFrame. Only disposal 1 makes the
// painted result the new base. With 2, 3, or 0 (a frame with no control block of its own), the
// next frame starts from the base this one started from.
void GifDecoder::resetFrame(unsigned char* dest) {
  m_iPrevDisposal = m_iDisposal;
  m_iPrevWidth = m_iFrameWidth;
  m_iPrevHeight = m_iFrameHeight;
  m_iPrevLeft = m_iFrameLeft;
  m_iPrevTop = m_iFrameTop;
  if (m_iDisposal == 1)
    memcpy(m_pBaseCanvas, dest, size_t(m_iScreenWidth) * m_iScreenHeight * (m_bHasAlpha ? 4 : 3));
  m_iDisposal = 0;
  m_bTransparent = 0;
}

extern "C" {

GifDecoder* GifDecoderOpenStream(unsigned char* data, int length) {
  GifDecoder* decoder = new GifDecoder();
  if (!decoder->OpenGifStream(data, length)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

GifDecoder* GifDecoderOpenFileName(const char* path) {
  GifDecoder* decoder = new GifDecoder();
  if (!decoder->OpenGifFileName(path)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

int GifDecoderGetWidth(GifDecoder* decoder) { return decoder ? decoder->getSWidth() : 0; }
int GifDecoderGetHeight(GifDecoder* decoder) { return decoder ? decoder->getSHeight() : 0; }
int GifDecoderGetFrameCount(GifDecoder* decoder) { return decoder ? decoder->getFrameCount() : 0; }
ColorMapObject* GifDecoderGetGlobalColorMap(GifDecoder* decoder) {
  return decoder ? decoder->getGlobalColorMap() : nullptr;
}
int GifDecoderUseLocalColorMap(GifDecoder* decoder) { return decoder ? decoder->bUsedLocalColorMap() : 0; }
int GifDecoderHasAlpha(GifDecoder* decoder) { return decoder ? decoder->hasAlpha() : 0; }

// Paints the next frame into frame->pPixels, sized as setFrame requires, and fills in width,
// height and delay. Returns 0 at the end of the stream or on an error, with the fields untouched.
int GifDecoderDecodeFrame(GifDecoder* decoder, stGifFrame* frame) {
  if (!decoder || !frame || !frame->pPixels) return 0;
  if (!decoder->GetNextFrame(frame->pPixels, false)) return 0;
  frame->iWidth = decoder->getSWidth();
  frame->iHeight = decoder->getSHeight();
  frame->iDelay = decoder->getDelayTime();
  return 1;
}

void GifDecoderClose(GifDecoder* decoder) { delete decoder; }

}  // extern "C"
