// The text on screen until the text subsystem draws it: real edit records, drawn one line per paragraph
// (paragraphs end at CR) from the view rectangle's top-left in the test face "Q7 Test" at 16 pixels, black.
// Fills only Text()'s EditDraw, EditInvertRange, EditPointToChar and EditWordAtPoint; the table is put back
// when the fake goes. The text subsystem's start-up fills those entries too: a harness that runs it while a
// fake lives puts the fake's entries back (ReapplyIfLive).
//
//   PlainTextFake text;  // for the test's life
#pragma once
#include "tests/support/services_fake.h"
#include "text/services.h"

namespace q7test {

class PlainTextFake {
 public:
  static constexpr int kLineHeight = 16;
  PlainTextFake();
  ~PlainTextFake();
  PlainTextFake(const PlainTextFake&) = delete;
  PlainTextFake& operator=(const PlainTextFake&) = delete;
  // After InstallTextServices: the fake's entries again while one lives.
  static void ReapplyIfLive();
  // The x offset of a character's left edge within its line, in the fake's face.
  static int CharLeft(const char* line, int index);

 private:
  static void Apply();
  static int live_;
  ScopedServices<TextServices> saved_{Text()};
};

}  // namespace q7test
