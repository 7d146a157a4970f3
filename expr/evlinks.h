// Links from the value layer to modules that are built after it: the symbol dictionary, the record
// cache, the node store and the interpreter's status word. Each entry is a function pointer whose
// default answers "nothing there"; the owning module (or a test) replaces it. Calls into the engine go
// through its service table (engine/services.h).
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct ExprLinks {
  // Symbol dictionary: the name of a symbol into buf (size bytes with the NUL); gives its length, 0 for
  // an unknown symbol.
  int (*symbol_name)(uint32_t symbol, char* buf, int size);
  // Interns a symbol; with name_part set only the leading name part of the text counts. 0 when the text
  // has no name part or the dictionary is full.
  uint32_t (*intern_symbol)(const char* text, int name_part);

  // Record cache: the loaded and locked block of a record (slot << 16 | number), 0 when missing; its
  // release (without discarding); the block of a record while it is still loaded, else 0.
  MemHandle (*get_record)(uint32_t record_id);
  void (*release_record)(uint32_t record_id);
  MemHandle (*loaded_record_handle)(uint32_t record_id);

  // Node store: whether a node id names a live node (the node store's own answer by default).
  int (*node_is_valid)(uint32_t node);

  // Interpreter: records a status such as 11 (out of memory) in its status word.
  void (*set_interpreter_status)(uint16_t status);

  // Locale: the current DateTime; the number formatter (flags as the locale module defines them; buf
  // holds at least 100 bytes).
  uint32_t (*current_date_time)();
  char* (*format_number)(double x, uint32_t flags, char* buf);

  // Alerts: shows the alert with this id.
  void (*show_alert)(int alert);
};

extern ExprLinks g_expr_links;

// The defaults, for tests that put one entry back.
ExprLinks DefaultExprLinks();

