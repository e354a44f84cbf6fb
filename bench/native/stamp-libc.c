// The stamp program (see stamp.c) with the C library's ordinary start-up, to
// show what that start-up adds before main().
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
  if (argc < 2) {
    printf("%lld\n", ns);
    return 0;
  }
  printf("%lld\n", ns - strtoll(argv[1], NULL, 10));
  return 0;
}
