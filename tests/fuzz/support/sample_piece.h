// The piece the world target opens: built once by the test support's PieceBuilder (titles and their
// hash, link names, library links to two stored libraries, chunk lists, a calculation) and kept as its
// records, so that each run lays them into a memory record file with a header of the fuzzer's own.
#pragma once
#include <cstdint>
#include <vector>

namespace fuzzsupport {

struct Record {
  uint16_t number;
  uint16_t type;
  std::vector<uint8_t> bytes;
};

// Lets the file layer change the disk (as a trusting channel does), for targets that write files of
// their own in a private installation.
void TrustTheDisk();

// The piece's records, record 1 (the header) among them; empty when the piece could not be built.
const std::vector<Record>& SamplePiece();

// The sample piece laid into a record file held in memory in the slot and opened as the running piece's
// world, with the expression language and the engine's services up; aborts when it cannot.
void OpenSamplePieceRunning(uint16_t slot);

}  // namespace fuzzsupport
