/*
 * Builds a palette for an RGB or RGBA picture with a self-organising network of up to kMaxNetSize
 * colour entries, then maps every pixel to a palette index. quantise handles one picture: initnet
 * places the entries on the grey line, learn pulls the winner of each sampled pixel and its
 * neighbours toward it with a shrinking rate and radius, unbiasnet rounds back to bytes, and the
 * palette is written. quantiseglobal does the same for frames of a sequence, starting from the
 * current or saved network with a windowed contest. Afterwards inxbuild sorts the entries by
 * channel 1 and fills netindex, which inxsearch and contestglobal use as a starting point. The
 * palette must be written before inxbuild reorders the entries, because netOrigIndex carries each
 * entry's palette slot through the sort.
 */
#include "NeuQuant.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// Learning works on 8-bit values times 16.
const int kNetBiasShift = 4;
// (4087 + 8) >> 4 is 255 but (4088 + 8) >> 4 is 256, so unbiasnet maps every value above this to
// 255 directly.
const int kLearnedMax = 4087;  // above this a learned value rounds to 256
const int kInitRate = 1024;    // full step toward the sample
// netsize 256 gives a start radius of (256 >> 3) << 6 = 2048, which is 32 whole entries.
const int kRadBiasShift = 6;   // the radius is kept in 1/64 entries
// Equals kInitRate * 256, the factor setRadPower gives distance 0 at full rate, so a factor of
// 262144 moves a neighbour all the way to the sample.
const int kRadPowerScale = 262144;
// Divided among the entries: 256 entries start at 256 each, and since decay is freq >> 10, such an
// entry does not decay until wins raise it to 1024.
const int kFreqStart = 65536;
const int kWinnerFreqGain = 64;
// bias >> 12 turns this into 16 per win, one 8-bit level at the learned scale, added to that
// entry's biased distance in later contests.
const int kWinnerBiasLoss = 65536;
const int kBiasDistanceShift = 12;
const int kFreqDecayShift = 10;
const int kRadiusDecay = 30;
const int kInitialDecaySteps = 5;

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The running result of a contest: the nearest entry and the nearest by
// biased distance.
struct ContestBest {
  int distance, biased;
  int pos, biasedPos;
};

// Enters entry i at distance d: it may become the nearest or the biased
// nearest, and its frequency decays into its bias.  Returns its biased
// distance.
int enterContest(int i, int d, int* freq, int* bias, ContestBest& best) {
  if (d < best.distance) {
    best.distance = d;
    best.pos = i;
  }
  // bias is 0 or negative, so a frequent winner looks farther away: after two wins, d = 100
  // becomes 100 + 32 = 132.
  const int biased = d - (bias[i] >> kBiasDistanceShift);
  if (biased < best.biased) {
    best.biased = biased;
    best.biasedPos = i;
  }
  const int decay = freq[i] >> kFreqDecayShift;
  freq[i] -= decay;
  bias[i] += decay << kFreqDecayShift;
  return biased;
}

}  // namespace

// netsize is clamped to 1..kMaxNetSize, and an alpha picture is read as 4 bytes per pixel with the
// alpha byte last.
NeuQuant::NeuQuant(int w, int h, int netSize, int fixed, int alpha)
    : colourTable(nullptr),
      fixedPalette(fixed ? 1 : 0),
      netsize(std::min(std::max(netSize, 1), kMaxNetSize)),
      thepicture(nullptr),
      lengthcount(0),
      samplefac(1),
      alphadec(30),
      hasAlpha(alpha ? 1 : 0),
      bytesPerPixel(alpha ? 4 : 3),
      width(w),
      height(h) {
  memset(netChannel0, 0, sizeof netChannel0);
  memset(netChannel1, 0, sizeof netChannel1);
  memset(netChannel2, 0, sizeof netChannel2);
  memset(netOrigIndex, 0, sizeof netOrigIndex);
  memset(savedChannel0, 0, sizeof savedChannel0);
  memset(savedChannel1, 0, sizeof savedChannel1);
  memset(savedChannel2, 0, sizeof savedChannel2);
  memset(savedOrigIndex, 0, sizeof savedOrigIndex);
  memset(netindex, 0, sizeof netindex);
  memset(savedNetindex, 0, sizeof savedNetindex);
  memset(bias, 0, sizeof bias);
  memset(freq, 0, sizeof freq);
  memset(radpower, 0, sizeof radpower);
}

// Called by every network set-up, so each learning run starts with equal frequencies and no bias.
void NeuQuant::initLearningState() {
  for (int i = 0; i < netsize; ++i) {
    freq[i] = kFreqStart / netsize;
    bias[i] = 0;
  }
}

// Unlike initnet, this fills all kMaxNetSize entries with unscaled grey levels and leaves netsize
// as it is.
void NeuQuant::setnetdefault() {
  for (int i = 0; i < kMaxNetSize; ++i) {
    netChannel0[i] = netChannel1[i] = netChannel2[i] = int16_t(i);
    netOrigIndex[i] = int16_t(i);
  }
  initLearningState();
}

// A table whose count differs from netsize is ignored entirely. Values stay unscaled bytes, 3 per
// entry, so the result suits inxbuild and calc_index rather than learning.
void NeuQuant::setnet(const unsigned char* table, int count) {
  if (!table || count != netsize) return;
  colourTable = table;
  for (int i = 0; i < count; ++i) {
    netChannel0[i] = table[3 * i];
    netChannel1[i] = table[3 * i + 1];
    netChannel2[i] = table[3 * i + 2];
    netOrigIndex[i] = int16_t(i);
  }
  initLearningState();
}

void NeuQuant::copynetwork() {
  memcpy(savedChannel0, netChannel0, sizeof netChannel0);
  memcpy(savedChannel1, netChannel1, sizeof netChannel1);
  memcpy(savedChannel2, netChannel2, sizeof netChannel2);
  memcpy(savedOrigIndex, netOrigIndex, sizeof netOrigIndex);
}

// copynetworkglobal restores this index together with the network, so a fixed-palette sequence can
// resume from a search index built once.
void NeuQuant::copynetindex() { memcpy(savedNetindex, netindex, sizeof netindex); }

void NeuQuant::copynetworkglobal() {
  memcpy(netChannel0, savedChannel0, sizeof netChannel0);
  memcpy(netChannel1, savedChannel1, sizeof netChannel1);
  memcpy(netChannel2, savedChannel2, sizeof netChannel2);
  memcpy(netOrigIndex, savedOrigIndex, sizeof netOrigIndex);
  memcpy(netindex, savedNetindex, sizeof netindex);
}

void NeuQuant::swapEntries(int a, int b) {
  std::swap(netChannel0[a], netChannel0[b]);
  std::swap(netChannel1[a], netChannel1[b]);
  std::swap(netChannel2[a], netChannel2[b]);
  std::swap(netOrigIndex[a], netOrigIndex[b]);
}

// Selection sort on channel 1, then netindex[v] gets the middle position of the run of entries
// whose channel 1 equals v, and values between runs point at the start of the next run. Sorted
// values 10, 10, 40 give netindex[0..9] = 0, netindex[10] = (0 + 2) >> 1 = 1, netindex[11..39] = 2
// and netindex[40..255] = 2.
void NeuQuant::inxbuild() {
  int previousValue = 0;
  int runStart = 0;
  for (int i = 0; i < netsize; ++i) {
    int smallest = i;
    int smallValue = netChannel1[i];
    for (int j = i + 1; j < netsize; ++j) {
      if (netChannel1[j] < smallValue) {
        smallest = j;
        smallValue = netChannel1[j];
      }
    }
    if (smallest != i) swapEntries(i, smallest);
    smallValue = clampByte(smallValue);
    if (smallValue != previousValue) {
      netindex[previousValue] = (runStart + i) >> 1;
      for (int v = previousValue + 1; v < smallValue; ++v) netindex[v] = i;
      previousValue = smallValue;
      runStart = i;
    }
  }
  // Closes the last run and sends every higher channel-1 value to the last entry.
  netindex[previousValue] = (runStart + netsize - 1) >> 1;
  for (int v = previousValue + 1; v < 256; ++v) netindex[v] = netsize - 1;
}

// Assumes entries spread evenly over channel 1: 16 entries give a span of 16, so value v starts at
// entry v / 16; 100 entries give a span of 2, capped at entry 99.
void NeuQuant::inxbiulddefault() {
  if (netsize >= 256) {
    for (int v = 0; v < 256; ++v) netindex[v] = v;
    return;
  }
  const int span = 256 / netsize;
  for (int v = 0; v < 256; ++v) netindex[v] = std::min(v / span, netsize - 1);
}

void NeuQuant::initnet(const unsigned char* pixels, int byteCount, int sampleFactor) {
  thepicture = pixels;
  lengthcount = byteCount;
  samplefac = sampleFactor;
  for (int i = 0; i < netsize; ++i) {
    // Entry i starts at grey level i times 16, so a network smaller than 256 entries starts on the
    // dark end of the grey line.
    netChannel0[i] = netChannel1[i] = netChannel2[i] = int16_t(i << kNetBiasShift);
    netOrigIndex[i] = int16_t(i);
  }
  initLearningState();
}

void NeuQuant::initnetglobal(const unsigned char* pixels, int byteCount, int sampleFactor) {
  thepicture = pixels;
  lengthcount = byteCount;
  samplefac = sampleFactor;
  for (int i = 0; i < netsize; ++i) {
    // The current entries are bytes from the last unbiasnet or restored table, rescaled by 16 in
    // their sorted order, so netindex from the last inxbuild still fits them.
    netChannel0[i] = int16_t(clampByte(netChannel0[i]) << kNetBiasShift);
    netChannel1[i] = int16_t(clampByte(netChannel1[i]) << kNetBiasShift);
    netChannel2[i] = int16_t(clampByte(netChannel2[i]) << kNetBiasShift);
  }
  initLearningState();
}

void NeuQuant::setRadPower(int rad, int rate) {
  const int rad2 = rad * rad;
  // Only distances below both rad and 32 get a factor, the same reach as alterneigh. With rad 4
  // and d 2 the factor is rate * ((16 - 4) * 256 / 16) = rate * 192.
  for (int d = 0; d < rad && d < 32; ++d) radpower[d] = rate * (((rad2 - d * d) * 256) / rad2);
}

// Sampling step in bytes: a prime number of pixels that does not divide the
// byte count, so the samples spread over the whole picture.
int NeuQuant::learningStep() const {
  static const int kPrimes[3] = {499, 491, 487};
  int prime = 503;
  for (int p : kPrimes) {
    if (lengthcount % p != 0) {
      prime = p;
      break;
    }
  }
  int step = prime * bytesPerPixel;
  if (lengthcount > 0 && step >= lengthcount) step %= lengthcount;
  return step;
}

void NeuQuant::altersingle(int rate, int j, int c0, int c1, int c2) {
  // Moves each channel rate / 1024 of the way to the sample: 100 toward 200 at rate 512 becomes
  // 150; at the starting rate 1024 the entry lands on the sample.
  netChannel0[j] = int16_t(netChannel0[j] - (netChannel0[j] - c0) * rate / kInitRate);
  netChannel1[j] = int16_t(netChannel1[j] - (netChannel1[j] - c1) * rate / kInitRate);
  netChannel2[j] = int16_t(netChannel2[j] - (netChannel2[j] - c2) * rate / kInitRate);
}

void NeuQuant::alterneigh(int radius, int j, int c0, int c1, int c2) {
  auto move = [&](int k, int power) {
    // The product is taken in 64 bits because rate times 256 times a learned difference exceeds
    // the int range. At rate 1024, rad 4 and d 2 the neighbour moves 196608 / 262144, three
    // quarters of the way.
    netChannel0[k] = int16_t(netChannel0[k] - int64_t(netChannel0[k] - c0) * power / kRadPowerScale);
    netChannel1[k] = int16_t(netChannel1[k] - int64_t(netChannel1[k] - c1) * power / kRadPowerScale);
    netChannel2[k] = int16_t(netChannel2[k] - int64_t(netChannel2[k] - c2) * power / kRadPowerScale);
  };
  const int reach = std::min(radius, 32);
  for (int d = 1; d < reach; ++d) {
    if (j + d < netsize) move(j + d, radpower[d]);
    if (j - d >= 0) move(j - d, radpower[d]);
  }
}

int NeuQuant::contest(int c0, int c1, int c2) {
  ContestBest best = {INT_MAX, INT_MAX, 0, 0};
  for (int i = 0; i < netsize; ++i) {
    const int d = abs(netChannel0[i] - c0) + abs(netChannel1[i] - c1) + abs(netChannel2[i] - c2);
    // Every entry decays here, not just the winners.
    enterContest(i, d, freq, bias, best);
  }
  // The nearest entry is rewarded, yet the biased nearest is the one returned and moved, which
  // spreads wins over entries that rarely win.
  freq[best.pos] += kWinnerFreqGain;
  bias[best.pos] -= kWinnerBiasLoss;
  return best.biasedPos;
}

// The windowed contest examines entries alternately above and below the
// start entry; each examined entry uses and decays its own frequency and
// bias as in the full contest, entries outside the window keep theirs.
int NeuQuant::contestglobal(int c0, int c1, int c2, int window) {
  // c1 is at the learned scale, so >> 4 brings it back to a byte for the index.
  int start = netindex[clampByte(c1 >> kNetBiasShift)];
  start = std::min(std::max(start, 0), netsize - 1);
  const int upEnd = std::min(netsize, start + window + 1);
  const int downEnd = std::max(start - window, 0);
  ContestBest best = {INT_MAX, INT_MAX, start, start};

  // True when the biased distance is exactly 0: nothing can beat it.
  auto examine = [&](int i) {
    const int d0 = abs(netChannel0[i] - c0);
    // An entry whose channel 0 alone is already farther than the best is skipped without entering
    // the contest, so its frequency and bias stay unchanged.
    if (d0 > best.distance) return false;
    const int d = d0 + abs(netChannel1[i] - c1) + abs(netChannel2[i] - c2);
    return enterContest(i, d, freq, bias, best) == 0;
  };

  int up = start, down = start - 1;
  // Alternates up and down until both sides of the window are used or a biased distance of 0 ends
  // the search early.
  while (up < upEnd || down >= downEnd) {
    if (up < upEnd && examine(up++)) break;
    if (down >= downEnd && examine(down--)) break;
  }
  freq[best.pos] += kWinnerFreqGain;
  bias[best.pos] -= kWinnerBiasLoss;
  return best.biasedPos;
}

// The neighbourhood in whole entries for a radius kept in 1/64 entries, with
// the neighbours' step factors set for it; 0 when only the winner moves.
int NeuQuant::neighbourhood(int radius, int rate) {
  int rad = radius >> kRadBiasShift;
  // A radius of one entry or less moves only the winner.
  if (rad <= 1) rad = 0;
  if (rad) setRadPower(rad, rate);
  return rad;
}

// One step down the learning schedule: the rate falls by 1/alphadec and the
// radius by 1/30.
void NeuQuant::decaySchedule(int& rate, int& radius, int& rad) {
  rate -= rate / alphadec;
  radius -= radius / kRadiusDecay;
  rad = neighbourhood(radius, rate);
}

void NeuQuant::learn() {
  if (lengthcount <= 0 || !thepicture) return;
  // samplefac 1 gives 30, samplefac 30 gives 39: sparser sampling decays the rate more slowly per
  // step.
  alphadec = (samplefac - 1) / 3 + 30;
  // samples covers about a samplefac-th of the pixels counted at 3 bytes each, and cycle spreads
  // about 100 schedule steps over them: 30000 bytes at samplefac 10 give 1000 samples and a step
  // every 10.
  const int samples = lengthcount / (samplefac * 3);
  const int cycle = std::max(samples / 100, 1);
  int rate = kInitRate;
  int radius = (netsize >> 3) << kRadBiasShift;
  int rad = neighbourhood(radius, rate);
  const int step = learningStep();

  int p = 0;
  for (int i = 1; i <= samples; ++i) {
    const int c0 = thepicture[p] << kNetBiasShift;
    const int c1 = thepicture[p + 1] << kNetBiasShift;
    const int c2 = thepicture[p + 2] << kNetBiasShift;
    const int j = contest(c0, c1, c2);
    altersingle(rate, j, c0, c1, c2);
    if (rad) alterneigh(rad, j, c0, c1, c2);
    p += step;
    // step is below lengthcount, so one subtraction keeps p inside the picture.
    if (p >= lengthcount) p -= lengthcount;
    if (i % cycle == 0) decaySchedule(rate, radius, rad);
  }
}

void NeuQuant::learnglobal(int window) {
  if (lengthcount <= 0 || !thepicture) return;
  alphadec = (samplefac - 1) / 3 + 30;
  const int samples = lengthcount / (samplefac * bytesPerPixel);
  const int cycle = std::max(samples / 100, 1);
  int rate = kInitRate;
  int radius = (netsize >> 3) << kRadBiasShift;
  int rad = neighbourhood(radius, rate);
  // A sequence's frames start from a network that already fits: skip the
  // coarsest part of the schedule.
  for (int k = 0; k < kInitialDecaySteps; ++k) decaySchedule(rate, radius, rad);
  const int step = learningStep();

  int p = 0;
  for (int i = 1; i <= samples; ++i) {
    // Transparent pixels neither compete nor move entries, but still count toward the schedule.
    if (!hasAlpha || thepicture[p + 3] != 0) {
      const int c0 = thepicture[p] << kNetBiasShift;
      const int c1 = thepicture[p + 1] << kNetBiasShift;
      const int c2 = thepicture[p + 2] << kNetBiasShift;
      const int j = contestglobal(c0, c1, c2, window);
      altersingle(rate, j, c0, c1, c2);
      if (rad) alterneigh(rad, j, c0, c1, c2);
    }
    p += step;
    if (p >= lengthcount) p -= lengthcount;
    if (i % cycle == 0) decaySchedule(rate, radius, rad);
  }
}

void NeuQuant::unbiasnet() {
  auto unbias = [](int v) { return int16_t(v > kLearnedMax ? 255 : clampByte((v + 8) >> kNetBiasShift)); };
  for (int i = 0; i < netsize; ++i) {
    netChannel0[i] = unbias(netChannel0[i]);
    netChannel1[i] = unbias(netChannel1[i]);
    netChannel2[i] = unbias(netChannel2[i]);
    // Resets palette slots to positions, so writePalette and inxbuild must come after this.
    netOrigIndex[i] = int16_t(i);
  }
}

// Tiny palettes: every learned entry becomes the nearest colour of the
// saved network (the colour table), keeping that colour's original index.
void NeuQuant::snapToSavedNetwork() {
  for (int i = 0; i < netsize; ++i) {
    int best = 0, bestDistance = INT_MAX;
    for (int k = 0; k < netsize; ++k) {
      const int d = abs(savedChannel0[k] - netChannel0[i]) + abs(savedChannel1[k] - netChannel1[i]) +
                    abs(savedChannel2[k] - netChannel2[i]);
      if (d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    netChannel0[i] = savedChannel0[best];
    netChannel1[i] = savedChannel1[best];
    netChannel2[i] = savedChannel2[best];
    netOrigIndex[i] = savedOrigIndex[best];
  }
}

void NeuQuant::writePalette(unsigned char* palette, int n) const {
  for (int i = 0; i < n; ++i) {
    palette[3 * i] = static_cast<unsigned char>(clampByte(netChannel0[i]));
    palette[3 * i + 1] = static_cast<unsigned char>(clampByte(netChannel1[i]));
    palette[3 * i + 2] = static_cast<unsigned char>(clampByte(netChannel2[i]));
  }
}

int NeuQuant::inxsearch(int c0, int c1, int c2) {
  int up = std::min(std::max(netindex[clampByte(c1)], 0), netsize - 1);
  int down = up - 1;
  // 1000 exceeds the largest byte distance 3 * 255 = 765, so the first entry examined always
  // becomes the best.
  int bestDistance = 1000;
  int best = -1;
  while (up < netsize || down >= 0) {
    if (up < netsize) {
      const int d1 = abs(netChannel1[up] - c1);
      // Entries are sorted by channel 1, so once that channel alone is no closer than the best,
      // every further entry on this side is farther too, and the side is closed.
      if (d1 >= bestDistance) {
        up = netsize;
      } else {
        const int d = d1 + abs(netChannel0[up] - c0) + abs(netChannel2[up] - c2);
        if (d < bestDistance) {
          bestDistance = d;
          best = netOrigIndex[up];
        }
        ++up;
      }
    }
    if (down >= 0) {
      const int d1 = abs(netChannel1[down] - c1);
      if (d1 >= bestDistance) {
        down = -1;
      } else {
        const int d = d1 + abs(netChannel0[down] - c0) + abs(netChannel2[down] - c2);
        if (d < bestDistance) {
          bestDistance = d;
          best = netOrigIndex[down];
        }
        --down;
      }
    }
  }
  // netOrigIndex turns the sorted position back into the palette slot.
  return best < 0 ? 0 : best;
}

void NeuQuant::calc_index(unsigned char* index, const unsigned char* pixels) {
  const size_t count = size_t(width) * size_t(height);
  const unsigned char* px = pixels;
  for (size_t i = 0; i < count; ++i, px += bytesPerPixel) {
    if (hasAlpha && px[3] == 0)
      index[i] = static_cast<unsigned char>(netsize);
    else
      index[i] = static_cast<unsigned char>(inxsearch(px[0], px[1], px[2]));
  }
}

void NeuQuant::quantise(unsigned char* index, unsigned char* palette, const unsigned char* pixels, int count,
                        int quality) {
  // Learned palettes have 2 to kMaxNetSize colours; a fixed palette keeps the count given. With
  // alpha one slot is reserved for transparency: count 256 learns 255 colours and puts transparent
  // pixels at index 255.
  if (!fixedPalette) count = std::min(std::max(count, 2), kMaxNetSize);
  netsize = std::min(std::max(hasAlpha ? count - 1 : count, 1), kMaxNetSize);
  if (!fixedPalette) {
    // quality 90 or more gives samplefac 1, every pixel sampled; quality below 6 gives samplefac
    // 30.
    const int q = std::min(std::max(quality / 3, 1), 30);
    initnet(pixels, width * height * bytesPerPixel, 31 - q);
    learn();
    unbiasnet();
    if (hasAlpha && netsize < kMaxNetSize) {
      // Sets the transparent slot to black before writePalette so the palette's last colour is
      // defined.
      netChannel0[netsize] = netChannel1[netsize] = netChannel2[netsize] = 0;
      netOrigIndex[netsize] = int16_t(netsize);
    }
    writePalette(palette, count);
  }
  inxbuild();
  // On the fixed-palette path the block above did not run, so only this sets the transparent
  // entry; inxbuild sorts only entries below netsize and leaves it in place.
  if (hasAlpha && netsize < kMaxNetSize) {
    netChannel0[netsize] = netChannel1[netsize] = netChannel2[netsize] = 0;
    netOrigIndex[netsize] = int16_t(netsize);
  }
  calc_index(index, pixels);
}

void NeuQuant::quantiseglobal(unsigned char* index, unsigned char* palette, const unsigned char* pixels, int count,
                              int quality, int window) {
  netsize = std::min(std::max(hasAlpha ? count - 1 : count, 1), kMaxNetSize);
  const int q = quality / 3;
  // The same quality mapping as quantise: quality 90 gives samplefac 1, quality below 3 gives
  // samplefac 30.
  const int sampleFactor = q > 30 ? 1 : q < 1 ? 30 : 31 - q;
  const int n = std::min(std::max(count, 2), kMaxNetSize);

  // With a colour table every frame starts from it (and from the search
  // index built when it was set); otherwise from the previous frame.
  if (fixedPalette) copynetworkglobal();

  initnetglobal(pixels, width * height * bytesPerPixel, sampleFactor);
  learnglobal(window);
  unbiasnet();
  if (n <= 4) {
    // The learned entries now carry the table's colours and indices, so
    // the palette is the saved network in its original order.
    snapToSavedNetwork();
    for (int i = 0; i < n; ++i) {
      palette[3 * i] = static_cast<unsigned char>(clampByte(savedChannel0[i]));
      palette[3 * i + 1] = static_cast<unsigned char>(clampByte(savedChannel1[i]));
      palette[3 * i + 2] = static_cast<unsigned char>(clampByte(savedChannel2[i]));
    }
  } else {
    writePalette(palette, n);
  }
  inxbuild();
  calc_index(index, pixels);
}

void NeuQuant::writecolourmap(FILE* f) const {
  if (!f) return;
  // Writes three planar runs of netsize bytes, channel 2 first, not interleaved triples.
  for (int i = 0; i < netsize; ++i) fputc(clampByte(netChannel2[i]), f);
  for (int i = 0; i < netsize; ++i) fputc(clampByte(netChannel1[i]), f);
  for (int i = 0; i < netsize; ++i) fputc(clampByte(netChannel0[i]), f);
}
