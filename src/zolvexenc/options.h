// The command line: the option record, its table, parsing and checks.
#ifndef ZOLVEX_OPTIONS_H
#define ZOLVEX_OPTIONS_H

#include <stdint.h>

constexpr int kCmdPathSize = 200;  // a path of at most 199 characters

struct zolvexcmd_t {
  char input[kCmdPathSize];
  char output[kCmdPathSize];
  int32_t layers;
  int32_t qp[3];  // per layer; 0 lets the driver choose
  int32_t level;
  float scale;
};

enum CmdRequirement : int32_t { CMD_REQUIRED = 1, CMD_OPTIONAL = 2 };
enum CmdValueType : int32_t { CMD_TYPE_INT = 0, CMD_TYPE_FLOAT = 1, CMD_TYPE_STRING = 2 };

struct CmdOption {
  const char* name;
  void* value;  // inside zolvexcmd
  int32_t requirement;
  int32_t type;
};

extern zolvexcmd_t zolvexcmd;
extern CmdOption g_cmd_opts[];

// Clears the record; one layer, scale 1.0.
void set_default_cmd();
// Reads name/value pairs into the record.  Too few arguments, an unknown
// name, a name without value, a number option whose value is not wholly a
// number (an integer for the integer options) or a path too long for the
// record print a message (and, for too few arguments, the help text) and
// exit with 1.
void parse_cmd_enc(int argc, char** argv);
// 1 when a required option is missing (each printed as "miss param %s"), else 0.
int verfy_cmd();
// 1 when layers, QPs, level and scale lie in their ranges; otherwise prints
// why not, with each refused value as it was typed, and returns 0.
int check_cmd_values();
void cmd_help();

#endif
