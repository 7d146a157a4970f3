/*
 * Loads an icon's records, pictures, media chunks and sprite assets within a byte budget, and lets
 * them go again. PreloadHandler works out the budget and starts PreloadNode, which charges the
 * node's group blocks, dispatches on its type and recurses through WalkChildList with itself as
 * the visitor. One PreloadWalk carries the remaining bytes and the icon count through the whole
 * recursion, and the first false ends it. Unloading is a separate recursion, UnloadNode with
 * UnloadChildren, that has no budget.
 */
#include "expr/sfload.h"

#include "base/chunk.h"
#include "base/clib.h"
#include "base/mem32_w.h"
#include "base/ndworld.h"
#include "base/record.h"
#include "base/rmhnd.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sficon.h"
#include "modules/services.h"

namespace {

constexpr uint16_t kPropHostedMovie = 33;
constexpr uint16_t kPropMediaData = 54;

// Checks and charges in one step; a refused size leaves the budget as it was. With 100 bytes left,
// 60 fits and leaves 40, then 50 is refused and 40 remain.
bool Fits(PreloadWalk* w, int64_t size) {
  if (size > w->budget) return false;
  w->budget -= size;
  return true;
}

// A group record of the node's group: charged and loaded when not loaded yet.
bool ChargeGroupRecord(PreloadWalk* w, NodeId id, uint32_t headerWord, bool structure) {
  const uint16_t number = WorldHeaderWord(NodeWorld(id), headerWord);
  // A zero header word means there is no record to bring in, which counts as success and must not
  // stop the walk.
  if (!number) return true;
  const RecordId record = WorldRecordId(NodeWorld(id), number);
  if (LoadedRecordHandle(record)) return true;
  if (!Fits(w, RecordSize(record, 1))) return false;
  if (structure)
    NodeRecordLoad(id);
  else
    NodeGroupLoad(id);
  return true;
}

// The picture record of a Display, Interaction or Sprite (through its library link): 0 when none.
RecordId PictureRecord(NodeId id) { return ResolveLibraryRefTarget(id); }

// The picture runs without a window, charging each record it loads to the budget.
bool PreloadPicture(PreloadWalk* w, NodeId id, uint32_t flags) {
  const RecordId record = PictureRecord(id);
  if (!record) return true;
  if (!LoadedRecordHandle(record) && !Fits(w, RecordSize(record, 1))) return false;
  const MemHandle picture = GetRecord(record);
  if (!picture) return false;
  // DrawRequest counts in 32 bits, so a larger figure is capped rather than truncated: 0x100000010
  // would otherwise turn into 16.
  uint32_t budget = w->budget > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(w->budget);
  const uint32_t before = budget;
  DrawRequest request;
  request.picture = picture;
  request.flags = (flags & kPreloadMode) ? kDrawCharge | kDrawKeepCached : kDrawCharge;
  request.budget = &budget;
  request.icon = id;
  const int32_t result = Display().DrawPictureAtOrigin(&request);
  ReleaseRecord(record, 0);
  // Only what the draw took is charged, even when it failed: 1000 before and 700 after costs 300.
  // A figure that ends higher than it began costs nothing.
  w->budget -= static_cast<int64_t>(before - (budget <= before ? budget : before));
  return result == 0;
}

// A media object made for the node, given its media data, and then prepared or unloaded.
int32_t WithMediaObject(NodeId node, bool prepare, int32_t flag) {
  ModulesServices& m = Modules();
  MediaObject* media = m.MediaObjectCreate ? m.MediaObjectCreate() : nullptr;
  // Without the media subsystem there is nothing to prepare.
  if (!media) return 0;
  int32_t result = m.MediaObjectInit ? m.MediaObjectInit(media, node) : 0;
  if (result == 0) {
    uint32_t length = 0;
    // The data stays locked just for the MediaObjectSetData call, and the unlock is skipped when
    // the lock gave no data.
    uint8_t* data = NodeLock(node, kPropMediaData, &length);
    if (m.MediaObjectSetData) result = m.MediaObjectSetData(media, data, static_cast<int32_t>(length));
    if (data) NodeUnlock(node, kPropMediaData, 0);
  }
  if (result == 0) {
    if (prepare && m.MediaObjectPrepare) result = m.MediaObjectPrepare(media, flag);
    if (!prepare && m.MediaObjectUnload) m.MediaObjectUnload(media);
  }
  // Reached after a failed init or data step too, so an object once created is released on each
  // path.
  if (m.MediaObjectRelease) m.MediaObjectRelease(media);
  return result;
}

bool PreloadMedia(PreloadWalk* w, NodeId id, uint32_t flags) {
  const NodeId node = ResolvedMediaNode(id);
  if (!node) return true;
  if (HasHostedMovie(node)) return Modules().OpenHostedMovie(node) == 1;
  // PreloadNode has charged the group blocks of id only; a linked target can lie in another group,
  // so its own blocks are charged here.
  if (node != id && !ChargeGroupBlocks(w, node)) return false;
  const MemHandle list = NodeGetChunkList(node);
  bool ok = true;
  // Chunks are numbered from 1. Each is charged before it is fetched and released right after, so
  // the loop holds no chunk while it goes on to the next.
  for (uint32_t i = 1, n = list ? NodeChunkCount(list) : 0; ok && i <= n; ++i) {
    ok = Fits(w, NodeChunkSize(list, i));
    if (ok) {
      ok = NodeGetChunk(list, i) != 0;
      NodeReleaseChunk(list, i);
    }
  }
  if (list) NodeFreeChunkList(list);
  return ok && WithMediaObject(node, true, static_cast<int32_t>(flags & kPreloadMode)) == 0;
}

bool PreloadSprite(PreloadWalk* w, NodeId id) {
  ModulesServices& m = Modules();
  Asset* asset = nullptr;
  const ModuleResult got = m.GetIconAsset(id, 0, &asset);
  // Only running out of memory stops the walk. A sprite whose asset cannot be had for another
  // reason passes as handled, and so does one whose load fails below.
  if (got != kModuleOk || !asset) return got != kModuleOutOfMemory;
  if (m.AssetIsLoaded(asset)) return true;
  const RecordId record = NodeGetContentsRecord(id);
  if (record && !Fits(w, RecordSize(record, 1))) return false;
  return m.AssetEnsureLoaded(asset) != kModuleOutOfMemory;
}

// An icon is counted once its own content is in and before its children are visited, so a failing
// child does not take back its parent. A Map with three Displays of which the last does not fit
// ends with a count of 3.
bool PreloadNode(PreloadWalk* w, NodeId id, uint32_t flags) {
  if (Engine().SoundIdleUpdate) Engine().SoundIdleUpdate();
  if (!ChargeGroupBlocks(w, id)) return false;
  const bool children = (flags & kPreloadChildren) != 0;
  switch (NodeGetType(id)) {
    case kNodeDisplay:
      if (!PreloadPicture(w, id, flags)) return false;
      ++w->count;
      return true;
    case kNodeInteraction:
      if (!PreloadPicture(w, id, flags)) return false;
      ++w->count;
      return !children || WalkChildList(w, id, 2, flags, PreloadNode);
    case kNodeDecision:
      ++w->count;
      return !children || WalkChildList(w, id, 2, flags, PreloadNode);
    case kNodeMap:
    case kNodeLorekin:
      ++w->count;
      // Below a Map the children flag is forced on, so nested Interactions and Decisions are
      // walked in full. Preload called directly on one of those handles the icon alone.
      return WalkChildList(w, id, 2, flags | kPreloadChildren, PreloadNode);
    case kNodeMovie:
    case kNodeSound:
      if (!PreloadMedia(w, id, flags)) return false;
      ++w->count;
      return true;
    case kNodeFramework: {
      ++w->count;
      const uint32_t panes = flags | kPreloadChildren;
      return WalkChildList(w, id, 3, panes, PreloadNode) && WalkChildList(w, id, 4, panes, PreloadNode) &&
             (!children || WalkChildList(w, id, 2, flags, PreloadNode));
    }
    case kNodeSprite:
      if (!PreloadSprite(w, id)) return false;
      ++w->count;
      return true;
    default:
      ++w->count;
      return true;
  }
}

int32_t PreloadHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  if (!id) return 0;
  // The mode is on when the second argument is left out or equals 1; another value turns it off.
  const uint32_t flags = argc < 2 || ValueInteger(&argv[1]) == 1 ? kPreloadMode : 0;
  Display().BitmapCachePurgeDiscarded();
  PreloadWalk w;
  // The record count is added to the byte figure as the budget always has been: a few bytes at most.
  w.budget = static_cast<int64_t>(MemoryBudget) - RecordCacheBytes() + LruCount() - Modules().AssetCacheLoadedBytes() -
             kPreloadReserve;
  const bool ok = PreloadNode(&w, id, flags);
  // The sign tells whether the walk finished: 5 means five icons and done, -5 five icons and then
  // a stop.
  return ok ? w.count : -w.count;
}

// ---- Unload

void UnloadPicture(NodeId id) {
  const RecordId record = PictureRecord(id);
  if (!record) return;
  if (const MemHandle picture = LoadedRecordHandle(record)) {
    DrawRequest request;
    request.picture = picture;
    request.flags = kDrawUnload;
    request.icon = id;
    Display().DrawPictureAtOrigin(&request);
  }
  // The bitmap is removed under the link's target, not under id, and also when the record was not
  // in memory. The record goes last because the unload request above uses its handle.
  Display().BitmapCacheRemove(ResolveLibraryRef(id));
  DiscardRecord(record);
}

void UnloadNode(NodeId id, uint32_t flags);

void UnloadChildren(NodeId parent, int list, uint32_t flags) {
  uint32_t steps = WorldNodeCount(NodeWorld(parent));
  for (NodeId c = NodeFirstChildOf(parent, list); c && steps--; c = NodeNextSibling(c)) UnloadNode(c, flags);
}

void UnloadNode(NodeId id, uint32_t flags) {
  // In this recursion the kPreloadMode bit means "go into the ordinary children", not a picture
  // mode. Maps and Framework panes switch it on for what lies below them.
  const bool children = (flags & kPreloadMode) != 0;
  switch (NodeGetType(id)) {
    case kNodeDisplay:
      UnloadPicture(id);
      break;
    case kNodeInteraction:
      UnloadPicture(id);
      if (children) UnloadChildren(id, 2, flags);
      break;
    case kNodeDecision:
      if (children) UnloadChildren(id, 2, flags);
      break;
    case kNodeMap:
    case kNodeLorekin:
      UnloadChildren(id, 2, flags | kPreloadMode);
      break;
    case kNodeMovie: {
      const NodeId node = ResolvedMediaNode(id);
      if (!node) break;
      if (HasHostedMovie(node))
        Modules().CloseHostedMovie(node);
      else
        NodeDiscardChunks(node);
      break;
    }
    case kNodeSound: {
      const NodeId node = ResolvedMediaNode(id);
      const uint32_t playing = Engine().GetPlayingSoundIcon ? Engine().GetPlayingSoundIcon() : 0;
      // A playing sound keeps its data. Both ids are compared, since the playing icon may be the
      // link or its target.
      if (!node || (playing && (playing == id || playing == node))) break;
      // This must come before the chunks are discarded, because the media object is given its data
      // from the node first.
      WithMediaObject(node, false, 0);
      NodeDiscardChunks(node);
      break;
    }
    case kNodeFramework:
      UnloadChildren(id, 3, flags | kPreloadMode);
      UnloadChildren(id, 4, flags | kPreloadMode);
      if (children) UnloadChildren(id, 2, flags);
      break;
    case kNodeSprite: {
      ModulesServices& m = Modules();
      if (Asset* asset = m.AssetCacheRemove(id)) {
        // An asset that has a sprite instance is taken out of the cache but not released here.
        if (!m.AssetGetSpriteInstance || !m.AssetGetSpriteInstance(asset)) m.AssetRelease(asset);
      }
      if (const RecordId record = NodeGetContentsRecord(id)) DiscardRecord(record);
      break;
    }
    default:
      break;
  }
}

int32_t UnloadHandler(int argc, Value* argv) {
  // -1 asks for a purge of all the caches below and is tested first, so it is not looked up as an
  // icon.
  if (argc > 0 && ValueInteger(&argv[0]) == -1) {
    Modules().AssetCachePurgeUnused();
    Modules().CloseHostedMovie(0xFFFFFFFFu);
    Display().BitmapCacheFlush();
    PurgeAllCachedRecords();
    return 0;
  }
  if (const NodeId id = IconArgument(argc, argv, 0)) UnloadNode(id, 0);
  return 0;
}

}  // namespace

bool ChargeGroupBlocks(PreloadWalk* w, NodeId id) {
  // Bits 8 to 15 of the index pick the group: index 0x0312 is in group 3. Neighbouring nodes share
  // a group, so once its records are loaded the next node pays nothing for them.
  const uint32_t group = (NodeIndex(id) >> 8) & 0xFF;
  return ChargeGroupRecord(w, id, HdrStructureGroup(group), true) &&
         ChargeGroupRecord(w, id, HdrPropertyGroup(group), false);
}

bool WalkChildList(PreloadWalk* w, NodeId parent, int list, uint32_t flags, bool (*visit)(PreloadWalk*, NodeId, uint32_t)) {
  // Bounded by the file's node count: a damaged file's sibling links may loop.
  uint32_t steps = WorldNodeCount(NodeWorld(parent));
  for (NodeId c = NodeFirstChildOf(parent, list); c && steps--; c = NodeNextSibling(c)) {
    // An invalid child is passed over, but its sibling link is still followed and it uses up one
    // step of the bound.
    if (!NodeIsValid(c)) continue;
    if (!visit(w, c, flags)) return false;
  }
  return true;
}

NodeId ResolvedMediaNode(NodeId id) {
  const NodeId node = ResolveLibraryRef(id);
  return node && NodeIsValid(node) ? node : 0;
}

// The type test matters because PreloadMedia asks this about Sounds as well.
bool HasHostedMovie(NodeId id) { return NodeGetType(id) == kNodeMovie && NodeHasProp(id, kPropHostedMovie); }

void InstallLoadFunctions() {
  SetSysFuncHandler(31074, PreloadHandler);
  SetSysFuncHandler(31180, UnloadHandler);
  InstallNetPreloadFunction();
}
