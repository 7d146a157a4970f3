/*
 * Assembles the typed-answer piece through a PieceBuilder and supplies the input script that plays
 * it. BuildTypedAnswerPiece sets up the piece and its text styles, then adds the question, the
 * interaction with its two answers and the closing board in that order, collecting the icon ids in
 * the struct it returns. The Calcs' texts are only gathered there, for the caller to compile
 * later. The script types "Paris", so the run it describes takes the second response.
 */
#include "tests/support/typed_answer_piece.h"

#include <array>

#include "tests/support/milestone_piece.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"
#include "tests/support/style_record.h"

namespace q7test {

namespace {

constexpr uint16_t kPlainStyle = 1, kLargeStyle = 2;

// Keeps the rectangle's edges, not its size: kField stays 200, 200, 440, 226, a box 240 wide and
// 26 high. Coordinates must fit in 16 bits.
std::array<int16_t, 4> Box(const plat::RECT& r) {
  return {static_cast<int16_t>(r.left), static_cast<int16_t>(r.top), static_cast<int16_t>(r.right),
          static_cast<int16_t>(r.bottom)};
}

// Style 1: Arial 12 in black; style 2: Arial 20, bold, in the emphasis colour.
void TextStyles(PieceBuilder& b) {
  StyleRecordSpec r;
  r.defaultStyle = kPlainStyle;
  r.names.push_back({"Helvetica", "Arial", 0});
  r.fonts.push_back({1, StoredFontAtPoints(12)});
  r.fonts.push_back({1, StoredFontAtPoints(20)});
  StoredStyle plain;
  plain.number = kPlainStyle;
  plain.attributes = 0x7F | (1u << 8) | (1u << 9) | (1u << 14);
  plain.fontNumber = 1;
  plain.fontId = 1;
  StoredStyle large = plain;
  large.number = kLargeStyle;
  large.colour = TypedAnswerPiece::kEmphasis;
  large.fontFlags = 1;  // bold
  // Counts the fonts pushed above from 1, so 2 picks the 20-point entry. The rest of the style is
  // copied from the plain one.
  large.fontId = 2;
  r.styles = {plain, large};
  const std::vector<uint8_t> style = BuildStyleRecord(r);
  b.SetStyleRecord(Bytes(style.begin(), style.end()));
}

}  // namespace

TypedAnswerPiece BuildTypedAnswerPiece(PieceBuilder& b, uint16_t map) {
  using T = TypedAnswerPiece;
  T t;
  SetUpMainRoadPiece(b, "Typed answer", "Answer");
  TextStyles(b);

  const plat::RECT all{0, 0, T::kWidth, T::kHeight};
  PigBuilder question(all);
  question.FrameOff().FillFore(T::kBackground).Rect(all);
  // "Which city is the capital of " plain, "France" large, "?" and the second line plain.
  const std::string words = "Which city is the capital of France?\rType its name and press Return.";
  StoredTextSpec spec = PlainStoredText(words, kPlainStyle);
  // Found by search so that the style runs follow the wording: "France" starts at 29, and the
  // plain style resumes at 29 + 6 = 35. A replacement word of another length needs the 6 changed
  // too.
  const uint16_t france = static_cast<uint16_t>(words.find("France"));
  spec.entries = {{0, 0, kPlainStyle, 0}, {france, 0, kLargeStyle, 0}, {static_cast<uint16_t>(france + 6), 0, kPlainStyle, 0}};
  spec.view = spec.dest = Box(T::kQuestion);
  spec.background = T::kBackground;
  question.Text(T::kQuestion, spec);
  t.question = PictureDisplay(b, map, "Question", question);

  t.capital = b.Interaction(map, "Capital");
  b.EntryBox(t.capital, Box(T::kField));
  // Adds a response to the interaction, so t.capital must be set before the first call. The
  // pattern also names the Calc, and the assignment text is kept beside the Calc's id: "Paris" and
  // 2 give "Answer := 2".
  const auto answer = [&](const char* pattern, int value) {
    const uint16_t r = b.TextEntryResponse(t.capital, pattern, 1);
    const uint16_t calc = b.Calc(r, pattern);
    b.At(calc).flags |= 1u << 20;  // has a calculation
    t.calcs.push_back({calc, 1001, "Answer := " + std::to_string(value)});
    return r;
  };
  t.rome = answer("Rome", 1);
  t.paris = answer("Paris", 2);

  PigBuilder right(T::kBoard);
  right.FrameOff().FillFore(T::kBoardColour).Rect(T::kBoard);
  t.right = PictureDisplay(b, map, "Right", right);
  return t;
}

std::string TypedAnswerInputScript() {
  return "# The piece waits at its interaction by then, the field empty.\n"
         "500 shot question\n"
         "+20 type Paris\n"
         "+20 key return\n"
         "# The answer is judged, its Calc run and the interaction left for the answer's display.\n"
         "+500 shot answered\n"
         "+20 close\n";
}

}  // namespace q7test
