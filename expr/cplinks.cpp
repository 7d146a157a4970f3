/*
 * Fills a table of function pointers with plain answers that mean nothing was found, then on
 * request points part of it at the node store. g_compiler_links starts out complete, so its
 * entries can be called before any module has set its own. InstallNodeStoreCompilerLinks replaces
 * just the entries it names, and one in g_expr_links; the others keep what they had.
 */
#include "expr/cplinks.h"

#include "base/mgroup.h"
#include "base/node.h"
#include "expr/eval.h"
#include "expr/evlinks.h"

namespace {

int NoIcons(uint16_t, const char*, uint32_t* first) {
  if (first) *first = 0;
  return 0;
}
int NoTitle(uint32_t, char* buf, int size) {
  if (buf && size > 0) buf[0] = 0;
  return 0;
}
int NotLibrary(uint32_t) { return 0; }
int NotConditional(uint32_t) { return 0; }
MemHandle NoProperty(uint32_t, uint16_t, uint32_t* size) {
  if (size) *size = 0;
  return 0;
}
// The file number goes in the high word and the record number in the low one: file 3 gives
// 0x00030001.
uint32_t RootIsNodeOne(uint16_t file) { return static_cast<uint32_t>(file) << 16 | 1; }
uint32_t HeaderIsRecordOne(uint16_t file) { return static_cast<uint32_t>(file) << 16 | 1; }
int NoType(uint32_t) { return 0; }
uint32_t NoParent(uint32_t) { return 0; }
uint32_t NoScopeIcon() { return 0; }
uint16_t NoRuntimeVariable(uint32_t, const char*) { return 0; }
uint16_t NoExternal(uint32_t, const char*) { return 0; }
int NoExternalName(uint32_t, uint16_t, char* buf, int size) { return NoTitle(0, buf, size); }
// Answers -1 because 0 would mean a described function that takes no arguments.
int NoDescription(uint32_t, uint16_t) { return -1; }
int LibraryUnknown(uint32_t, uint16_t) { return 0; }
int NoInterpreter(uint32_t, const uint8_t*, Value* out, int) {
  if (out) ClearValue(out);
  return 0;
}

}  // namespace

// The struct has no initialisers of its own, so a member added to it must be assigned here or its
// pointer is garbage.
CompilerLinks DefaultCompilerLinks() {
  CompilerLinks l;
  l.find_icons_by_title = NoIcons;
  l.icon_stored_title = NoTitle;
  l.is_library_icon = NotLibrary;
  l.is_conditional_response = NotConditional;
  l.copy_node_property = NoProperty;
  l.root_icon = RootIsNodeOne;
  l.header_record = HeaderIsRecordOne;
  l.node_type = NoType;
  l.node_parent = NoParent;
  l.variable_scope_icon = NoScopeIcon;
  l.find_runtime_variable = NoRuntimeVariable;
  l.external_function_id = NoExternal;
  l.external_function_name = NoExternalName;
  l.external_arg_count = NoDescription;
  l.external_library_known = LibraryUnknown;
  l.evaluate_code = NoInterpreter;
  return l;
}

CompilerLinks g_compiler_links = DefaultCompilerLinks();

void InstallNodeStoreCompilerLinks() {
  CompilerLinks& l = g_compiler_links;
  l.find_icons_by_title = [](uint16_t file, const char* title, uint32_t* first) -> int {
    int unique = 0;
    const uint16_t index = FindNodeByTitle(file, title, 0, &unique);
    if (first) *first = index ? MakeNodeId(file, index) : 0;
    // Gives 1 for a single match and 2 for several; the exact number is not counted.
    return index ? (unique ? 1 : 2) : 0;
  };
  l.icon_stored_title = [](uint32_t icon, char* buffer, int size) { return NodeGetTitle(icon, buffer, size); };
  // The value layer asks the node store too: without it no icon names a live node there, and no
  // variable an icon keeps of its own is found.
  g_expr_links.node_is_valid = [](uint32_t node) { return NodeIsValid(node) ? 1 : 0; };
  // Icons keep their own variables' values in a property.
  l.copy_node_property = [](uint32_t icon, uint16_t tag, uint32_t* size) -> MemHandle {
    MemHandle h = NodeGetPropCopy(icon, tag);
    // This marker is not a block, so it must become 0 before MemSize is asked about it.
    if (h == kPropNoMemory) h = 0;
    if (size) *size = h ? static_cast<uint32_t>(MemSize(h)) : 0;
    return h;
  };
  l.node_type = [](uint32_t icon) { return static_cast<int>(NodeGetType(icon)); };
  l.node_parent = [](uint32_t icon) -> uint32_t { return NodeParent(icon); };
  l.is_conditional_response = [](uint32_t icon) {
    return NodeParentIsInteraction(icon) && NodeGetSubtype(icon) == 8 ? 1 : 0;
  };
}
