// The node store: the icons of an open piece or library reached by node id. A world is one open record
// file (its slot number); its header record names the structure and property groups of 256 nodes each,
// which load on first use and stay with the world until it closes. Everything read from the file is
// bounded by the loaded record: a bad offset gives the dummy node, an empty property record or an
// empty title, never a read outside the record.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// world << 16 | group << 8 | slot
using NodeId = uint32_t;

constexpr uint16_t kMaxWorld = 25;
constexpr uint32_t kWorldEntries = 26;
constexpr uint32_t kGroupsPerWorld = 128;
constexpr uint32_t kNodesPerGroup = 256;
constexpr uint32_t kHeaderRecordSize = 1212;  // 606 u16 words
constexpr uint32_t kHeaderWords = 606;
constexpr uint16_t kPropertyGroupType = 37;
constexpr uint16_t kStructureGroupType = 36;
constexpr uint16_t kHeaderRecordType = 1;

// Words of the header record (record 1 of the file).
constexpr uint32_t kHdrNodeCount = 0;
constexpr uint32_t kHdrTitleStore = 2;
constexpr uint32_t kHdrReleasedAtClose = 3;
constexpr uint32_t kHdrLinkNameIndex = 4;
constexpr uint32_t kHdrLinkTable = 5;
constexpr uint32_t kHdrLinkNames = 6;
constexpr uint32_t kHdrLibraryList = 7;
constexpr uint32_t kHdrLinkNameStore = 9;
constexpr uint32_t kHdrVariableNames = 10;   // byte 20
constexpr uint32_t kHdrInitialValues = 12;   // byte 24
constexpr uint32_t kHdrTitleHash = 28;
constexpr uint32_t kHdrVariableHash = 35;    // byte 70
constexpr uint32_t kHdrLibraryNames = 36;
constexpr uint32_t kHdrHighTitles = 38;
constexpr uint32_t kHdrPendingTitles = 39;
// The text-style record and the font-map record of the file (types 25 and 40).
constexpr uint32_t kHdrTextStyles = 40;
constexpr uint32_t kHdrFontMap = 41;
constexpr uint32_t HdrStructureGroup(uint32_t g) { return 94 + 4 * g; }
constexpr uint32_t HdrPropertyGroup(uint32_t g) { return 95 + 4 * g; }

// Node types.
enum NodeTypes : uint32_t {
  kNodeNone = 0,
  kNodeDisplay = 1,
  kNodeMotion = 2,
  kNodeErase = 3,
  kNodeInteraction = 4,
  kNodeDecision = 5,
  kNodeMap = 6,
  kNodeWait = 7,
  kNodeCalc = 8,
  kNodeMovie = 9,
  kNodeSound = 10,
  kNodeVideo = 11,
  kNodeFramework = 12,
  kNodeNavigate = 13,
  kNodeSprite = 14,
  kNodeLorekin = 15,
};

// Structure record layout.
constexpr uint32_t kStructCommonStart = 10;
extern const uint8_t kCommonPartLength[16];
constexpr uint32_t kWorldFlagLibrary = 8;

inline NodeId MakeNodeId(uint32_t world, uint32_t index) { return world << 16 | (index & 0xFFFF); }
inline uint16_t NodeWorld(NodeId id) { return static_cast<uint16_t>(id >> 16); }
inline uint16_t NodeIndex(NodeId id) { return static_cast<uint16_t>(id & 0xFFFF); }

// What the node store asks of subsystems built after it. The defaults answer "nothing there": no
// variable-name hash, compiled code left as it is.
struct NodeStoreHooks {
  int32_t (*load_variable_hash)(uint16_t world) = nullptr;
  void (*drop_variable_hash)(uint16_t world) = nullptr;
  // Byte-order conversion of a compiled expression (properties 1000 to 2999).
  void (*swap_compiled_code)(uint8_t* data, uint32_t length, uint32_t direction) = nullptr;
};
NodeStoreHooks& NodeHooks();

// ---- worlds -------------------------------------------------------------------------------------

int WorldTableAlloc();
void WorldTableFree();
int OpenWorld(uint16_t world);
void CloseWorld(uint16_t world);
int WorldIsOpen(uint16_t world);
int WorldFlag8(uint16_t world);
void SetWorldFlag8(uint16_t world, int flag);
int WorldFlag4(uint16_t world);
uint16_t WorldFlags(uint16_t world);
void ClearWorldFlag1(uint16_t world);
void ClearWorldEntry(uint16_t world);
// Word n of the world's header record (0 for a closed world or a word past 605).
uint16_t WorldHeaderWord(uint16_t world, uint32_t word);
void SetWorldHeaderWord(uint16_t world, uint32_t word, uint16_t value);
// Record id named by a header word, 0 when the word is 0.
uint32_t WorldHeaderRecord(uint16_t world, uint32_t word);
uint32_t WorldNodeCount(uint16_t world);

// ---- nodes --------------------------------------------------------------------------------------

const uint8_t* NodeRecordLoad(NodeId id);
// The node's structure record and the bytes available to it within its group block (0 for the dummy).
uint8_t* NodeRecordSpan(NodeId id, uint32_t* available);
MemHandle NodeGroupLoad(NodeId id);
const uint8_t* NodeRecordPtr(NodeId id);
// The node's property record and its length within the group (the empty record when none).
const uint8_t* NodePropRecord(NodeId id, uint32_t* length);
MemHandle NodeGetPropCopy(NodeId id, uint16_t tag);
uint8_t* NodeLock(NodeId id, uint16_t tag, uint32_t* out_length);
int NodeUnlock(NodeId id, uint16_t tag, int write);
// Writes the node's structure group back as its record (type 36), as NodeUnlock's write flag does for
// the property group: attribute changes are otherwise the loaded group's alone and end with the world.
// 0, 8 when the group is not loaded, or the record writer's error.
int NodeWriteStructure(NodeId id);
int NodeSetProp(NodeId id, uint16_t tag, MemHandle data);
int NodeSetPropData(NodeId id, uint16_t tag, const void* data, uint32_t length);
int NodeHasProp(NodeId id, uint16_t tag);
int NodeGetPointProp(NodeId id, uint16_t tag, int32_t* point);
int NodeSetPointProp(NodeId id, uint16_t tag, const int32_t* point);
int NodeGetRectProp(NodeId id, uint16_t tag, int32_t* rect);
int NodeIsValid(NodeId id);
uint32_t NodeGetType(NodeId id);
uint32_t NodeGetSubtype(NodeId id);
NodeId NodeParent(NodeId id);
NodeId NodeNextSibling(NodeId id);
NodeId NodeFirstChild(NodeId id);
int NodeHasProp73(NodeId id);

// Converts a property group (record type 37) between byte orders.
int SwapPropertyGroup(uint8_t* block, uint32_t size, uint32_t direction);

// ---- attributes, child lists, walks ---------------------------------------------------------------

using NodeAttrCode = uint32_t;
uint32_t NodeGetAttr(NodeId id, NodeAttrCode code);
void NodeSetAttr(NodeId id, NodeAttrCode code, uint32_t value);
int NodeGetAttrBytes(NodeId id, NodeAttrCode code, void* buffer);
int NodeSetAttrBytes(NodeId id, NodeAttrCode code, const void* buffer);
int32_t NodeGetBounds(NodeId id, int32_t* rect);
uint32_t NodeKindValue(NodeId id);
uint32_t NodeGetContentsRecord(NodeId id);

NodeId NodeFirstChildOf(NodeId id, int list);
int NodeListOfChild(NodeId parent, NodeId child);
int NodeInChildList(NodeId parent, NodeId child, int list);
NodeId NodeLastChild(NodeId id);
NodeId NodePrevSibling(NodeId id);
NodeId NodeNthChild(int n, NodeId parent, int list);
int NodeChildPosition(NodeId id);
int NodeChildCount(NodeId id);
int NodeChildCountOf(NodeId id, int list);
int NodeIsWithin(NodeId node, NodeId ancestor);
int NodeHasChildLists(NodeId id);
int NodeIsAttachedChild(NodeId id);
int NodeParentIsInteraction(NodeId id);
int NodeParentIsDecision(NodeId id);
int NodeIsFrameworkPage(NodeId id);
int NodeHasDisplay(NodeId id);
int NodeIsGroup(NodeId id);
NodeId NodeOwningContainer(NodeId id);

// callback(node, user): non-zero goes on. Gives the node for which it gave 0, else 0.
using NodeWalkCallback = int (*)(NodeId node, void* user);
NodeId WalkNodes(NodeId start, int mode, NodeWalkCallback callback, void* user);

// ---- titles ---------------------------------------------------------------------------------------

constexpr int kTitleMax = 410;
uint32_t NodeTitlePosition(NodeId id);
int NodeGetTitle(NodeId id, char* buffer, int size);
int NodeGetLinkName(NodeId id, char* buffer, int size);
uint16_t TitleHash(const char* title);
uint16_t FindNodeByTitle(uint16_t world, const char* title, uint16_t skip, int* unique);
// Attaches the title store and the two id sets (first title read does it otherwise).
int AttachTitleStore(uint16_t world);
void ConvertPendingTitles(uint16_t world);
int NodeTitleHasHighChars(NodeId id);
