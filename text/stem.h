// English word stemming for the word index: a query word is lower-cased, its inflection suffixes are
// taken off by fixed rules and its irregular forms are mapped through two tables of the program's
// resources (RCDATA 100, the forms, and RCDATA 101, their base forms), so that 'runs', 'running' and
// 'ran' all hash as the indexed 'run'. Authoring stems the words it indexes the same way, so the rules
// are kept exactly, odd results included ('have' gives 'hafe').
#pragma once
#include <cstddef>
#include <cstdint>

// The two resources: 330 records {i16 index into table 101, char form[16]} sorted by form, and 237
// zero-padded base forms of 16 bytes.
constexpr uint16_t kStemFormsResource = 100;
constexpr uint16_t kStemBasesResource = 101;
constexpr size_t kStemFormRecordSize = 18;
constexpr size_t kStemBaseRecordSize = 16;
constexpr size_t kStemFormCount = 330;
constexpr size_t kStemBaseCount = 237;
// The room every caller gives StemWord beside the word's own length + 1: an irregular base form can be
// longer than its form ('mice' becomes 'mouse'), and no base form is longer than 15 characters.
constexpr size_t kStemMinBuffer = 17;

// Loads both tables (start-up step): 1 when both were found with their sizes, else 0 (irregular forms
// are then not mapped and the rules still apply).
int32_t LoadStemTables();
void FreeStemTables();
int32_t StemTablesLoaded();

// Writes the stem of the NUL-terminated word into out (size bytes, NUL-terminated, cut to size - 1
// characters). Gives 0.
int32_t StemWord(char* out, size_t size, const char* word);
// The same for a word of length characters (no terminator needed).
int32_t StemWordN(char* out, size_t size, const char* word, size_t length);

// The base form of an irregular form (lower case), or null when the table does not hold it.
const char* StemIrregularBase(const char* form, size_t length);
