// Results of converting one file, shared by the reading, writing and
// conversion steps.
#ifndef ZOLVEX_ENCODE_RESULT_H
#define ZOLVEX_ENCODE_RESULT_H

enum : int {
  ENCODE_OK = 0,
  ENCODE_BAD_INPUT = 2,     // no path; input missing, unreadable, not a regular file, too large, or too
                            // small although it begins with an image's signature
  ENCODE_UNSUPPORTED = 3,   // not an image: no PNG, JPEG or GIF signature (too small ones included)
  ENCODE_WRITE_FAILED = 4,  // the output file could not be written (nothing left behind)
  ENCODE_FAILED = 5,        // decoding or encoding failed, or memory ran out
};

#endif
