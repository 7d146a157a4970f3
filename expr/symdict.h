// The symbol dictionary: the language's interned names (#name values). Ids are entry numbers from 1 in
// the order of first interning; names compare ignoring case and keep the first spelling. One global
// dictionary lives from early start-up to quit; temporary ones carry the symbols of saved variables.
#pragma once
#include <cstdint>

#include "base/hfile_w.h"
#include "base/mem32_w.h"
#include "base/wbs.h"

// Longest name compared and given back.
constexpr int kSymbolNameMax = 255;

class SymbolDictionary {
 public:
  SymbolDictionary();
  virtual ~SymbolDictionary();
  SymbolDictionary(const SymbolDictionary&) = delete;
  SymbolDictionary& operator=(const SymbolDictionary&) = delete;

  // The id of the name, added when new; 0 for an empty name or when memory is short.
  uint32_t AddName(const char* name);
  // The id of the name when present, else 0.
  uint32_t Find(const char* name) const;
  // The name of an id into buffer (at most size - 1 characters); 1, or 0 for an unknown id.
  int NameOf(uint32_t id, char* buffer, uint32_t size) const;
  // Gives up both blocks for saving; both 0 when the dictionary holds nothing.
  void DetachBlocks(MemHandle* store, uint32_t* store_size, MemHandle* names, uint32_t* names_size);
  // Takes over two saved blocks; 1, or 0 when the store refuses its block (the caller keeps both).
  int AttachBlocks(MemHandle store, uint32_t store_size, MemHandle names, uint32_t names_size);

 private:
  static int Compare(const char* key, const uint8_t* record, uint32_t record_size, void* context);
  SymbolStore store_;
  mutable ByteArray names_{};
};

int InitSymbolDictionary();
int FreeSymbolDictionary();
// With name_part_only set only the leading name part counts: an ASCII letter or "_", then ASCII
// letters, digits and "_"; a text without one gives 0.
uint32_t InternSymbol(const char* text, int name_part_only);
int SymbolName(uint32_t id, char* buffer, uint32_t size);
