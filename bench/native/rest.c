// The program a launcher starts. "rest exit" returns at once (for the wall
// time of the whole command); "rest wait" writes "ready" and then waits for
// one byte or end of file on stdin, so that the process tree can be measured
// while it runs.
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "wait") != 0) return 0;
  static const char ready[] = "ready\n";
  if (write(1, ready, sizeof ready - 1) < 0) return 1;
  char byte;
  while (read(0, &byte, 1) < 0) {
  }
  return 0;
}
