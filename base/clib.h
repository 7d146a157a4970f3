// Library links: a node of a piece that stands for a node of a library. Each world keeps the array of
// its links (16-byte records, a header element first) and the names of the links.
#pragma once
#include <cstdint>

#include "base/node.h"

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

uint32_t NodeLibraryLinkIndex(NodeId id);
NodeId LibraryLinkTarget(uint16_t world, uint32_t link);
NodeId ResolveLibraryRef(NodeId id);
NodeId LibraryRefOrZero(NodeId id);
uint32_t ResolveLibraryRefTarget(NodeId id);
NodeId ResolveLibraryRefForCode(NodeId id, uint16_t tag);
