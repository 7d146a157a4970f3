// A stand-in runtime program for the plug-in's launch: appends its arguments, one line per start, to the
// file $Q7_PROBE_LOG names ("argv[1] argv[2] ..."), then ends.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* path = std::getenv("Q7_PROBE_LOG");
  if (!path) return 1;
  FILE* f = std::fopen(path, "a");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  return 0;
}
