// A small JPEG marker walker of the converter's own: reads the first
// quantisation tables (for the quality estimate) and the Exif APP1 segment,
// never looking outside the bytes it is given.
#ifndef ZOLVEX_JPEG_HEADER_PARSER_H
#define ZOLVEX_JPEG_HEADER_PARSER_H

#include <stdint.h>

struct jdec_private {
  const unsigned char* pStreamBegin;  // just after the SOI marker
  const unsigned char* pStreamEnd;    // end of the data
  uint32_t uStreamLength;             // data length minus 2
  uint32_t uQuantTables[3][64];       // tables 0, 1, 2 in natural order
  unsigned char* pExifBuffer;         // caller's buffer for the Exif block
  int32_t iExifLength;                // bytes copied there
};

// Zeroed record (calloc), or null when out of memory; release with free().
jdec_private* jpeg_parser_init();
// Reads the tables of the first DQT segment: 0, or -1 for bad data.
int jpeg_parser_parse_quant_table(jdec_private* priv, const unsigned char* data, unsigned length);
// Quality 0..100 estimated from table 0 against the reference luminance
// table; 0 when the tables cannot be read.
float jpeg_parser_get_quality_factor(const unsigned char* data, unsigned length);
// Copies the last Exif APP1 segment before the first SOS (length field
// included, marker excluded) into priv->pExifBuffer: 0, or -1 for bad data.
int jpeg_parser_parse_exif(jdec_private* priv, const unsigned char* data, unsigned length);
// Exif block length copied to out, or 0 when there is none.
int jpeg_parser_get_exif(const unsigned char* data, unsigned length, unsigned char* out);

#endif
