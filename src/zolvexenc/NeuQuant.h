// Colour quantiser after the NeuQuant algorithm: a one-dimensional Kohonen
// self-organising network of up to 256 entries, in integer arithmetic, that
// learns a palette from a sample of a picture's pixels and then maps every
// pixel to its nearest palette entry.
//
// The GIF encoder uses the windowed form (quantiseglobal): each frame learns
// from where the previous frame's network ended (or from a fixed colour
// table), and the competition looks only at entries near the one indexed by
// the sample's second byte.  quantise is the classic full-search form.
//
// Pixels are packed 3 bytes (RGB) or 4 bytes (RGBA, alpha last).  With alpha
// the entry after the learned ones is the transparent entry: pixels whose
// alpha is 0 map to it and learning skips them.
#ifndef ZOLVEX_NEUQUANT_H
#define ZOLVEX_NEUQUANT_H

#include <stdint.h>
#include <stdio.h>

class NeuQuant {
 public:
  static constexpr int kMaxNetSize = 256;

  // width x height pixels per frame; netSize entries (2 to 256); fixedPalette
  // 1 when every frame starts from a colour table given to setnet.
  NeuQuant(int width, int height, int netSize, int fixedPalette, int alpha);

  // Network as a grey ramp: entry i holds i in all three channels.
  void setnetdefault();
  // Network from a colour table of count R, G, B triples; entry i keeps i as
  // its original index.  Ignored unless count equals the network size.  The
  // table must outlive the quantiser.
  void setnet(const unsigned char* table, int count);
  // Save the network (all four arrays) and the search index; restore both.
  void copynetwork();
  void copynetindex();
  void copynetworkglobal();

  // Sorts the learned entries by channel 1 and builds the search index.
  void inxbuild();
  // Search index of the unsorted grey ramp of setnetdefault.
  void inxbiulddefault();

  // Full-search quantisation of one picture: index is one byte per pixel,
  // palette receives count R, G, B triples.
  void quantise(unsigned char* index, unsigned char* palette, const unsigned char* pixels, int count, int quality);
  // Windowed quantisation of one frame of a sequence (window: entries
  // examined on each side of the start entry).
  void quantiseglobal(unsigned char* index, unsigned char* palette, const unsigned char* pixels, int count,
                      int quality, int window);

  // Maps every pixel to the original index of its nearest entry (with alpha,
  // a fully transparent pixel to the transparent entry).
  void calc_index(unsigned char* index, const unsigned char* pixels);
  // Original index of the entry nearest to (c0, c1, c2), 8-bit values.
  int inxsearch(int c0, int c1, int c2);
  // Writes channel 2, then channel 1, then channel 0 of the learned entries.
  void writecolourmap(FILE* f) const;

  // Learning steps, public for the quantiser's tests.
  void initnet(const unsigned char* pixels, int byteCount, int sampleFactor);
  void initnetglobal(const unsigned char* pixels, int byteCount, int sampleFactor);
  void learn();
  void learnglobal(int window);
  int contest(int c0, int c1, int c2);
  int contestglobal(int c0, int c1, int c2, int window);
  void altersingle(int rate, int j, int c0, int c1, int c2);
  void alterneigh(int radius, int j, int c0, int c1, int c2);
  void unbiasnet();
  // The windowed contest has no hand-written variant; kept so the dispatch
  // entry exists and does nothing.
  void contest_ASM() {}

  // Read access for tests and the encoder.
  int netSize() const { return netsize; }
  int channel(int entry, int c) const {
    return c == 0 ? netChannel0[entry] : c == 1 ? netChannel1[entry] : netChannel2[entry];
  }
  int origIndex(int entry) const { return netOrigIndex[entry]; }
  int frequency(int entry) const { return freq[entry]; }
  int biasOf(int entry) const { return bias[entry]; }
  int searchStart(int value) const { return netindex[value]; }
  int sampleFactor() const { return samplefac; }

 private:
  void initLearningState();
  void setRadPower(int rad, int rate);
  int neighbourhood(int radius, int rate);
  void decaySchedule(int& rate, int& radius, int& rad);
  int learningStep() const;
  void snapToSavedNetwork();
  void writePalette(unsigned char* palette, int n) const;
  void swapEntries(int a, int b);

  int16_t netChannel0[kMaxNetSize];
  int16_t netChannel1[kMaxNetSize];
  int16_t netChannel2[kMaxNetSize];
  int16_t netOrigIndex[kMaxNetSize];
  int16_t savedChannel0[kMaxNetSize];
  int16_t savedChannel1[kMaxNetSize];
  int16_t savedChannel2[kMaxNetSize];
  int16_t savedOrigIndex[kMaxNetSize];
  const unsigned char* colourTable;
  int fixedPalette;
  int netsize;
  const unsigned char* thepicture;
  int lengthcount;
  int samplefac;
  int netindex[kMaxNetSize];
  int savedNetindex[kMaxNetSize];
  int bias[kMaxNetSize];
  int freq[kMaxNetSize];
  int radpower[32];
  // Learning-rate decrement divisor; per quantiser so that quantisers on
  // different threads never share learning state.
  int alphadec;
  int hasAlpha;
  int bytesPerPixel;
  int width;
  int height;
};

#endif
