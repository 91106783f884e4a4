// zolvexenc: converts JPEG, PNG and GIF files, or directory trees of them,
// into Zolvex files.  Exit status 0 when every conversion succeeded, 1 for
// command-line errors and when any conversion failed.
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>

#include "convertDriver.h"
#include "options.h"
#include "outputFile.h"
#include "toolClock.h"

int main(int argc, char** argv) {
  // Keep freed memory mapped: picture-sized buffers come from the heap and
  // are reused picture after picture and file after file of a tree, instead
  // of being mapped afresh and faulted in page by page each time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // Each file name of a tree shows as its conversion starts, in order with
  // the reports on standard error, also when standard output is a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  set_default_cmd();
  parse_cmd_enc(argc, argv);
  // A container written to standard output's own file (-o /dev/stdout into
  // a pipe or a file) must be the only thing there: for such a run the lines
  // the program prints on standard output go to standard error.  glibc lets
  // the stream variable be set.
  if (zolvexcmd.output[0] != '\0' && is_standard_output(zolvexcmd.output)) stdout = stderr;
  if (verfy_cmd()) {
    cmd_help();
    return 1;
  }
  if (!check_cmd_values()) return 1;

  struct stat st;
  if (lstat(zolvexcmd.input, &st) != 0) {
    printf("lstat    error    for    %s\r\n", zolvexcmd.input);
    return 1;
  }
  // A link to a directory names a tree too (inside the tree links to
  // directories are not followed).
  struct stat target;
  const bool tree = S_ISDIR(st.st_mode) ||
                    (S_ISLNK(st.st_mode) && stat(zolvexcmd.input, &target) == 0 && S_ISDIR(target.st_mode));
  // An interrupted run leaves no temporary output file behind.
  install_output_cleanup();
  int failures = 0;
  if (tree) {
    failures = DoZolvexEncodeDir(zolvexcmd.input, zolvexcmd.output, zolvexcmd.layers, zolvexcmd.qp,
                                 zolvexcmd.level, zolvexcmd.scale);
  } else {
    failures = EncodeZolvex(zolvexcmd.input, zolvexcmd.output, zolvexcmd.layers, zolvexcmd.level, zolvexcmd.qp,
                            zolvexcmd.scale) != ENCODE_OK;
  }
  printf("total time = %d ms\n", int((total_time + 500) / 1000));
  return failures ? 1 : 0;
}
