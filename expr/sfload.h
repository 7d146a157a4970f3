// The preload functions: Preload and NetPreload bring an icon's content (records, pictures, media,
// extension-module assets) in ahead of use within a byte budget; Unload lets it go again. Preload and
// Unload are sfload, NetPreload sfnetld; both walks share the budget and the group-block check here.
#pragma once
#include <cstdint>

#include "base/node.h"

void InstallLoadFunctions();

// Flags of a walk: the mode argument (Preload's picture flags 3 and media preparation), and the walk
// into the ordinary children of Interactions, Decisions and Frameworks.
constexpr uint32_t kPreloadMode = 0x1;
constexpr uint32_t kPreloadChildren = 0x1000;
// Memory kept back from every budget.
constexpr int64_t kPreloadReserve = 65536;

struct PreloadWalk {
  int64_t budget = 0;  // bytes still allowed
  int32_t count = 0;   // icons handled
};

// Before anything else of a node: its structure and property group blocks, when not loaded yet, are
// charged to the budget and loaded. False when one does not fit.
bool ChargeGroupBlocks(PreloadWalk* walk, NodeId id);
// Runs visit on each child of a list in order; false at the first that fails.
bool WalkChildList(PreloadWalk* walk, NodeId parent, int list, uint32_t flags,
                   bool (*visit)(PreloadWalk*, NodeId, uint32_t));
// The node a Movie or Sound stands for: its library target when linked, 0 for a broken link.
NodeId ResolvedMediaNode(NodeId id);
// A Movie that shows a hosted movie (property 33).
bool HasHostedMovie(NodeId id);

void InstallNetPreloadFunction();
