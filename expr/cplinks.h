// Links from the compiler and the variable dictionaries to modules built after them: the node store
// (titles, properties, library placement), the run-time variables, the external functions, the
// and interpreter. Each entry is a function pointer whose default answers "nothing there";
// the owning module (or a test) replaces it.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct Value;

struct CompilerLinks {
  // Node store. The icons of a file whose title equals the text ignoring case (full-width forms
  // folded): their count, and the first one found in *first.
  int (*find_icons_by_title)(uint16_t file, const char* title, uint32_t* first);
  // The stored title of an icon into buf (size bytes with the NUL); its length, 0 when none.
  int (*icon_stored_title)(uint32_t icon, char* buf, int size);
  // Whether the icon lies below node 2 of its file (the file's library part).
  int (*is_library_icon)(uint32_t icon);
  // Whether the icon is a response of an Interaction with response type 8 (conditional).
  int (*is_conditional_response)(uint32_t icon);
  // A new block with a copy of a node property's data (0 when absent), and its size.
  MemHandle (*copy_node_property)(uint32_t icon, uint16_t tag, uint32_t* size);
  // The piece's root icon of a file: node 1, or node 2 when the file's world has flag 8.
  uint32_t (*root_icon)(uint16_t file);
  // The record id of a file's world header record (record 1 of its slot by default).
  uint32_t (*header_record)(uint16_t file);
  // An icon's type (4 Interaction, 5 Decision, 12 Framework, 15 Lorekin Object; 0 when unknown) and
  // its parent (0 when none).
  int (*node_type)(uint32_t icon);
  uint32_t (*node_parent)(uint32_t icon);

  // Variable storage: the variable scope icon, 0 when none.
  uint32_t (*variable_scope_icon)();

  // Run-time variables: the id of a name that has a slot in the scope, else 0.
  uint16_t (*find_runtime_variable)(uint32_t scope, const char* name);

  // External functions of the icon's file: the id of a name (0 when none); the name of an id (its
  // length, 0 when none); the number of argument letters of its description (-1 without one); whether
  // its library or module file is known, so that the count is settled when it is called.
  uint16_t (*external_function_id)(uint32_t icon, const char* name);
  int (*external_function_name)(uint32_t icon, uint16_t id, char* buf, int size);
  int (*external_arg_count)(uint32_t icon, uint16_t id);
  int (*external_library_known)(uint32_t icon, uint16_t id);

  // Interpreter: runs a locked code block for the icon; gives the status (0 ok).
  int (*evaluate_code)(uint32_t icon, const uint8_t* code, Value* out, int assign);

};

extern CompilerLinks g_compiler_links;
CompilerLinks DefaultCompilerLinks();
// Points the title, type, parent, response and property questions, and the value layer's check that a
// node is live, at the node store (the runtime's start-up; tests that build their own nodes keep their
// fakes).
void InstallNodeStoreCompilerLinks();
