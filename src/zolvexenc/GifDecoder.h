// GIF decoding from memory through giflib: frames one by one, each
// composited onto the full logical screen as packed RGB or RGBA pixels,
// with its delay.  Frames reaching outside the screen are clipped to it.
#ifndef ZOLVEX_GIF_DECODER_H
#define ZOLVEX_GIF_DECODER_H

#include <stdint.h>

#include <gif_lib.h>

// One frame: the caller allocates pixels (screen width x height x 4 when
// the decoder reports alpha, else x 3); the decoder fills the pixels, the
// screen size and the delay (1/100 s).
struct stGifFrame {
  int32_t iWidth;
  int32_t iHeight;
  unsigned char* pPixels;
  int32_t iDelay;
};

class GifDecoder {
 public:
  GifDecoder();
  ~GifDecoder();

  // 1 opened (the stream pre-scanned), 0 failed.  The data must outlive the
  // decoder.
  int OpenGifStream(unsigned char* data, int length);
  // The file is read into memory owned by the decoder and opened as above.
  int OpenGifFileName(const char* path);
  int CloseGIF();

  int getSWidth() const { return m_iScreenWidth; }
  int getSHeight() const { return m_iScreenHeight; }
  int getFrameCount() const { return m_iPreScanFrames; }
  int getDelayTime() const { return int(m_uDelayTime); }
  ColorMapObject* getGlobalColorMap() const;
  int bUsedLocalColorMap() const { return m_bLocalColorMap; }
  int hasAlpha() const { return m_bHasAlpha; }

  // Reads the next frame and, with a destination, composites it there:
  // 1 frame read, 0 no further frame (end, read error or malformed data).
  int GetNextFrame(unsigned char* dest, bool searchForAlpha);
  int ReadDataCallback(GifByteType* dest, int length);
  static int fReadDataCallback(GifFileType* gif, GifByteType* dest, int length);

 private:
  bool setFrame(unsigned char* dest, const ColorMapObject* colorMap);
  void resetFrame(unsigned char* dest);
  int searchAlpha(const ColorMapObject* colorMap) const;
  bool readGraphicsControl(const GifByteType* block);
  bool readFrameRows();
  bool skipFrameData();
  bool frameIndicesValid(const ColorMapObject* colorMap) const;
  void resetControlValues();
  int finishOpen();

  GifFileType* m_pGifFile;
  unsigned char* m_pBaseCanvas;
  unsigned char* m_pIndexCanvas;
  unsigned char* m_pRowBuffer;      // one row of the current frame as coded
  unsigned char* m_pOwnedData;      // file contents for OpenGifFileName
  const unsigned char* m_pReadPos;
  const unsigned char* m_pDataStart;
  const unsigned char* m_pDataEnd;
  int m_iPrevDisposal;
  int m_iDisposal;
  uint32_t m_uDelayTime;
  int m_iTransparentIndex;
  int m_iPreScanFrames;
  int m_iScreenWidth, m_iScreenHeight;
  // Rectangle of the current frame as coded, and its part on the screen.
  int m_iCodedLeft, m_iCodedTop, m_iCodedWidth, m_iCodedHeight;
  int m_iFrameWidth, m_iFrameHeight, m_iFrameLeft, m_iFrameTop;
  int m_iPrevWidth, m_iPrevHeight, m_iPrevLeft, m_iPrevTop;
  unsigned char m_bTransparent;
  unsigned char m_bLocalColorMap;
  unsigned char m_bHasAlpha;
  unsigned char m_bMalformed;  // data broke a rule of the format: the file fails
};

// Prints giflib's text for an error code on standard error.
void PrintGifError(int errorCode);

extern "C" {
GifDecoder* GifDecoderOpenStream(unsigned char* data, int length);
GifDecoder* GifDecoderOpenFileName(const char* path);
int GifDecoderGetWidth(GifDecoder* decoder);
int GifDecoderGetHeight(GifDecoder* decoder);
int GifDecoderGetFrameCount(GifDecoder* decoder);
ColorMapObject* GifDecoderGetGlobalColorMap(GifDecoder* decoder);
int GifDecoderUseLocalColorMap(GifDecoder* decoder);
int GifDecoderHasAlpha(GifDecoder* decoder);
// 1 with the next composited frame in frame, 0 when there is none.
int GifDecoderDecodeFrame(GifDecoder* decoder, stGifFrame* frame);
void GifDecoderClose(GifDecoder* decoder);
}

#endif
