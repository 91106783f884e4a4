/*
 * Writes an animated GIF through giflib into a caller's buffer or a file, quantising each RGB or
 * RGBA frame to a palette with NeuQuant. An open call first runs setUp, which checks the size and
 * table and builds the quantiser and the index and palette buffers; it then opens the giflib
 * handle, and writeHeader emits the screen and loop blocks. Each EncodeFrame writes a graphics
 * control extension, a full-screen image descriptor with its own local table, and the index rows.
 * In memory form every byte passes through WriteDataCallback, whose sticky m_bOutputFull flag
 * outputFailed turns into a giflib write error; CloseGIF ends the stream, frees all buffers and,
 * for a file, takes the length from the file size.
 */
#include "GifEncoder.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "NeuQuant.h"

namespace {

// Largest picture accepted, as for decoded input pictures.
const int kMaxSide = 16384;
// 2^27 = 134,217,728 pixels, so a 16384 x 16384 picture (2^28) is refused even though each side
// passes.
const int64_t kMaxPixels = int64_t(1) << 27;
const int kMaxDelay = 65535;

// Quantiser settings by table and table flag.
struct QuantSettings {
  uint32_t quality;
  uint32_t window;
};

// The memory form changes the result only with a table and a zero flag: (table, flag 0, memory)
// gives {79, 16}, while the same from a file gives {81, 16}.
QuantSettings chooseSettings(bool haveTable, bool tableFlag, bool memoryForm) {
  if (haveTable) return tableFlag ? QuantSettings{87, 24} : QuantSettings{memoryForm ? 79u : 81u, 16};
  return tableFlag ? QuantSettings{87, 64} : QuantSettings{81, 24};
}

}  // namespace

GifEncoder::GifEncoder()
    : m_iGifWidth(0),
      m_iGifHeight(0),
      m_uColorCount(0),
      m_pGlobalTable(nullptr),
      m_pWritePos(nullptr),
      m_pBufferEnd(nullptr),
      m_uGifLength(0),
      m_pGifFile(nullptr),
      m_pQuantiser(nullptr),
      m_bLocalTable(0),
      m_bAlpha(0),
      m_iBytesPerPixel(3),
      m_iSearchWindow(0),
      m_iQuality(0),
      m_pIndexBuffer(nullptr),
      m_pFramePalette(nullptr),
      m_pTableColours(nullptr),
      m_iLastError(0),
      m_bOutputFull(false) {}

GifEncoder::~GifEncoder() { CloseGIF(); }

// While a handle is open its live error code wins; after abandonOpen or CloseGIF the saved
// m_iLastError is reported.
int GifEncoder::GetGifError() const { return m_pGifFile ? m_pGifFile->Error : m_iLastError; }

int GifEncoder::WriteDataCallback(const GifByteType* data, int length) {
  // The failure is sticky: with 10 bytes left, a 12-byte write fails and so does a following
  // 2-byte write, so the buffer holds a prefix of the stream with no gap. Returning 0 instead of
  // length tells giflib the write failed.
  if (m_bOutputFull || length < 0 || !m_pWritePos || length > m_pBufferEnd - m_pWritePos) {
    m_bOutputFull = true;
    return 0;
  }
  memcpy(m_pWritePos, data, size_t(length));
  m_pWritePos += length;
  m_uGifLength += uint32_t(length);
  return length;
}

// EGifOpen stored the encoder as UserData, which leads back to the member; a handle without one
// writes nothing.
int GifEncoder::fWriteDataCallback(GifFileType* gif, const GifByteType* data, int length) {
  GifEncoder* encoder = gif ? static_cast<GifEncoder*>(gif->UserData) : nullptr;
  return encoder ? encoder->WriteDataCallback(data, length) : 0;
}

// Checks the arguments and prepares the quantiser and the frame buffers.
bool GifEncoder::setUp(int width, int height, int alpha, const stColorMapObject* table, int tableFlag,
                       bool memoryForm) {
  // The product is formed in 64 bits, so 16384 x 16384 cannot overflow int before it is compared
  // with kMaxPixels.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || int64_t(width) * height > kMaxPixels)
    return false;
  // A given table needs at least 2 entries, no more than the quantiser's largest net size, and a
  // colour pointer.
  if (table && (table->iColorCount < 2 || table->iColorCount > NeuQuant::kMaxNetSize || !table->pColors))
    return false;
  // Whatever an earlier open that failed left behind goes first.
  CloseGIF();
  m_sPath.clear();
  m_uGifLength = 0;
  m_iLastError = 0;
  m_bOutputFull = false;

  m_iGifWidth = width;
  m_iGifHeight = height;
  m_bAlpha = alpha ? 1 : 0;
  m_iBytesPerPixel = alpha ? 4 : 3;
  m_bLocalTable = 1;
  const QuantSettings settings = chooseSettings(table != nullptr, tableFlag != 0, memoryForm);
  m_iQuality = settings.quality;
  m_iSearchWindow = settings.window;

  if (table) {
    // The table's size becomes the palette size, which later fixes the local table size and, with
    // alpha, the transparent index (the last entry).
    m_uColorCount = uint32_t(table->iColorCount);
    // Keep a copy: the caller's table need not outlive the open call.
    m_pTableColours = static_cast<unsigned char*>(malloc(size_t(m_uColorCount) * 3));
    if (!m_pTableColours) return false;
    memcpy(m_pTableColours, table->pColors, size_t(m_uColorCount) * 3);
    m_pQuantiser = new (std::nothrow) NeuQuant(width, height, int(m_uColorCount), 1, m_bAlpha);
    if (!m_pQuantiser) return false;
    // With a table the network comes from the copied colours; the other branch uses the
    // quantiser's defaults with 256 entries.
    m_pQuantiser->setnet(m_pTableColours, int(m_uColorCount));
    m_pQuantiser->copynetwork();
    m_pQuantiser->inxbuild();
  } else {
    m_uColorCount = 256;
    m_pQuantiser = new (std::nothrow) NeuQuant(width, height, 256, 0, m_bAlpha);
    if (!m_pQuantiser) return false;
    m_pQuantiser->setnetdefault();
    m_pQuantiser->copynetwork();
    m_pQuantiser->inxbiulddefault();
  }
  m_pQuantiser->copynetindex();

  // One colour index per pixel.
  if (!m_pIndexBuffer) m_pIndexBuffer = static_cast<unsigned char*>(malloc(size_t(width) * size_t(height)));
  // 768 bytes are 256 RGB triples, zeroed so entries not yet filled read as black.
  if (!m_pFramePalette) m_pFramePalette = static_cast<unsigned char*>(calloc(768, 1));
  return m_pIndexBuffer && m_pFramePalette;
}

// giflib ignores the result of some writes (extension blocks): a write that
// did not fit is reported here, as giflib's write error when it has none.
bool GifEncoder::outputFailed() {
  if (!m_bOutputFull) return false;
  if (m_pGifFile && m_pGifFile->Error == 0) m_pGifFile->Error = E_GIF_ERR_WRITE_FAILED;
  return true;
}

// A failed open prints giflib's error, keeps it for GetGifError, and lets
// the handle go without writing anything more.
int GifEncoder::abandonOpen() {
  // Called only while m_pGifFile is open; the error is copied before EGifCloseFile frees the
  // handle.
  m_iLastError = m_pGifFile->Error;
  PrintGifError(m_iLastError);
  m_bOutputFull = true;  // nothing more reaches the buffer
  int error = 0;
  EGifCloseFile(m_pGifFile, &error);
  m_pGifFile = nullptr;
  return 0;
}

// Version, logical screen without global colour table, and the looping
// application extension (loop count 0: for ever).
bool GifEncoder::writeHeader() {
  EGifSetGifVersion(m_pGifFile, true);
  // Colour resolution follows the palette size, e.g. 256 colours give 8 bits and 5 colours give 3;
  // no global table is written because each frame carries its own.
  if (EGifPutScreenDesc(m_pGifFile, m_iGifWidth, m_iGifHeight, GifBitSize(int(m_uColorCount)), 0, nullptr) ==
      GIF_ERROR)
    return false;
  static const GifByteType kNetscape[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoopForEver[3] = {1, 0, 0};
  // The && chain stops at the first failing block; outputFailed catches a memory write that giflib
  // did not report.
  return EGifPutExtensionLeader(m_pGifFile, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(m_pGifFile, 11, kNetscape) != GIF_ERROR &&
         EGifPutExtensionBlock(m_pGifFile, 3, kLoopForEver) != GIF_ERROR &&
         EGifPutExtensionTrailer(m_pGifFile) != GIF_ERROR && !outputFailed();
}

int GifEncoder::OpenGifStream(unsigned char* buffer, int capacity, int width, int height, int alpha,
                              const stColorMapObject* table, int tableFlag) {
  // Refuses a second open on a live encoder, and a missing or empty buffer, before any state is
  // touched.
  if (m_pGifFile || !buffer || capacity <= 0) return 0;
  if (!setUp(width, height, alpha, table, tableFlag, true)) return 0;
  m_pWritePos = buffer;
  m_pBufferEnd = buffer + capacity;
  m_uGifLength = 0;
  int error = 0;
  m_pGifFile = EGifOpen(this, fWriteDataCallback, &error);
  if (!m_pGifFile) {
    PrintGifError(error);
    m_iLastError = error;
    return 0;
  }
  // On failure abandonOpen closes the handle; the quantiser and buffers from setUp stay until
  // CloseGIF or the destructor.
  return writeHeader() ? 1 : abandonOpen();
}

int GifEncoder::loadGIF(const char* path, int width, int height, int alpha, const stColorMapObject* table,
                        int tableFlag) {
  if (m_pGifFile || !path || !*path) return 0;
  if (!setUp(width, height, alpha, table, tableFlag, false)) return 0;
  int error = 0;
  m_pGifFile = EGifOpenFileName(path, false, &error);
  if (!m_pGifFile) {
    PrintGifError(error);
    m_iLastError = error;
    return 0;
  }
  // Only the file form records the path; CloseGIF uses it to measure the finished file.
  m_sPath = path;
  return writeHeader() ? 1 : abandonOpen();
}

// The frame's palette as a local colour table.  giflib takes only powers of
// two, so a smaller palette is padded with black entries no pixel uses.
ColorMapObject* GifEncoder::makeLocalTable() const {
  // GifBitSize rounds up to a power of two: 200 colours give 256 entries, and 5 colours give 8,
  // with entries 5 to 7 black.
  const int entries = 1 << GifBitSize(int(m_uColorCount));
  ColorMapObject* map = GifMakeMapObject(entries, nullptr);
  if (!map) return nullptr;
  for (int i = 0; i < entries; ++i) {
    GifColorType& c = map->Colors[i];
    const bool used = i < int(m_uColorCount);
    c.Red = used ? m_pFramePalette[3 * i] : 0;
    c.Green = used ? m_pFramePalette[3 * i + 1] : 0;
    c.Blue = used ? m_pFramePalette[3 * i + 2] : 0;
  }
  return map;
}

int GifEncoder::EncodeFrame(const stGifFrame* frame) {
  if (!m_pGifFile || !frame || !frame->pPixels) return 0;
  if (frame->iWidth != m_iGifWidth || frame->iHeight != m_iGifHeight) return 0;

  // Reduces the whole frame to one index per pixel in m_pIndexBuffer and the matching palette in
  // m_pFramePalette, with the settings chosen at open.
  m_pQuantiser->quantiseglobal(m_pIndexBuffer, m_pFramePalette, frame->pPixels, int(m_uColorCount),
                               int(m_iQuality), int(m_iSearchWindow));

  // Graphics control: with alpha, a transparent last entry and disposal to
  // background so each frame replaces the one before.
  const int delay = std::min(std::max(frame->iDelay, 0), kMaxDelay);
  // Delay bytes are little-endian: a delay of 300 (3 s), after clamping to 0..65535, gives 0x2C,
  // 0x01. The last byte names the transparent index, which with alpha is the palette's last entry.
  const GifByteType control[4] = {static_cast<GifByteType>(m_bAlpha ? 9 : 0), static_cast<GifByteType>(delay & 0xFF),
                                  static_cast<GifByteType>(delay >> 8),
                                  static_cast<GifByteType>(m_bAlpha ? m_uColorCount - 1 : 0)};
  if (EGifPutExtension(m_pGifFile, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR || outputFailed()) return 0;

  ColorMapObject* map = makeLocalTable();
  if (!map) return 0;
  // Each frame covers the whole screen from 0,0 without interlace; the map is freed right after
  // the call returns.
  const int described = EGifPutImageDesc(m_pGifFile, 0, 0, m_iGifWidth, m_iGifHeight, false, map);
  GifFreeMapObject(map);
  if (described == GIF_ERROR) return 0;

  // Rows go out top to bottom, each m_iGifWidth indices taken from the packed index buffer.
  for (int y = 0; y < m_iGifHeight; ++y) {
    if (EGifPutLine(m_pGifFile, m_pIndexBuffer + size_t(y) * size_t(m_iGifWidth), m_iGifWidth) == GIF_ERROR)
      return 0;
  }
  return outputFailed() ? 0 : 1;
}

// Can run any number of times: each pointer is nulled after freeing, so the call from setUp or
// from the destructor frees nothing twice.
int GifEncoder::CloseGIF() {
  free(m_pIndexBuffer);
  m_pIndexBuffer = nullptr;
  free(m_pFramePalette);
  m_pFramePalette = nullptr;
  delete m_pQuantiser;
  m_pQuantiser = nullptr;
  free(m_pTableColours);
  m_pTableColours = nullptr;
  if (m_pGlobalTable) {
    GifFreeMapObject(m_pGlobalTable);
    m_pGlobalTable = nullptr;
  }
  int result = 1;
  if (m_pGifFile) {
    int error = 0;
    if (EGifCloseFile(m_pGifFile, &error) == GIF_ERROR) {
      PrintGifError(error);
      m_iLastError = error;
      result = 0;
    }
    m_pGifFile = nullptr;
    // For a file the length is its size on disk after closing; if stat fails or the size exceeds
    // 32 bits, the length stays as it was.
    if (!m_sPath.empty()) {
      struct stat st;
      if (stat(m_sPath.c_str(), &st) == 0 && st.st_size >= 0 && uint64_t(st.st_size) <= UINT32_MAX)
        m_uGifLength = uint32_t(st.st_size);
    }
  }
  return result;
}

extern "C" {

GifEncoder* GifEncoderOpenStream(unsigned char* buffer, int capacity, int width, int height, int alpha,
                                 stColorMapObject* table, int tableFlag) {
  GifEncoder* encoder = new (std::nothrow) GifEncoder();
  if (!encoder) return nullptr;
  // A failed open leaves no half-made encoder: it is deleted and null is returned.
  if (!encoder->OpenGifStream(buffer, capacity, width, height, alpha, table, tableFlag)) {
    delete encoder;
    return nullptr;
  }
  return encoder;
}

GifEncoder* GifEncoderOpen(const char* path, int width, int height, int alpha, stColorMapObject* table,
                           int tableFlag) {
  GifEncoder* encoder = new (std::nothrow) GifEncoder();
  if (!encoder) return nullptr;
  if (!encoder->loadGIF(path, width, height, alpha, table, tableFlag)) {
    delete encoder;
    return nullptr;
  }
  return encoder;
}

int GifEncoderEncodeFrame(GifEncoder* encoder, stGifFrame* frame) {
  return encoder ? encoder->EncodeFrame(frame) : 0;
}

unsigned int GifEncoderClose(GifEncoder* encoder) {
  if (!encoder) return 0;
  encoder->CloseGIF();
  // The length is read after CloseGIF, so a file encoder reports its final size on disk.
  const unsigned int length = encoder->GetGiflength();
  delete encoder;
  return length;
}

int GifEncoderError(GifEncoder* encoder) { return encoder ? encoder->GetGifError() : 0; }

}  // extern "C"
