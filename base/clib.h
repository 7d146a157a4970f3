// Library links: a node of a piece that stands for a node of a library. Each world keeps the array of
// its links (16-byte records, a header element first) and the names of the links.
#pragma once
#include <cstdint>

#include "base/node.h"

struct FileSpec;

constexpr uint32_t kLibraryLinkSize = 16;
constexpr uint8_t kLinkInUse = 1;
constexpr uint8_t kLinkResolved = 2;

int LibraryLinksInit();
void LibraryLinksShutdown();
// Part of opening and closing a world.
int AttachLibraryLinks(uint16_t world);
void DetachLibraryLinks(uint16_t world);
// Number of links of the world (0 without a link table).
uint32_t LibraryLinkCount(uint16_t world);
// The 16 bytes of link i (1 and up) of a world; null when there is none.
uint8_t* LibraryLinkRecord(uint16_t world, uint32_t link);

// The link's name from the world's link-name strings (empty without them).
int LibraryLinkName(uint16_t world, uint32_t link, char* buffer, int size);

// Merging a world's stored library list into the open libraries (part of attaching its links).
int MergeStoredLibraryList(uint16_t world);
// Opens an entry's library file as world index + 1: 0, an error, or -n when the world's links moved
// to entry n, already open for the same file.
int OpenLibraryEntry(uint16_t index, uint16_t from_world);
// Opens the libraries of a world being opened and resolves its links: 1 when the last missing library
// was cancelled or could not be asked for.
int ResolveLibraryLinksForWorld(uint16_t world, int options, int ask);
// 1 writable, 0 read-only for the first open library on that file; 2 when none holds it.
int LibraryFileInUse(FileSpec* spec);
// Asks for a missing library until it opens (0) or the user cancels (1).
int FindLibraryDialog(uint16_t world, uint16_t index);
// The Open dialog titled "Find Library" naming the library; 1 with a path chosen.
int AskForLibraryFile(const char* library_name, char* path, int size);
// Copies the world's record file to a new file: 0 or the error.
int SaveWorldFileAs(uint16_t world, FileSpec* spec, int switch_to_copy, int skip_copy);

uint32_t NodeLibraryLinkIndex(NodeId id);
NodeId LibraryLinkTarget(uint16_t world, uint32_t link);
NodeId ResolveLibraryRef(NodeId id);
NodeId LibraryRefOrZero(NodeId id);
uint32_t ResolveLibraryRefTarget(NodeId id);
NodeId ResolveLibraryRefForCode(NodeId id, uint16_t tag);
