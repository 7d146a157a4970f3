// Icon file specs on a built piece: the name an icon's property gives, the override variable, the URL
// test, the runtime spec and a new name stored back as a quoted literal.
#include "modules/iconfsp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/node.h"
#include "base/str.h"
#include "engine/services.h"
#include "engine/kernel.h"
#include "expr/eval.h"
#include "expr/var.h"
#include "platform/fs.h"
#include "platform/vinstall.h"
#include "tests/support/engine_rig.h"
#include "tests/support/shell_link_bytes.h"

namespace {

using q7test::EngineRig;

// Other property numbers in these tests hang off this one: 1701 is a property the sprite does not
// have, and 1700 + 2000 = 3700 is where the source text of the expression is kept.
constexpr uint16_t kFileProperty = 1700;

// Open has to run before the other instance helpers, because spec_ gets its icon and property only
// in Open's last step. The tests wrap the call in ASSERT_NO_FATAL_FAILURE, since a failed ASSERT
// inside a helper leaves only the helper.
class IconSpecs : public ::testing::Test {
 protected:
  // The property goes in through the builder before the rig opens the piece, and the icon is
  // looked up by title only after that. An empty expression leaves the sprite without the
  // property.
  void Open(const std::string& expression) {
    auto& b = rig_->Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    const uint16_t sprite = b.Sprite(root, "Sprite");
    if (!expression.empty()) rig_->CompiledProperty(sprite, kFileProperty, expression);
    ASSERT_EQ(rig_->Open(), 0);
    IconFileSpecInit(&spec_, rig_->Icon("Sprite"), kFileProperty);
  }
  // The assignment takes over the text made here, so v must not be freed afterwards.
  void Override(const char* name) {
    Value v{};
    SetValueText(&v, name);
    AssignVariableFromText(spec_.icon, kFileNameOverrideVariable, &v);  // takes the value
  }
  std::string Text() {
    char b[kPathBufferSize];
    IconFileSpecGetText(&spec_, b, sizeof b);
    return b;
  }
  std::string Path() {
    char b[kPathBufferSize];
    IconFileSpecGetPath(&spec_, b, sizeof b, 0);
    return b;
  }
  // The caller owns the spec that comes back, so it is freed once its path is in the local buffer.
  // A null spec becomes "(none)", which makes a failed comparison readable.
  std::string SpecPath() {
    FileSpec* s = IconFileSpecToFileSpec(&spec_, 0);
    if (!s) return "(none)";
    char b[kPathBufferSize];
    FileSpecGetFullPath(s, b, sizeof b);
    FileSpecFree(s);
    return b;
  }
  // Turns a plain name into the expression source the builder compiles: C:\a becomes "C:\\a", with
  // the quotes as part of the text.
  static std::string Quoted(const std::string& text) {
    std::string q;
    EXPECT_TRUE(QuotePathLiteral(text.c_str(), &q, 4096));
    return q;
  }
  std::unique_ptr<EngineRig> rig_ = std::make_unique<EngineRig>();
  IconFileSpec spec_;
};

TEST_F(IconSpecs, TheStoredNameInItsForms) {
  struct Case {
    const char* stored;
    const char* path;  // IconFileSpecGetPath
    int url;
  };
  const Case cases[] = {
      {":Media:intro.avi", ".\\Media\\intro.avi", 0},
      {"C:\\Data:x.avi", "C:\\Data\\x.avi", 0},
      {"http://h/a.avi", "http://h/a.avi", 1},
      {"rtsp://h/a", "rtsp://h/a", 1},
      {"https://h/a.avi", "https://h/a.avi", 0},  // copied as a URL, but not one the icon opens as such
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Assigning a new rig directly would construct it while the old one still lives. The reset
    // first makes sure that two never exist together.
    rig_.reset();
    rig_ = std::make_unique<EngineRig>();
    ASSERT_NO_FATAL_FAILURE(Open(Quoted(c.stored)));
    EXPECT_EQ(Text(), c.stored);
    EXPECT_EQ(Path(), c.path);
    EXPECT_EQ(IconFileSpecIsUrl(&spec_), c.url);
  }
}

TEST_F(IconSpecs, TheOverrideNamesTheSpecAndTheUrlTestButNotTheText) {
  ASSERT_NO_FATAL_FAILURE(Open(Quoted("C:\\Stored\\a.avi")));
  EXPECT_EQ(SpecPath(), "C:\\Stored\\a.avi");
  Override("C:\\Other\\b.avi");
  EXPECT_EQ(SpecPath(), "C:\\Other\\b.avi");
  EXPECT_EQ(Text(), "C:\\Stored\\a.avi");
  EXPECT_EQ(IconFileSpecIsUrl(&spec_), 0);
  // The stored property is still a drive path here, so the answer 1 can come only from the
  // override.
  Override("http://h/b.avi");
  EXPECT_EQ(IconFileSpecIsUrl(&spec_), 1);
  Override("");  // an empty override gives the property back
  EXPECT_EQ(SpecPath(), "C:\\Stored\\a.avi");
}

TEST_F(IconSpecs, ARelativeNameIsThePiecesAndNoNameGivesNoSpec) {
  ASSERT_NO_FATAL_FAILURE(Open(Quoted(":Media:intro.avi")));
  // The service table is shared, so the entry is kept and put back by hand. Only EXPECT checks may
  // stand between the two, because an ASSERT would return with the replacement still installed.
  auto saved = Engine().GetFileLocationText;
  Engine().GetFileLocationText = [](char* buffer, int32_t size) { return StrCopyN(buffer, "C:\\Piece\\", size); };
  EXPECT_EQ(SpecPath(), "C:\\Piece\\Media\\intro.avi") << "completed against the piece's folder";
  Engine().GetFileLocationText = saved;
  IconFileSpec none;
  IconFileSpecInit(&none, spec_.icon, 1701);  // no such property
  EXPECT_EQ(IconFileSpecToFileSpec(&none, 0), nullptr);
  // The buffer starts as "x" so that an empty result proves the call wrote to it.
  char b[8] = "x";
  IconFileSpecGetText(&none, b, sizeof b);
  EXPECT_STREQ(b, "");
}

// The spec given out is normalised: a shell link the icon names gives its target; a link that cannot be read
// stays the link's own path.
TEST_F(IconSpecs, AShellLinkNamesItsTarget) {
  ASSERT_NO_FATAL_FAILURE(Open(Quoted("C:\\m\\clip.lnk")));
  plat::CreateDirectoryA("C:\\m", nullptr);
  const std::string root = plat::vinstall::DriveRoot('C');  // the rig's private installation
  ASSERT_FALSE(root.empty());
  struct Case {
    std::vector<uint8_t> bytes;
    const char* want;
  };
  // Ten bytes are shorter than a shell link's fixed header, so the second file cannot be read as a
  // link and the answer falls back to the path of the link itself.
  const Case cases[] = {
      {MakeLink("C:\\Media\\", "real.avi"), "C:\\Media\\real.avi"},
      {std::vector<uint8_t>(10, 0x4C), "C:\\m\\clip.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before SpecPath reads it.
    std::ofstream(root + "/m/clip.lnk", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(SpecPath(), c.want);
  }
}

TEST_F(IconSpecs, PathsStoredBackRoundTripWholeOrNotAtAll) {
  ASSERT_NO_FATAL_FAILURE(Open(Quoted("C:\\before.avi")));
  const uint32_t icon = spec_.icon;
  const char* paths[] = {"C:\\a b\\c.avi", "C:\\with \"quotes\"\\x.avi", "C:\\back\\\\slashes\\y.avi"};
  for (const char* path : paths) {
    FileSpec* s = nullptr;
    ASSERT_EQ(FileSpecFromPath(path, &s), 0) << path;
    // The expected text is read from the spec and not from the path given, so a change made by
    // FileSpecFromPath itself does not count as a failed round trip.
    char want[kPathBufferSize];
    FileSpecGetFullPath(s, want, sizeof want);
    // Plants a source text of four bytes, terminator included, so that its removal by the store
    // below can be seen.
    NodeSetPropData(icon, kFileProperty + 2000, "src", 4);
    EXPECT_EQ(IconFileSpecSetFromSpec(&spec_, s), 0) << path;
    FileSpecFree(s);
    EXPECT_EQ(Text(), want);
    EXPECT_EQ(NodeHasProp(icon, kFileProperty + 2000), 0) << "the source text goes with the old expression";
  }
  // A path whose literal needs more room than the literal's buffer is not stored cut.
  std::string deep = "C:";
  while (deep.size() < 380) deep += "\\d";
  // The path is now 380 + 6 = 386 characters long, 190 of them backslashes. Escaped, quoted and
  // terminated it needs 386 + 190 + 2 + 1 = 579 bytes.
  deep += "\\f.avi";
  FileSpec* s = nullptr;
  ASSERT_EQ(FileSpecFromPath(deep.c_str(), &s), 0);
  // Holds the last path the loop stored; a refused store must leave it readable.
  const std::string before = Text();
  EXPECT_EQ(IconFileSpecSetFromSpec(&spec_, s), kSpecCannotResolve);
  FileSpecFree(s);
  EXPECT_EQ(Text(), before);
}

TEST(QuotePathLiteral, EscapesQuotesAndBackslashesAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    int32_t size;
    const char* want;  // null: refused
  };
  // The size counts the quotes, the escapes and the terminator. C:\a takes 4 + 1 + 2 + 1 = 8
  // bytes, and the empty text fits exactly in 3.
  const Case cases[] = {
      {"C:\\a", 16, "\"C:\\\\a\""},
      {"say \"hi\"", 16, "\"say \\\"hi\\\"\""},
      {"", 3, "\"\""},
      {"abc", 5, nullptr},  // "abc" quoted needs 6 bytes with its terminator
      {"abc", 6, "\"abc\""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(QuotePathLiteral(c.text, &out, c.size), c.want != nullptr) << c.text;
    if (c.want) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

TEST(IconFileSpecDescriptors, Table) {
  IconFileSpec spec;
  IconFileSpecInit(&spec, 5, 1700);
  SpecDescriptor three{3, 77}, other{1, 1701};
  // A descriptor of kind 3 gives its own value as the property, while kind 1 gives 6 whatever it
  // carries.
  EXPECT_EQ(IconFileSpecPropertyFromDescriptor(&three), 77u);
  EXPECT_EQ(IconFileSpecPropertyFromDescriptor(&other), 6u);
  EXPECT_EQ(IconFileSpecSetFromDescriptor(&spec, nullptr), kSpecCannotResolve);
  // Kind 3 is accepted without effect: the call reports 0 but the property stays 1700. Kind 1 is
  // the one that replaces it with the descriptor's value.
  EXPECT_EQ(IconFileSpecSetFromDescriptor(&spec, &three), 0);
  EXPECT_EQ(spec.property, 1700);
  EXPECT_EQ(IconFileSpecSetFromDescriptor(&spec, &other), 0);
  EXPECT_EQ(spec.property, 1701);
  EXPECT_EQ(IconFileSpecDescriptorKind(1), 10u);
  EXPECT_EQ(IconFileSpecDescriptorKind(0), 6u);
  SpecDescriptor out{};
  EXPECT_EQ(IconFileSpecFillDescriptor(&spec, 0, nullptr), kSpecNull);
  EXPECT_EQ(IconFileSpecFillDescriptor(&spec, 0, &out), 0);
  EXPECT_EQ(out.kind, 2u);
  EXPECT_EQ(out.value, 1701u);
}

}  // namespace
