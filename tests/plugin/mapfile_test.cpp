// The map file: its text read as it streams (lines, architectures, options, every error and parse stage),
// in any chunking; the runtime's Open before and after the map is read; the trust decision at its end;
// searches and the pending operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/extfile.h"
#include "plugin/libfile.h"
#include "plugin/mapfile.h"
#include "plugin/segfile.h"
#include "tests/plugin/mapfile_rig.h"

namespace {

using q7test::kMapUrl;
using q7test::MapRig;

// What a map amounts to, written compactly: the segments (name@offset+length, names relative to the
// map's folder), contents, libraries, boxes (code:detail), stage and size.
std::string Rel(const std::string& url) {
  const std::string folder = "http://h/p/";
  return url.compare(0, folder.size(), folder) == 0 ? url.substr(folder.size()) : url;
}

// Boxes come first because they live in the manager and outlast a failed map, which has deleted
// itself. A null map therefore still reports why it failed, and a failure without a box gives just
// "failed".
std::string Summary(MapRig& rig, MapFile* map) {
  std::string s;
  for (const auto& b : rig.mgr.boxes) s += "box " + std::to_string(b.code) + ":" + Rel(b.detail) + "; ";
  if (!map) return s + "failed";
  // Walking from Last() through Previous() yields the entries in the order of the map text, which
  // the expected strings rely on. The contents and libraries below are walked the same way.
  for (NetFile* f = map->Segments().Last(); f; f = map->Segments().Previous(f)) {
    auto* seg = static_cast<SegFile*>(f);
    s += "seg " + Rel(seg->GetUrl()) + "@" + std::to_string(seg->offset()) + "+" + std::to_string(seg->length()) +
         // (the first segment is always queued once the map is read)
        (f != map->Segments().Last() && rig.mgr.Preload().Contains(seg) ? " preload" : "") + "; ";
  }
  for (NetFile* f = map->Contents().Last(); f; f = map->Contents().Previous(f)) {
    auto* ext = static_cast<ExtFile*>(f);
    // Room for the widest result: three numbers of 8 hex digits, a decimal of up to 11 characters,
    // three slashes and the terminator make 39. Codes are packed from the left and padded with
    // zeros, so CREATOR='ab' prints as 61620000. A length of -1 means the map gave none.
    char codes[40];
    std::snprintf(codes, sizeof codes, "%x/%08x/%08x/%d", ext->flags(), ext->type(), ext->creator(),
                  ext->expected_length());
    // The backslash is written just when there is a folder, so a file outside any PUT folder reads
    // "c.dat>local.dat" and one under "PUT a/b" reads "c.dat>a\b\C.DAT".
    s += "bin " + Rel(ext->GetUrl()) + ">" + ext->folder() + (ext->folder().empty() ? "" : "\\") + ext->local_name() +
         " " + codes + "; ";
  }
  for (NetFile* f = map->Libraries().Last(); f; f = map->Libraries().Previous(f)) {
    auto* lib = static_cast<LibFile*>(f);
    s += "lib " + Rel(lib->GetUrl()) + ">" + lib->local_name() + (lib->preempt() ? " preempt" : "") + "; ";
  }
  // The size is the end of the last segment. Segments start at 0 and leave no gaps, so 0+10
  // followed by 10+5 gives size 15. Entries other than SEG add nothing to it.
  return s + "stage " + std::to_string(map->parse_stage()) + " size " + std::to_string(map->size());
}

// One row of the table: a label for the failure trace, the map text as the browser would send it,
// and the exact Summary() string. A new row needs its boxes, segments, contents and libraries in
// the order Summary() writes them.
struct MapCase {
  const char* what;
  const char* text;
  const char* expect;
};

// Map texts and what they amount to. A map that fails shows its box (if any) and "failed".
const MapCase kMaps[] = {
    {"comment, then the version", "# made by hand\nVER 0 8\nSEG WIN a.qas 0 100\n", "seg a.qas@0+100; stage 4 size 100"},
    {"lines before VER are ignored; the last line needs no end", "SEG WIN x.qas 5 5\nBOGUS\nVER 0 8\nSEG WIN a.qas 0 10",
     "seg a.qas@0+10; stage 4 size 10"},
    {"CR, LF and empty lines", "VER 0 8\r\n\r\n\nSEG WIN a.qas 0 10\rSEG WIN b.qas 10 5\r\n",
     "seg a.qas@0+10; seg b.qas@10+5; stage 4 size 15"},
    {"keywords, architectures and options ignore case",
     "ver 0 8\nseg Win32 a.qas 0 10\nSeg win b.qas 10 5 preload,ONDEMAND,Preload\n",
     "seg a.qas@0+10; seg b.qas@10+5 preload; stage 4 size 15"},
    {"ONDEMAND after PRELOAD", "VER 0 8\nSEG ALL a.qas 0 10\nSEG ALL b.qas 10 1 PRELOAD,ONDEMAND\n",
     "seg a.qas@0+10; seg b.qas@10+1; stage 4 size 11"},
    {"VER with a minor the runtime table lacks", "VER 0 9\nSEG WIN a.qas 0 10\n", "box 1001:piece.qam; failed"},
    {"VER with a major other than 0", "VER 1 8\nSEG WIN a.qas 0 10\n", "box 1001:piece.qam; failed"},
    {"VER with too few tokens", "VER 0\nSEG WIN a.qas 0 10\n", "box 1001:piece.qam; failed"},
    {"a bad VER, then a good one", "VER 0 1\nVER 0 8\nSEG WIN a.qas 0 10\n", "seg a.qas@0+10; stage 4 size 10"},
    {"a VER after the accepted one ends the map's useful part", "VER 0 8\nSEG WIN a.qas 0 10\nVER 0 7\nSEG WIN b.qas 99 1\n",
     "seg a.qas@0+10; stage 4 size 10"},
    {"nothing at all", "", "box 1006:piece.qam; failed"},
    {"only comments", "# a\n   # b \" c\n", "box 1006:piece.qam; failed"},
    {"a version and no segment", "VER 0 8\n", "failed"},
    {"only another platform", "VER 0 8\nSEG MAC a.qas 0 10\n", "box 1002:piece.qam; failed"},
    {"other platforms beside ours", "VER 0 8\nSEG MAC m.qas 0 10\nSEG WIN a.qas 0 10\nBIN UNIX u.dat u.dat\n",
     "seg a.qas@0+10; stage 4 size 10"},
    {"no keyword", "VER 0 8\nSEG WIN a.qas 0 10\nFETCH x\n", "box 1005:FETCH; failed"},
    {"SEG with too few tokens", "VER 0 8\nSEG WIN a.qas 0\n", "box 1009:SEG WIN a.qas 0; failed"},
    {"nine tokens are kept as eight", "VER 0 8\nSEG WIN a.qas 0 10 PRELOAD x y z\n",
     "box 1009:SEG WIN a.qas 0 10 PRELOAD x y; failed"},
    {"a SEG that overlaps the one before", "VER 0 8\nSEG WIN a.qas 0 100\nSEG WIN b.qas 50 10\n",
     "box 1011:SEG WIN b.qas 50 10; failed"},
    {"a SEG after a gap", "VER 0 8\nSEG WIN a.qas 0 100\nSEG WIN b.qas 101 10\n", "box 1011:SEG WIN b.qas 101 10; failed"},
    {"the same segment twice", "VER 0 8\nSEG WIN a.qas 0 10\nGET ./\nSEG WIN a.qas 10 10\n", "box 1010:a.qas; failed"},
    {"a server name with '/'", "VER 0 8\nSEG WIN sub/a.qas 0 10\n", "box 1016:sub/a.qas; failed"},
    {"a quoted name with a blank", "VER 0 8\nSEG WIN \"a b.qas\" 0 10\n", "box 1016:a b.qas; failed"},
    {"an unknown SEG option", "VER 0 8\nSEG WIN a.qas 0 10 PRELOAD,FAST\n", "box 1005:FAST; failed"},
    {"a comment ended by a quote", "VER 0 8\nSEG WIN a.qas #note\" 0 10\n", "seg a.qas@0+10; stage 4 size 10"},
    {"'#' inside a token is kept", "VER 0 8\nSEG WIN a#1.qas 0 10\n", "box 1016:a#1.qas; failed"},
    {"a segment of the largest size", "VER 0 8\nSEG WIN a.qas 0 2147483647\n", "seg a.qas@0+2147483647; stage 4 size 2147483647"},
    {"a length that saturates", "VER 0 8\nSEG WIN a.qas 0 99999999999\n", "seg a.qas@0+2147483647; stage 4 size 2147483647"},
    {"a range past 2^31 - 1", "VER 0 8\nSEG WIN a.qas 0 2147483000\nSEG WIN b.qas 2147483000 1000\n",
     "box 1011:SEG WIN b.qas 2147483000 1000; failed"},
    {"a negative length", "VER 0 8\nSEG WIN a.qas 0 -5\n", "box 1011:SEG WIN a.qas 0 -5; failed"},
    {"GET with an absolute base", "VER 0 8\nGET http://cdn/x\nSEG WIN a.qas 0 10\n", "seg http://cdn/x/a.qas@0+10; stage 4 size 10"},
    {"GET with a relative base", "VER 0 8\nGET sub/\nSEG WIN a.qas 0 10\nGET ../q\nSEG WIN b.qas 10 1\n",
     "seg sub/a.qas@0+10; seg http://h/q/b.qas@10+1; stage 4 size 11"},
    {"GET with a base that needs encoding", "VER 0 8\nGET \"http://h/a b/\"\n", "box 1016:http://h/a b/; failed"},
    {"GET with three tokens", "VER 0 8\nGET a b\n", "box 1009:GET a b; failed"},
    {"PUT with one token", "VER 0 8\nPUT\n", "box 1009:PUT; failed"},
    {"BIN with LENGTH and RECYCLE", "VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN c.dat local.dat LENGTH=1234,RECYCLE\n",
     "seg a.qas@0+1; bin c.dat>local.dat 2/00000000/00000000/1234; stage 4 size 1"},
    {"BIN with every flag and codes, in a PUT folder",
     "VER 0 8\nSEG WIN a.qas 0 1\nPUT a/b\nBIN WIN c.dat C.DAT ONDEMAND,PREEMPT,MACBINARY,TYPE='TEXT',CREATOR='ab'\n"
     "PUT x\nBIN WIN d.dat d.dat PRELOAD\n",
     "seg a.qas@0+1; bin c.dat>a\\b\\C.DAT d/54455854/61620000/-1; bin d.dat>x\\d.dat 0/00000000/00000000/-1; "
     "stage 4 size 1"},
    {"a TYPE without its quote", "VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN c.dat c.dat TYPE=TEXT\n", "failed"},
    {"an unknown BIN option", "VER 0 8\nBIN WIN c.dat c.dat RECYCLE,KEEP\n", "box 1005:KEEP; failed"},
    {"BIN with three tokens", "VER 0 8\nBIN WIN c.dat\n", "box 1009:BIN WIN c.dat; failed"},
    {"the same content twice", "VER 0 8\nBIN WIN c.dat c\nBIN WIN c.dat d\n", "box 1010:c.dat; failed"},
    {"LIB entries", "VER 0 8\nSEG WIN a.qas 0 1\nLIB WIN lib.qam MyLib PREEMPT\nLIB ALL l2.qam Other\n",
     "seg a.qas@0+1; lib lib.qam>MyLib preempt; lib l2.qam>Other; stage 4 size 1"},
    {"a LIB option other than PREEMPT", "VER 0 8\nLIB WIN l.qam L ONDEMAND\n", "box 1005:ONDEMAND; failed"},
    {"a LIB name that needs encoding", "VER 0 8\nLIB WIN l?.qam L\n", "box 1016:l?.qam; failed"},
    {"OPT with a bad BYPASSSECURITYDIALOG value", "VER 0 8\nOPT WIN BYPASSSECURITYDIALOG=maybe\n", "box 1005:maybe; failed"},
    {"OPT with an unknown option", "VER 0 8\nOPT WIN SPEED=3\n", "box 1005:SPEED; failed"},
    {"a UNIQUEID of eleven digits", "VER 0 8\nOPT WIN UNIQUEID=12345678901\n", "box 1012:12345678901; failed"},
    {"a UNIQUEID with a sign", "VER 0 8\nOPT WIN UNIQUEID=+5\n", "box 1012:+5; failed"},
    {"a UNIQUEID above 32 bits", "VER 0 8\nOPT WIN UNIQUEID=4294967296\n", "box 1012:4294967296; failed"},
    {"a relative predictive URL", "VER 0 8\nOPT WIN INPUTPREDICTIVEURL=zvtrd.exe?p.qab\n", "box 1013:zvtrd.exe?p.qab; failed"},
    {"an empty predictive URL", "VER 0 8\nOPT WIN OUTPUTPREDICTIVEURL=\n", "box 1013:; failed"},
    {"an input script of another name", "VER 0 8\nOPT WIN INPUTPREDICTIVEURL=http://s/zvtwr.exe?p.qab\n",
     "box 1014:http://s/zvtwr.exe?p.qab; failed"},
    {"an output query without .qab", "VER 0 8\nOPT WIN OUTPUTPREDICTIVEURL=http://s/zvtwr.exe?p.qa\n",
     "box 1015:http://s/zvtwr.exe?p.qa; failed"},
    {"OPT with two tokens shows 1009 and goes on", "VER 0 8\nOPT WIN\nSEG WIN a.qas 0 1\n",
     "box 1009:OPT WIN; seg a.qas@0+1; stage 4 size 1"},
    {"OPT of another platform", "VER 0 8\nOPT MAC SPEED=3\nSEG WIN a.qas 0 1\n", "seg a.qas@0+1; stage 4 size 1"},
};

// Lines and tokens may be cut anywhere by the network, so the reader has to carry its state from
// one write to the next. The limits in the table are worth tracing: a length of 99999999999
// saturates to 2147483647 and is accepted, while 2147483000 + 1000 = 2147484000 passes that
// maximum and gives box 1011. A ninth token is dropped before the box quotes the line, hence the
// missing z.
TEST(MapFileText, EveryChunkingReadsTheSame) {
  for (const MapCase& c : kMaps) {
    // 0 sends the whole text in one write, 1 splits every token and the CR LF pairs, and 7 puts
    // the cuts at shifting places within lines.
    for (size_t chunk : {0, 1, 7}) {
      SCOPED_TRACE(std::string(c.what) + " / chunk " + std::to_string(chunk));
      // A fresh rig for each run, since boxes and files pile up in the manager and would leak into
      // the next summary.
      MapRig rig;
      // Trusted, so the content files a map names are asked for rather than refused with a box.
      rig.mgr.trust_mode = kTrusting;
      // Feed stops at the first write that fails and returns null. The map is gone by then, so
      // nothing may touch an earlier pointer to it.
      MapFile* map = rig.Load(c.text, chunk);
      EXPECT_EQ(Summary(rig, map), c.expect);
    }
  }
}

// Options from separate OPT lines add up, and within one line the comma separates the URL from the
// option after it. 4294967295 is the largest UNIQUEID that fits 32 bits; the table above has the
// next number failing with box 1012.
TEST(MapFileText, OptionsAreKept) {
  MapRig rig;
  MapFile* map = rig.Load(
      "VER 0 8\nSEG WIN a.qas 0 1\nOPT WIN INPUTPREDICTIVEURL=http://s/zvtrd.exe?x.qab,UNIQUEID=4294967295\n"
      "OPT WIN OUTPUTPREDICTIVEURL=http://s/cgi/zvtwr.exe?p.q.qab\n");
  // Stops before the null map is used below, and the summary in the message names the box that
  // explains the failure.
  ASSERT_NE(map, nullptr) << Summary(rig, map);
  EXPECT_EQ(map->input_predictive_url(), "http://s/zvtrd.exe?x.qab");
  // The query holds an extra dot: what counts is that it ends in .qab.
  EXPECT_EQ(map->output_predictive_url(), "http://s/cgi/zvtwr.exe?p.q.qab");
  EXPECT_EQ(map->unique_id1(), 4294967295u);
  EXPECT_EQ(map->major(), 0);
  EXPECT_EQ(map->minor(), 8);
  EXPECT_FALSE(map->bypass_dialog());
}

// Version 0.8 is within the range the fake host knows, so the missing runtime alone causes the
// refusal. It ends in the same box 1001 as an unknown version, shown once the map has failed.
TEST(MapFileText, VersionNeedsTheRuntimeProgram) {
  MapRig rig;
  rig.host.runtime_exists = false;
  EXPECT_EQ(Summary(rig, rig.Load("VER 0 8\nSEG WIN a.qas 0 10\n")), "box 1001:piece.qam; failed");
}

// The text is complete and valid, so the reason given to StreamClose is what fails the map. No
// launch is recorded although the version line was accepted: launching waits for a good end of the
// stream.
TEST(MapFileText, AMapCutShortByTheNetworkFails) {
  MapRig rig;
  EXPECT_EQ(rig.Feed(rig.Start(), "VER 0 8\nSEG WIN a.qas 0 10\n", 0, kStreamNetworkError), nullptr);
  EXPECT_TRUE(rig.host.launches.empty());
}

// Checks the tokenizer by itself, one character at a time as the map reader would feed it. Each
// token takes its characters plus one for the terminator out of 511: a single long word keeps 510,
// and after a word of 500 the next keeps 9, because 500 + 1 + 9 + 1 = 511. What no longer fits is
// dropped without an error.
TEST(MapTokenizerTest, LineLimits) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> tokens;
  };
  const std::string long_word(600, 'x');
  const Case cases[] = {
      {"blanks of every kind", " \tA\vB\f  C ", {"A", "B", "C"}},
      {"a quoted token keeps blanks and ends at its quote", "\"a b\"c \"\"", {"a b", "c", ""}},
      {"a quote inside a token is a character", "a\"b", {"a\"b"}},
      {"an unterminated quote runs to the line end", "x \"a b", {"x", "a b"}},
      {"a comment to the line end", "a # b c", {"a"}},
      {"a quote ends the comment", "a #b\"c d", {"a", "c", "d"}},
      {"eight tokens at most", "1 2 3 4 5 6 7 8 9 10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"511 stored characters at most", long_word + " y", {std::string(510, 'x')}},
      {"the last token that fits", std::string(500, 'a') + " " + std::string(20, 'b'),
       {std::string(500, 'a'), std::string(9, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapTokenizer t;
    bool ended = false;
    // No character before the line end may report a finished line, not even a closing quote, a
    // ninth token or one past the storage limit.
    for (char ch : c.line) EXPECT_FALSE(t.Feed(ch));
    ended = t.Feed('\n');
    // Feed reports a line just when it holds a token, which lets the reader skip blank and comment
    // lines. An empty quoted token counts as a token.
    EXPECT_EQ(ended, !c.tokens.empty());
    std::vector<std::string> got;
    for (int i = 0; i < t.count(); ++i) got.push_back(t.token(i));
    EXPECT_EQ(got, c.tokens);
    // Asking for the token after the last gives an empty string, not leftovers from an earlier
    // line, even when all eight places are in use.
    EXPECT_STREQ(t.token(t.count()), "");
    // The next line starts empty.
    EXPECT_FALSE(t.Feed('z'));
    // Finish ends a line that has no line end, which is how the last line of a map is read when
    // the text stops short. A count of 1 also proves that the previous tokens are gone.
    EXPECT_TRUE(t.Finish());
    EXPECT_EQ(t.count(), 1);
    EXPECT_STREQ(t.token(0), "z");
  }
}

// ---- The runtime's Open ----------------------------------------------------------------------------------

TEST(MapFileOpen, AfterTheMapIsReadAnswersInsideTheCall) {
  MapRig rig;
  // The version is 0.7 and not the usual 0.8, so the launch check below proves that the number
  // came from the map.
  MapFile* map = rig.Load("VER 0 7\nSEG WIN a.qas 0 10\nSEG WIN b.qas 10 10\n");
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(rig.mgr.MapFiles().Contains(map));
  // One trust check for the whole map, made with the map's own URL.
  EXPECT_EQ(rig.host.checked, std::vector<std::string>{kMapUrl});
  // Reading the map launched the runtime of its version and queued the first segment ahead.
  EXPECT_EQ(rig.host.launches, std::vector<std::string>{"0.7"});
  auto* first = static_cast<SegFile*>(map->Segments().Last());
  EXPECT_TRUE(rig.mgr.Preload().Contains(first));
  // The second segment has no PRELOAD option, so it is not queued.
  EXPECT_EQ(rig.mgr.Preload().count(), 1);
  ASSERT_NE(map->graph(), nullptr);

  // The map has been read, so Open has nothing to wait for: it returns kPlugOk rather than
  // kPlugPending and logs its answer before returning. The handle in that answer is the file's net
  // id.
  EXPECT_EQ(map->Open(kMapUrl), kPlugOk);
  EXPECT_EQ(rig.answers.Take(), std::vector<std::string>{"Open 0 " + std::to_string(map->GetNetId())});
  EXPECT_TRUE(map->opened());
  // A second Open of the same file is refused and closes it.
  EXPECT_EQ(map->Open(kMapUrl), kPlugFailed);
  EXPECT_TRUE(map->closed());
  // Closing a file that the refused Open has already closed succeeds.
  EXPECT_EQ(map->Close(), kPlugOk);
}

TEST(MapFileOpen, BeforeTheMapIsReadAsksForItAndAnswersAtItsEnd) {
  MapRig rig;
  // Made without a URL: Open supplies it, then asks the browser for the map and puts the file
  // among the streams.
  auto* map = new MapFile(&rig.mgr, &rig.host, nullptr);
  map->SetAnswers(&rig.answers);
  // Pending means that exactly one answer is still owed, and pending() tells which kind.
  EXPECT_EQ(map->Open(kMapUrl), kPlugPending);
  EXPECT_EQ(rig.Requests(), std::vector<std::string>{kMapUrl});
  EXPECT_TRUE(rig.mgr.Streams().Contains(map));
  EXPECT_EQ(map->pending(), kPendOpen);
  // The browser's stream for it finds it among the streams without one.
  ASSERT_EQ(rig.mgr.Streams().FindByUrl(kMapUrl, 1), map);
  ASSERT_EQ(map->StreamOpen(kMapUrl, "text/plain", 0, 0, nullptr), kPlugOk);
  // A refused StreamOpen must leave the running stream and the pending Open alone. The feed below
  // still completes on the same object.
  EXPECT_EQ(map->StreamOpen(kMapUrl, "text/plain", 0, 0, nullptr), kPlugFailed);  // already streaming
  EXPECT_TRUE(rig.answers.log.empty());
  // Pieces of three bytes cut through the lines, and the Open must be answered once, at the end of
  // the stream, not when some line is accepted.
  ASSERT_EQ(rig.Feed(map, "VER 0 8\nSEG WIN a.qas 0 10\n", 3), map);
  EXPECT_EQ(rig.answers.Take(), std::vector<std::string>{"Open 0 " + std::to_string(map->GetNetId())});
  EXPECT_EQ(map->pending(), kPendNone);
  EXPECT_EQ(map->StreamOpen(kMapUrl, "text/plain", 0, 0, nullptr), kPlugFailed);  // already read
}

// A failed map answers its pending Open with handle -1 and deletes itself. The status tells the
// causes apart: -1 for a refused version or a bad line, -2 for a bad name, -13 for the trust
// decision. The bad line is a first segment at 5, where 0 is required.
TEST(MapFileOpen, FailuresAnswerThePendingOpen) {
  struct Case {
    const char* what;
    const char* text;
    int32_t security;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"an unaccepted version", "VER 0 9\nSEG WIN a.qas 0 10\n", 0, {"Open -1 -1"}},
      {"a failed line", "VER 0 8\nSEG WIN a.qas 5 10\n", 0, {"Open -1 -1"}},
      {"a bad name", "VER 0 8\nSEG WIN a/b 0 10\n", 0, {"Open -2 -1"}},
      {"the user cancels the security dialog", "VER 0 8\nSEG WIN a.qas 0 10\n", kPlugSecurity, {"Open -13 -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapRig rig;
    // With no security manager set, the fake host returns this value as its decision. The other
    // rows use 0, which lets the piece through.
    rig.host.security_result = c.security;
    auto* map = new MapFile(&rig.mgr, &rig.host, kMapUrl);
    map->SetAnswers(&rig.answers);
    ASSERT_EQ(map->Open(kMapUrl), kPlugPending);
    map->StreamOpen(kMapUrl, "text/plain", 0, 0, nullptr);
    // From here on the map no longer exists. The checks go through the rig and its answers, not
    // through the pointer.
    EXPECT_EQ(rig.Feed(map, c.text, 0), nullptr);
    EXPECT_EQ(rig.answers.Take(), c.answers);
    EXPECT_EQ(rig.Find(), nullptr);
    // This covers the cancelled row too: its text is good, so the launch must come after the trust
    // decision.
    EXPECT_TRUE(rig.host.launches.empty());
  }
}

// When the browser refuses the request, Open returns that status directly and leaves nothing
// pending, so no later answer is owed.
TEST(MapFileOpen, TheBrowserRefusingTheMapClosesIt) {
  MapRig rig;
  rig.mgr.open_result = kPlugSecurity;
  auto* map = new MapFile(&rig.mgr, &rig.host, kMapUrl);
  EXPECT_EQ(map->Open(kMapUrl), kPlugSecurity);
  EXPECT_TRUE(map->closed());
  EXPECT_EQ(map->pending(), kPendNone);
  // A refused Open closes the map without deleting it, unlike a failure while streaming, so the
  // test has to free it.
  delete map;
}

// The limit counts from the last data, not from the start. The clock begins at 1000: at 1029 the
// timer accepts, the second write restarts the wait, 1058 is 29 seconds later and still fine, and
// 1059 makes 30 and times out. By then 59 seconds have passed since the stream opened.
TEST(MapFileOpen, ThirtySecondsWithoutDataTimeOut) {
  MapRig rig;
  auto* map = new MapFile(&rig.mgr, &rig.host, kMapUrl);
  map->SetAnswers(&rig.answers);
  ASSERT_EQ(map->Open(kMapUrl), kPlugPending);
  map->StreamOpen(kMapUrl, "text/plain", 0, 0, nullptr);
  map->StreamWrite(0, 8, "VER 0 8\n");
  rig.mgr.now += 29;
  EXPECT_EQ(map->StreamTimer(), kPlugOk);
  // Starts at position 8 because the first line took 8 bytes. Half a line is enough to count as
  // data.
  map->StreamWrite(8, 4, "SEG ");
  rig.mgr.now += 29;
  EXPECT_EQ(map->StreamTimer(), kPlugOk);
  rig.mgr.now += 1;
  // The timer answers the Open with -6 and deletes the map inside this call, so the pointer is
  // dead afterwards.
  EXPECT_EQ(map->StreamTimer(), kPlugTimeout);
  EXPECT_EQ(rig.answers.Take(), std::vector<std::string>{"Open -6 -1"});
  EXPECT_EQ(rig.Find(), nullptr);
}

// The browser ends a notified request: without a stream the map fails at once (as the time-out would);
// once its stream came, the stream's own end decides and the notice changes nothing.
TEST(MapFileOpen, ARequestTheBrowserEndedWithoutAStreamFailsAtOnce) {
  struct Case {
    const char* what;
    bool stream;
    int32_t reason;
    std::vector<std::string> answers;
    bool alive;
  } cases[] = {
      {"no stream, a network error", false, kStreamNetworkError, {"Open -1 -1"}, false},
      {"no stream, a user break", false, kStreamUserBreak, {"Open -1 -1"}, false},
      {"no stream yet, done", false, kStreamDone, {}, true},
      {"a stream open, a network error", true, kStreamNetworkError, {}, true},
  };
  for (const Case& c : cases) {
    MapRig rig;
    auto* map = new MapFile(&rig.mgr, &rig.host, kMapUrl);
    map->SetAnswers(&rig.answers);
    ASSERT_EQ(map->Open(kMapUrl), kPlugPending) << c.what;
    if (c.stream) map->StreamOpen(kMapUrl, "text/plain", 0, 0, nullptr);
    // This call may delete the map, so the code below looks it up again through Find() and does
    // not use the old pointer.
    map->UrlNotify(c.reason, 0);
    EXPECT_EQ(rig.answers.Take(), c.answers) << c.what;
    EXPECT_EQ(rig.Find() != nullptr, c.alive) << c.what;
    // For the rows that survive, the Open must still be waiting, and what follows proves that the
    // notice did no hidden harm: an open stream can be read to its end.
    if (MapFile* left = rig.Find()) {
      EXPECT_EQ(left->pending(), kPendOpen) << c.what;
      if (c.stream) {
        EXPECT_EQ(rig.Feed(left, "VER 0 8\nSEG WIN a.qas 0 10\n", 0), left) << c.what;
        EXPECT_FALSE(rig.answers.Take().empty()) << c.what << ": the read map answers the open";
      } else {
        // A request reported as done without a stream is not failed at once, but the 30 second
        // limit still applies to it.
        rig.mgr.now += 30;
        EXPECT_EQ(left->StreamTimer(), kPlugTimeout) << c.what;
      }
    }
  }
}

// Three ways to end a file, none of which logs an answer here: closing one that was not opened
// fails, cancelling a pending Open closes the file silently, and closing it again succeeds.
TEST(MapFileOpen, CloseAndCancel) {
  MapRig rig;
  MapFile* map = rig.Load("VER 0 8\nSEG WIN a.qas 0 10\n");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Close(), kPlugFailed);  // never opened
  EXPECT_TRUE(rig.answers.log.empty());

  // A second map with its own URL, left waiting for a stream that does not come.
  auto* pending = new MapFile(&rig.mgr, &rig.host, "http://h/p/lib.qam");
  pending->SetAnswers(&rig.answers);
  ASSERT_EQ(pending->Open("http://h/p/lib.qam"), kPlugPending);
  pending->CancelPending();
  EXPECT_TRUE(pending->closed());
  EXPECT_EQ(pending->pending(), kPendNone);
  EXPECT_EQ(pending->Close(), kPlugOk);
  EXPECT_TRUE(rig.answers.log.empty());  // it was closed already
  // Cancelling closes the file but leaves the object alive, so the test deletes it.
  delete pending;
}

// ---- The trust decision ------------------------------------------------------------------------------------

class MapFileSecurity : public ::testing::Test {
 protected:
  // Windows, dialogs and key state are set through free functions and not through the fixture, so
  // they can outlast a test. Each test starts from a known state, with the control key up.
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetDialogs();
    plat::test::SetKeyState(plat::VK_CONTROL, false);
  }
  void TearDown() override {
    plat::test::ResetDialogs();
    plat::test::ResetWindowSystem();
  }
  // Being a member, it is built before SetUp and destroyed after TearDown, so the installation
  // exists for the whole test.
  plat::test::TempInstallation vi_;
};

// Runs the real trust decision instead of a canned result. The last BYPASSSECURITYDIALOG value
// counts, so true followed by false brings the dialog back. The option stands after the SEG line
// and still works, because the decision is taken once the whole map has been read.
TEST_F(MapFileSecurity, BypassGivesNonTrustingWithoutADialog) {
  struct Case {
    const char* what;
    const char* opt;
    bool dialog;
  };
  const Case cases[] = {
      {"no option: the dialog asks", "", true},
      {"bypass", "OPT WIN BYPASSSECURITYDIALOG=TRUE\n", false},
      {"bypass switched off again", "OPT WIN BYPASSSECURITYDIALOG=true\nOPT WIN BYPASSSECURITYDIALOG=false\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so the list of shown dialogs must be emptied here or the counts
    // below would add up from case to case.
    plat::test::ResetDialogs();
    MapRig rig;
    SecurityMgr security(&rig.mgr);
    security.Init(&rig.mgr, kNonTrusting, kTrustOnlyListed, false, true);
    // From now on the fake host asks this manager through CheckUrl and ignores its own
    // security_result.
    rig.mgr.security = &security;
    // Queued before Load because the dialog opens and closes inside that call. In the bypass case
    // the button stays unused.
    plat::test::QueueDialogButton(plat::IDCANCEL);
    MapFile* map = rig.Load(std::string("VER 0 8\nSEG WIN a.qas 0 10\n") + c.opt);
    EXPECT_EQ(plat::test::ShownDialogs().size(), c.dialog ? 1u : 0u);
    // The mode is the same in all three cases: bypassing skips the question but grants no trust.
    EXPECT_EQ(security.GetSecurityMode(), kNonTrusting);
    // Cancelling the dialog refuses the piece; without the dialog it runs, untrusted.
    EXPECT_EQ(map != nullptr, !c.dialog);
    EXPECT_EQ(rig.host.launches.size(), c.dialog ? 0u : 1u);
  }
}

// ---- Searches ------------------------------------------------------------------------------------------------

TEST(MapFileSearch, LibrariesContentsAndRetrieve) {
  MapRig rig;
  MapFile* map = rig.Load(
      "VER 0 8\nSEG WIN a.qas 0 1\nLIB WIN one.qam First\nLIB WIN two.qam Second PREEMPT\n"
      "BIN WIN pre.dat Pre.dat PREEMPT,ONDEMAND\nGET media\nBIN WIN clip.wav clip.wav ONDEMAND\n");
  ASSERT_NE(map, nullptr) << Summary(rig, map);
  // Each row names the kind of search, its argument and the PREEMPT filter, which Retrieve does
  // not take. Names of libraries and local names of contents match without regard to case, but a
  // file name given to Retrieve has to match exactly.
  struct Case {
    const char* what;
    int op;  // 0 library, 1 content, 2 retrieve
    const char* name;
    bool preempt;
    int32_t result;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"a library by name, without case", 0, "FIRST", false, 0, {"SearchLibrary 0 http://h/p/one.qam"}},
      {"a PREEMPT library", 0, "second", true, 0, {"SearchLibrary 0 http://h/p/two.qam"}},
      {"only PREEMPT libraries", 0, "First", true, kPlugNotFound, {}},
      {"no such library", 0, "Third", false, kPlugNotFound, {}},
      // The piece is not trusted: found content files refuse their download.
      {"content by local name", 1, "CLIP.WAV", false, kPlugSecurity, {}},
      {"only PREEMPT content", 1, "clip.wav", true, kPlugNotFound, {}},
      {"PREEMPT content", 1, "pre.dat", true, kPlugSecurity, {}},
      {"retrieve by URL", 2, "http://h/p/media/clip.wav", false, kPlugSecurity, {}},
      {"retrieve by file name", 2, "clip.wav", false, kPlugSecurity, {}},
      {"retrieve needs the exact file name", 2, "CLIP.WAV", false, kPlugNotFound, {}},
      {"retrieve of something else", 2, "http://h/p/other.wav", false, kPlugNotFound, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t r = c.op == 0   ? map->SearchLibrary(c.name, c.preempt)
                : c.op == 1 ? map->SearchContent(c.name, c.preempt)
                            : map->Retrieve(c.name);
    EXPECT_EQ(r, c.result);
    // A search that fails reports through its return value alone. Only the library hits log an
    // answer, and they do so inside the call.
    EXPECT_EQ(rig.answers.Take(), c.answers);
    // Nothing may stay pending, as the same map serves all the rows and a leftover would disturb
    // the next one.
    EXPECT_EQ(map->pending(), kPendNone);
  }
  // The manager asks which read map names a library (a library's own map then needs no trust dialog).
  EXPECT_EQ(FindLibraryOwner(&rig.mgr, "http://h/p/TWO.qam"), map);
  // This URL belongs to no library, so there is no owner. The lookup above also shows that library
  // URLs are compared without case.
  EXPECT_EQ(FindLibraryOwner(&rig.mgr, "http://h/p/clip.wav"), nullptr);
  EXPECT_EQ(FindLibraryOwner(&rig.mgr, nullptr), nullptr);
}

}  // namespace
