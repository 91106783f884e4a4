/*
 * Keeps the global option record and a table that ties each command-line name to a field of it,
 * whether it is required and how its value is read. set_default_cmd clears the record and the list
 * of typed values, parse_cmd_enc fills fields from name/value pairs, verfy_cmd looks for required
 * options left empty, and check_cmd_values checks ranges. main calls them in that order. A refused
 * number is shown as it was typed, found through typedValue, because saturation may have changed
 * the stored value.
 */
#include "options.h"

#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

zolvexcmd_t zolvexcmd;

// The entry with a null name ends the table; every loop over it stops there.
CmdOption g_cmd_opts[] = {
    {"-i", zolvexcmd.input, CMD_REQUIRED, CMD_TYPE_STRING},
    {"-o", zolvexcmd.output, CMD_REQUIRED, CMD_TYPE_STRING},
    {"-qp0", &zolvexcmd.qp[0], CMD_OPTIONAL, CMD_TYPE_INT},
    {"-qp1", &zolvexcmd.qp[1], CMD_OPTIONAL, CMD_TYPE_INT},
    {"-qp2", &zolvexcmd.qp[2], CMD_OPTIONAL, CMD_TYPE_INT},
    {"-layers", &zolvexcmd.layers, CMD_OPTIONAL, CMD_TYPE_INT},
    {"-level", &zolvexcmd.level, CMD_OPTIONAL, CMD_TYPE_INT},
    {"-scale", &zolvexcmd.scale, CMD_OPTIONAL, CMD_TYPE_FLOAT},
    {nullptr, nullptr, 0, 0},
};

namespace {

// Each number option's value as it was typed, by its entry in g_cmd_opts,
// so that a refused value is shown as given: strtol saturates, and the
// record holds 32 bits.  Null while the option keeps its default.
const char* g_typed[sizeof g_cmd_opts / sizeof g_cmd_opts[0]];

// The typed text of the option whose value lives at value.
const char* typedValue(const void* value) {
  // Finds the option by the address of its field, so a check passes the same pointer the table
  // holds, for example &zolvexcmd.qp[1] for -qp1.
  for (const CmdOption* opt = g_cmd_opts; opt->name; ++opt)
    if (opt->value == value && g_typed[opt - g_cmd_opts]) return g_typed[opt - g_cmd_opts];
  return "";
}

}  // namespace

void set_default_cmd() {
  // The typed values are cleared as well, so no text from an earlier parse is shown for an option
  // that keeps its default.
  for (const char*& typed : g_typed) typed = nullptr;
  memset(&zolvexcmd, 0, sizeof zolvexcmd);
  zolvexcmd.layers = 1;
  zolvexcmd.scale = 1.0f;
}

void cmd_help() {
  puts("-i\t\t input file path (jpeg or png)   \n"
       "-o\t\t\t output file path (zolvex)\n"
       "-layers\t\t\tlayers number   (1 to 3),default 1  \n"
       "-qp0, -qp1 ...\t\tzolvex qp for each layer(0 to layers-1)     \n"
       "-level\t\tcomplex level [0 to 2]\t\n"
       "-scale\t\tscale factor  [0 to 1.0],default 1.0f ");
}

void parse_cmd_enc(int argc, char** argv) {
  if (argc < 3) {
    cmd_help();
    exit(1);
  }
  // Arguments come in name/value pairs from index 1: "-i a.jpg -layers 2" reads names at i = 1 and
  // i = 3.
  for (int i = 1; i < argc; i += 2) {
    const CmdOption* opt = g_cmd_opts;
    while (opt->name && strcmp(opt->name, argv[i]) != 0) ++opt;
    if (!opt->name) {
      printf("error param input %s\n", argv[i]);
      exit(1);
    }
    // A name in the last position has no value after it.
    if (i + 1 >= argc) {
      puts("miss param value");
      exit(1);
    }
    const char* value = argv[i + 1];
    // Keeps a pointer into argv, which lasts for the whole run.
    g_typed[opt - g_cmd_opts] = value;
    char* end = nullptr;
    switch (opt->type) {
      case CMD_TYPE_INT: {
        // Saturate instead of wrapping, so that 4294967323 cannot pass the
        // range checks as 27.
        const long v = strtol(value, &end, 0);
        // The whole value must be the number: "abc" is not 0, "2x" not 2.
        if (end == value || *end != '\0') {
          printf("invalid %s %s: not a whole number\n", opt->name, value);
          exit(1);
        }
        *static_cast<int32_t*>(opt->value) =
            int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
        break;
      }
      case CMD_TYPE_FLOAT: {
        const double v = strtod(value, &end);
        if (end == value || *end != '\0') {
          printf("invalid %s %s: not a number\n", opt->name, value);
          exit(1);
        }
        *static_cast<float*>(opt->value) = float(v);
        break;
      }
      case CMD_TYPE_STRING:
        // The record needs room for the terminating byte, so a path of 200 characters is refused
        // and one of 199 fits.
        if (strlen(value) >= size_t(kCmdPathSize)) {
          printf("path too long for %s (at most %d characters)\n", opt->name, kCmdPathSize - 1);
          exit(1);
        }
        strcpy(static_cast<char*>(opt->value), value);
        break;
      default:
        printf("Error option type %d \n", opt->type);
        exit(1);
    }
  }
}

int verfy_cmd() {
  int missing = 0;
  for (const CmdOption* opt = g_cmd_opts; opt->name; ++opt) {
    if (opt->requirement != CMD_REQUIRED) continue;
    // A required number option counts as missing while it is still 0, its cleared value.
    const bool empty = opt->type == CMD_TYPE_STRING ? static_cast<const char*>(opt->value)[0] == '\0'
                                                    : *static_cast<const int32_t*>(opt->value) == 0;
    if (empty) {
      printf("miss param %s\n", opt->name);
      missing = 1;
    }
  }
  return missing;
}

int check_cmd_values() {
  int ok = 1;
  if (zolvexcmd.layers < 1 || zolvexcmd.layers > 3) {
    printf("invalid -layers %s: must be 1 to 3\n", typedValue(&zolvexcmd.layers));
    ok = 0;
  }
  for (int i = 0; i < 3; ++i)
    if (zolvexcmd.qp[i] < 0 || zolvexcmd.qp[i] > 51) {
      printf("invalid -qp%d %s: must be 0 to 51\n", i, typedValue(&zolvexcmd.qp[i]));
      ok = 0;
    }
  if (zolvexcmd.level < 0) {
    printf("invalid -level %s: must not be negative\n", typedValue(&zolvexcmd.level));
    ok = 0;
  }
  // Written as a negation so that NaN is refused: "-scale nan" parses, but both comparisons are
  // false for it.
  if (!(zolvexcmd.scale >= 0.0f && zolvexcmd.scale <= 1.0f)) {
    printf("invalid -scale %s: must be 0 to 1.0\n", typedValue(&zolvexcmd.scale));
    ok = 0;
  }
  return ok;
}
