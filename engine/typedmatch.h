// Judging typed text: a text-entry response's pattern of alternatives and wildcard words, matched word
// by word against what the learner typed under the response's matching options.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// Node attributes of a text-entry response that hold its matching options, and its properties.
constexpr uint32_t kAttrIgnoreCase = 0x01010780;
constexpr uint32_t kAttrIgnorePunctuation = 0x01010640;
constexpr uint32_t kAttrIgnoreSurplusWords = 0x01010410;
constexpr uint32_t kAttrAnyWordOrder = 0x01010308;
constexpr uint32_t kAttrIgnoreSpaces = 0x01010520;
constexpr uint32_t kAttrIncremental = 0x01010204;
constexpr uint16_t kPropLabelExpression = 1011;
constexpr uint16_t kPropMinimumWords = 1035;
// Longest pattern, in bytes without the NUL.
constexpr int kMaxTypedPattern = 409;

struct TypedMatchOptions {
  bool ignoreCase = false;
  bool ignorePunctuation = false;
  bool ignoreSurplusWords = false;
  bool anyWordOrder = false;
  bool ignoreSpaces = false;
  bool incremental = false;
  int32_t minimumWords = 0;  // 0: every word of the alternative
};

// 1 when the typed text matches the response's pattern under its options, else 0 (also when no word
// set can be made). set: the id set of words found in earlier tries (incremental responses), or 0 for
// a set made and freed for the call.
int MatchTypedText(uint32_t response, const char* typed, uint16_t tries, MemHandle set);

// The same for a pattern and options given directly.
int MatchTypedPattern(const char* pattern, const char* typed, uint16_t tries, const TypedMatchOptions& options,
                      MemHandle set);

// One pattern word against the start of [text, textEnd): "*" any run, "?" one character, "\" the next
// character literal (a "\" ending the pattern matches nothing). With ignorePunct a punctuation character
// of the text that does not match is passed over. Gives the position the match reaches (the end when it
// can, else the furthest with longest, the nearest without), or null. The work is bounded by the
// pattern's length times the text's, whatever the pattern.
const char* MatchTypedWord(const char* text, const char* textEnd, const char* pattern, int ignoreCase,
                           int ignorePunct, int longest);

namespace typedmatch_test {
// Steps MatchTypedWord has taken since the count was last reset.
uint64_t Steps();
void ResetSteps();
}  // namespace typedmatch_test
