#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("runq7w32: early start-up only; no piece can be played yet\n");
  return 0;
}
