// Keyword lists and word indexes: per icon, the keywords authoring gave it and a compact set of the
// hashes of the (stemmed) words of its texts, which lets a whole-word search decide without unpacking
// the texts. Both are items of offset tables in records named by the file's header record: at byte
// 0xC0 + 8g the word indexes of group g (icons g << 8 to g << 8 | 255), at 0xC2 + 8g their keyword
// lists.
//
// Both come from the piece: every read of an item is bounded by the item. A word index whose bits run
// past its item counts as no index (the icon is then searched in full); a keyword list without its
// closing double zero counts as no list.
//
// Word index item: u16 length of the whole item (the u16 included; 0, or an item of two bytes, is the
// empty index), 3 header bytes (bit 7 of the first: plain bit vector; the other 23 bits big-endian: n,
// the number of hashes), then the bits, numbered from the most significant bit of each byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/mem32_w.h"

constexpr uint32_t kWordIndexModulus = 500009;
constexpr size_t kWordIndexPlainBytes = 62502;  // the 500009 bits of a plain vector
constexpr size_t kWordIndexHeader = 5;          // u16 length and the 3 header bytes
constexpr size_t kQueryWordMax = 64;            // query words this long or longer are dropped
constexpr size_t kQueryBuffer = 512;

// The three-byte word hash (before the modulus).
uint32_t WordHash(const char* word, size_t length);
// The hash of a word as the index holds it: stemmed, then hashed.
uint32_t StemmedWordHash(const char* word, size_t length);

// The coded set's parameters for n values: bucket width g, bucket count m, remainder bits b, and its
// size in bits, (b + 1) n + m.
struct CodedSetParams {
  uint32_t g = 0;
  uint32_t m = 0;
  uint32_t b = 0;
  uint64_t bits = 0;
};
CodedSetParams CodedSetParamsFor(uint32_t n);

// Tests an index item of size bytes for a hash: 1 present, 0 absent, -1 when the item is damaged (its
// length, header or bits run past the item), which the search takes as no index.
int32_t WordIndexTest(const uint8_t* item, size_t size, uint32_t hash);

// Building an index (authoring's side, kept for tests and fixtures): hashes are gathered into a plain
// vector, and WordIndexFinish writes the smaller form. Finish gives 0, or 3 when out of memory.
struct WordIndex;
WordIndex* WordIndexCreate();
void WordIndexAddHash(WordIndex* index, uint32_t hash);
void WordIndexAddWord(WordIndex* index, const char* word, size_t length);  // stemmed
int32_t WordIndexFinish(WordIndex* index, std::vector<uint8_t>* item);
void WordIndexFree(WordIndex* index);

// Items of an icon: kind 0 its word index (a library-linked icon's is its library icon's), kind 1 its
// keyword list. A new block with the item's bytes (size in *size), or 0: the reason is kept for
// LoadIconItemError (5002 when the group has no such record or the icon no item, 8 out of memory, the
// record-file layer's error).
constexpr int32_t kItemWordIndex = 0;
constexpr int32_t kItemKeywords = 1;
MemHandle LoadIconItem(uint32_t icon, int32_t* size, int32_t kind);
int32_t LoadIconItemError();
// The keyword list of an icon, converted from the other platform's characters when the character map
// converts word lists (its character-set byte then reads 1). 0 when there is none or it is not closed.
MemHandle LoadIconWordList(uint32_t icon, int32_t* size);
// The length of a list of zero-terminated strings up to and with its double zero, within size bytes;
// count gets the number of strings. -1 when the double zero is missing.
int32_t StringListLength(const char* list, int32_t* count, int32_t size);

// The keyword-list object of one search: the open index of one icon and the prepared query.
struct WordList {
  uint32_t icon = 0;
  uint32_t kind = 3;
  bool opened = false;         // the icon's index was looked for
  std::vector<uint8_t> index;  // the open icon's item; empty when it has none
  bool hasIndex = false;
  std::vector<std::string> words;  // the query words, stemmed
  std::vector<uint32_t> hashes;
  bool held = false;               // a query is prepared
  int32_t allPresent = 0;          // the kept answer of the last test
};
// Null on double-byte systems, where no keyword-list object is made.
WordList* WordListCreate(uint32_t icon);
void WordListFree(WordList* list);
// 1 every query word is in the icon's index, -1 one is not (always -1 on double-byte systems), 0 when
// there is no object or the icon has no (usable) index.
int32_t WordListLookup(WordList* list, uint32_t icon, const char* words, int32_t force);
// 0 nothing done, 1 prepared (or unchanged), -1 out of memory.
int32_t PrepareQuery(WordList* list, const char* words, int32_t force);
