// The program-wide list of open libraries: one entry per library file that an open piece links to,
// with the count of links resolved against it. The world of an open library is its index + 1.
#pragma once
#include <cstdint>
#include <string>

struct FileSpec;

constexpr uint16_t kLibEntryInUse = 1;
constexpr uint16_t kLibEntryLinked = 1u << 5;
constexpr uint16_t kLibEntrySelf = 1u << 8;
constexpr uint16_t kLibEntryHeader = 0x8000;
constexpr uint8_t kLibEntryInternal = 1;   // second byte
constexpr uint8_t kLibEntryAsked = 1u << 5;

struct OpenLibrary {
  uint16_t flags = 0;
  uint8_t flags2 = 0;
  uint16_t link_count = 0;
  uint16_t world = 0;
  uint32_t kept[3] = {};  // carried over from the stored record
  FileSpec* spec = nullptr;
};

void OpenLibraryListInit();
void OpenLibraryListFree();
// A new entry (lowest free index), 0 when out of memory.
uint16_t OpenLibraryAlloc();
void OpenLibraryRelease(uint16_t index);
// The entry in use at index, else null.
OpenLibrary* OpenLibraryAt(uint16_t index);
uint16_t OpenLibraryCount();  // entries ever allocated
int LibraryEntrySpec(uint16_t index, FileSpec** out);
int LibraryEntryName(uint16_t index, char* buffer, int size);
