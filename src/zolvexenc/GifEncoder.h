// Animated GIF89a writing through giflib, into a caller's memory buffer or a
// file.  Every frame is an RGB or RGBA picture of the encoder's size that the
// NeuQuant quantiser reduces to a palette; each frame carries that palette as
// its own local colour table, and the file loops for ever.
#ifndef ZOLVEX_GIF_ENCODER_H
#define ZOLVEX_GIF_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <gif_lib.h>

#include "GifDecoder.h"  // stGifFrame, PrintGifError

class NeuQuant;

// A colour table handed to the open functions: the entry count, and, where
// giflib's ColorMapObject keeps its colour pointer, the entries as R, G, B
// byte triples.
struct stColorMapObject {
  int iColorCount;
  int iBitsPerPixel;  // not used
  bool bSortFlag;     // not used
  unsigned char* pColors;
};
static_assert(offsetof(stColorMapObject, pColors) == offsetof(ColorMapObject, Colors),
              "the colour pointer sits where giflib keeps it");

class GifEncoder {
 public:
  GifEncoder();
  ~GifEncoder();

  // Opens a GIF into buffer (capacity bytes): 1 opened, 0 failed.
  int OpenGifStream(unsigned char* buffer, int capacity, int width, int height, int alpha,
                    const stColorMapObject* table, int tableFlag);
  // Opens a GIF file, created or truncated: 1 opened, 0 failed.
  int loadGIF(const char* path, int width, int height, int alpha, const stColorMapObject* table, int tableFlag);
  // Writes one frame: 1 written, 0 failed (wrong size or giflib failure).
  int EncodeFrame(const stGifFrame* frame);
  // Finishes the file and frees everything: 1 closed cleanly, 0 otherwise.
  int CloseGIF();
  // Bytes written: to the buffer, or the file's size once closed.
  uint32_t GetGiflength() const { return m_uGifLength; }
  int GetGifError() const;

  // Memory output of giflib: 0 (nothing written) when the bytes do not fit,
  // and for every later write, so no block is left out of the middle of
  // the stream (giflib does not check every write it makes).
  int WriteDataCallback(const GifByteType* data, int length);
  static int fWriteDataCallback(GifFileType* gif, const GifByteType* data, int length);

 private:
  bool setUp(int width, int height, int alpha, const stColorMapObject* table, int tableFlag, bool memoryForm);
  bool writeHeader();
  bool outputFailed();
  int abandonOpen();
  ColorMapObject* makeLocalTable() const;

  int32_t m_iGifWidth;
  int32_t m_iGifHeight;
  uint32_t m_uColorCount;
  ColorMapObject* m_pGlobalTable;
  unsigned char* m_pWritePos;
  unsigned char* m_pBufferEnd;
  uint32_t m_uGifLength;
  GifFileType* m_pGifFile;
  NeuQuant* m_pQuantiser;
  int32_t m_bLocalTable;
  unsigned char m_bAlpha;
  int32_t m_iBytesPerPixel;
  uint32_t m_iSearchWindow;
  uint32_t m_iQuality;
  unsigned char* m_pIndexBuffer;
  unsigned char* m_pFramePalette;
  unsigned char* m_pTableColours;  // copy of the colour table handed to open
  std::string m_sPath;             // file form: measured for the length on close
  int m_iLastError;                // giflib's code once the handle is gone
  bool m_bOutputFull;              // memory form: a write did not fit
};

extern "C" {
// Encoder writing into buffer, or null on bad arguments or failure.  A table
// has 2 to 256 entries; the table flag chooses the quantiser settings.
GifEncoder* GifEncoderOpenStream(unsigned char* buffer, int capacity, int width, int height, int alpha,
                                 stColorMapObject* table, int tableFlag);
GifEncoder* GifEncoderOpen(const char* path, int width, int height, int alpha, stColorMapObject* table,
                           int tableFlag);
// 1 written, 0 failed (also for a null encoder or frame).
int GifEncoderEncodeFrame(GifEncoder* encoder, stGifFrame* frame);
// Bytes written (0 for a null encoder); the encoder is deleted.
unsigned int GifEncoderClose(GifEncoder* encoder);
// giflib's error code of the handle (0 for a null encoder).
int GifEncoderError(GifEncoder* encoder);
}

#endif
