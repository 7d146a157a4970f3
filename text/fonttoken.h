// The tokenizer of the font-mapping file, shared by the font mapper and the character map's mapping lines.
// It reads through a 1024-byte window that it refills from its source, so a line of any length is cut into
// words of at most 127 characters and never overruns a buffer.
#pragma once
#include <cstdint>
#include <functional>

#include "base/charmap.h"

enum FontToken : int {
  kTokReadError = 1,
  kTokComment = 4,
  kTokSkipMark = 5,  // ";$!$:": skipped by the tokenizer, never handed out
  kTokMac = kFontTokenMac,
  kTokWin = kFontTokenWin,
  kTokMap = 8,
  kTokAll = 9,
  kTokNone = 10,
  kTokDefault = 11,
  kTokLineEnd = kFontTokenLineEnd,
  kTokQuote = 13,
  kTokColon = kFontTokenColon,
  kTokArrow = kFontTokenArrow,
  kTokName = 16,
  kTokNumber = kFontTokenNumber,
  kTokEndOfFile = kFontTokenEndOfFile,
};

constexpr int32_t kFontTokenMaxText = 127;
constexpr int32_t kFontTokenBufferSize = 1024;

// 2 for "Mac", 1 for "Win", else 0.
uint32_t PlatformOfToken(int token);

class FontTokenizer : public CharMapTokenSource {
 public:
  // Reads up to count bytes; gives the bytes read, or a negative system error.
  using Source = std::function<int32_t(void* buffer, int32_t count)>;

  // Loads the keywords from the string table; 0, or 8 when one is missing.
  int Start(Source source);
  int NextToken() override;
  uint32_t NumberValue() const override { return number_; }
  const char* Text() const { return text_; }
  // After a quote token: the name up to the same quote or the line end (left unread); its length.
  int32_t ReadQuoted();
  // Skips to just after the next line end (or to the end of the file).
  void NextLine();
  // The system error that ended the file early, 0 when none.
  int32_t ReadError() const { return readError_; }

 private:
  int Peek(int32_t ahead);  // the byte `ahead` past the position, -1 past the end of the file
  bool Fill(int32_t needed);
  int MatchPunctuation();   // the keyword index that starts here, or -1
  bool AtLineEnd();

  Source source_;
  uint8_t buffer_[kFontTokenBufferSize] = {};
  int32_t pos_ = 0, end_ = 0;
  bool eof_ = true;
  int32_t readError_ = 0;
  char keywords_[13][16] = {};
  int32_t keywordLength_[13] = {};
  char text_[kFontTokenMaxText + 1] = {};
  uint32_t number_ = 0;
  int quote_ = 0;
};
