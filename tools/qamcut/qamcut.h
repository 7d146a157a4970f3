// The segment cutter: cuts a file into consecutive byte ranges (".qas" segment files) and writes the map
// file (".qam", VER 0 8) that names them, as a piece is published for the web. Options mark segments
// PRELOAD and write short copies of chosen segments (a server copy shorter than its SEG length).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qamcut {

struct Options {
  std::string name = "piece";     // the map is <name>.qam, the segments <name>_001.qas, ...
  int64_t segment_size = 65536;   // bytes per segment (the last one takes the rest)
  int32_t count = 0;              // when above 0: this many segments of equal size instead
  std::set<int32_t> preload;      // segment numbers (from 1) marked PRELOAD
  std::map<int32_t, int64_t> short_copies;  // segment number -> bytes actually written
  std::string get_base;           // a GET line before the segments when not empty
  std::vector<std::string> extra_lines;     // written after the segments (OPT, BIN, LIB lines)
};

struct Segment {
  std::string file;  // file name in the output folder
  int64_t offset = 0, length = 0;
  int64_t written = 0;  // bytes in the file (less than length for a short copy)
};

struct Cut {
  std::string map_text;
  std::vector<Segment> segments;
};

// The segments and the map text for a piece of size bytes; false with a message for bad options.
bool Plan(int64_t size, const Options& options, Cut* cut, std::string* error);
// Writes <folder>/<name>.qam and the segment files for the bytes.
bool CutBytes(const std::vector<uint8_t>& bytes, const std::string& folder, const Options& options, Cut* cut,
              std::string* error);
bool CutFile(const std::string& input, const std::string& folder, const Options& options, Cut* cut,
             std::string* error);
// Reads the command line's options (after the input and output arguments); false with a message.
bool ParseArgs(const std::vector<std::string>& args, Options* options, std::string* error);

}  // namespace qamcut
