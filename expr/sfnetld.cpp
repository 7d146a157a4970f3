// NetPreload: a piece played from the network brings the records its icons need across the channel
// ahead of use. The walk has Preload's shape; pictures ask the display for their bitmaps' and media's
// records, media icons preload their content chunks.
#include "base/chunk.h"
#include "base/mem32_w.h"
#include "base/record.h"
#include "base/rmhnd.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sficon.h"
#include "expr/sfload.h"

namespace {

bool NetPreloadMedia(PreloadWalk* w, NodeId id) {
  const NodeId node = ResolvedMediaNode(id);
  // No media node, or a movie already hosted, leaves nothing to fetch and counts as success.
  if (!node || HasHostedMovie(node)) return true;
  // NetPreloadNode has already charged id, so only a different node that it resolves to is charged
  // here.
  if (node != id && !ChargeGroupBlocks(w, node)) return false;
  const MemHandle list = NodeGetChunkList(node);
  bool ok = true;
  // Chunks are numbered from 1. The first failure ends the loop, but the list is still freed
  // below.
  for (uint32_t i = 1, n = list ? NodeChunkCount(list) : 0; ok && i <= n; ++i) ok = NodeChunkPreload(list, i) != 0;
  if (list) NodeFreeChunkList(list);
  return ok;
}

bool NetPreloadNode(PreloadWalk* w, NodeId id, uint32_t flags) {
  if (Engine().SoundIdleUpdate) Engine().SoundIdleUpdate();
  // The charge comes before any loading, and false stops the whole walk.
  if (!ChargeGroupBlocks(w, id)) return false;
  const bool children = (flags & kPreloadChildren) != 0;
  switch (NodeGetType(id)) {
    case kNodeDisplay:
      if (Display().PreloadPictureMedia(id) != 0) return false;
      ++w->count;
      return true;
    case kNodeInteraction:
      if (Display().PreloadPictureMedia(id) != 0) return false;
      ++w->count;
      return !children || WalkChildList(w, id, 2, flags, NetPreloadNode);
    case kNodeDecision:
      ++w->count;
      return !children || WalkChildList(w, id, 2, flags, NetPreloadNode);
    case kNodeMap:
    case kNodeLorekin:
      ++w->count;
      // A map always walks its children and passes the children flag down, so a decision inside it
      // is walked too, while one named directly (flags 0) is not.
      return WalkChildList(w, id, 2, flags | kPreloadChildren, NetPreloadNode);
    case kNodeMovie:
    case kNodeSound:
      if (!NetPreloadMedia(w, id)) return false;
      ++w->count;
      return true;
    case kNodeFramework: {
      ++w->count;
      const uint32_t panes = flags | kPreloadChildren;
      // Lists 3 and 4 are always walked, list 2 only when children were asked for.
      return WalkChildList(w, id, 3, panes, NetPreloadNode) && WalkChildList(w, id, 4, panes, NetPreloadNode) &&
             (!children || WalkChildList(w, id, 2, flags, NetPreloadNode));
    }
    default:
      ++w->count;
      return true;
  }
}

int32_t NetPreloadHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  if (!id) return 0;
  PreloadWalk w;
  w.budget = static_cast<int64_t>(MemoryBudget) - RecordCacheBytes() - Display().BitmapCacheBytes + LruCount() -
             kPreloadReserve;
  const bool ok = NetPreloadNode(&w, id, 0);
  // The sign tells whether the walk finished: stopping after five counted icons gives -5.
  return ok ? w.count : -w.count;
}

}  // namespace

void InstallNetPreloadFunction() { SetSysFuncHandler(31195, NetPreloadHandler); }
