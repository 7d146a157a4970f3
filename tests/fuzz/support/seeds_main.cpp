// Writes the seed inputs of the fuzz targets into <folder>/<target>/ (tests/fuzz/seeds): each a small
// well-formed input laid out here from the stored and wire formats, or taken from the test support's
// piece builder, so that a target starts from inputs that reach past its first checks.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/support/sample_piece.h"
#include "tests/support/media_bytes.h"
#include "tests/support/movie_builder.h"
#include "tests/support/piece_builder.h"
#include "tests/support/stored_text_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

void Seed(const char* target, const char* name, const Bytes& bytes) {
  std::string dir = g_root + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- record lists: {u16 0, records {u16 size, u32 id, data, u16 size}, u16 0}

Bytes RecordListBlock(const std::vector<std::pair<uint32_t, std::string>>& records) {
  Bytes b;
  Put16(b, 0);
  for (auto& [id, data] : records) {
    uint16_t size = static_cast<uint16_t>((6 + data.size() + 1) & ~1u);
    Put16(b, size);
    Put32(b, id);
    Text(b, data);
    if (data.size() % 2) b.push_back(0);
    Put16(b, size);
  }
  Put16(b, 0);
  return b;
}

void RecordLists() {
  Bytes a = RecordListBlock({{1, "first"}, {2, "\x81nested"}, {3, "last"}});
  Bytes b = RecordListBlock({{7, "inner"}, {8, "\x80self"}});
  Bytes seed;
  Put16(seed, 7);  // the id looked for
  seed.push_back(static_cast<uint8_t>(16 * 0 + 8));  // first list: half; second: the rest
  seed.push_back(1 | 8);                               // remove the found record, insert before it
  Bytes one = seed;
  one[2] = 0x8;
  one.insert(one.end(), a.begin(), a.end());
  one.insert(one.end(), b.begin(), b.end());
  Seed("dmlist_fuzz", "nested", one);
  Bytes plain = seed;
  plain[2] = 0xFF;
  plain.insert(plain.end(), a.begin(), a.end());
  Seed("dmlist_fuzz", "plain", plain);
}

// ---- profiles and the installation's settings ('@' is the sandbox)

void Profiles() {
  Bytes s{0x35};
  Text(s,
       "; the installation\r\n[Drives]\r\nC=@c\r\nD = @d , cdrom\r\nE=@e,removable\r\n\r\n"
       "[Shares]\r\n\\\\srv\\share=@s\r\n[Network]\r\nN=\\\\srv\\share\r\n"
       "[Paths]\r\na=C:\\WINDOWS\\..\\x.txt\r\nb=N:\\f\\g\r\nc=\\\\srv\\share\\..\\..\\z\r\nd=D:up\\..\\..\r\n"
       "e=\"C:\\out\\etc\"\r\n");
  Seed("profile_fuzz", "settings", s);
  Bytes p{0x0B};
  Text(p, "[Options]\nName = \"quoted value\" \nCount=42\n;comment=1\n[Empty]\n\n[options]\nName=second\nx\n=novalue\n");
  Seed("profile_fuzz", "profile", p);
}

// ---- the cross-process frame stream: {u8 op, u8 length, bytes}, a frame of 128 bytes
//   {u32 kind, u32 seq, u32 hwnd, u32 msg, u32 wparam, i32 lparam, i64 value, u32 ok, char name[64],
//   i32 arg[6]}

Bytes FrameChunk(uint8_t op, uint32_t kind, uint32_t seq, uint32_t hwnd, uint32_t msg, uint32_t wparam,
                 int64_t value) {
  Bytes f;
  Put32(f, kind);
  Put32(f, seq);
  Put32(f, hwnd);
  Put32(f, msg);
  Put32(f, wparam);
  Put32(f, 0);
  Put32(f, static_cast<uint32_t>(value));
  Put32(f, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
  Put32(f, 1);
  Bytes c{op, static_cast<uint8_t>(f.size())};
  c.insert(c.end(), f.begin(), f.end());
  return c;
}

void Frames() {
  enum : uint32_t { kHello = 1, kSend, kReply, kPost, kIsWindow, kMapping };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes hello = FrameChunk(0, kHello, 0, 0, 0, 0, 0);
  Seed("ipcframe_fuzz", "sends",
       join({hello, FrameChunk(0x04 | 0x40, kSend, 5, 0, 0, 20, 0), FrameChunk(0x04, kPost, 0, 0, 0x40C, 1, 0),
             FrameChunk(0x04, kIsWindow, 6, 0, 0, 0, 0), Bytes{2, 0}}));
  Seed("ipcframe_fuzz", "mapping",
       join({hello, FrameChunk(0x10 | 0x20, kMapping, 0, 0, 0, 0, 4096), Bytes{2, 0},
             FrameChunk(0x10, kMapping, 0, 0, 0, 0, 100)}));
  Seed("ipcframe_fuzz", "reply",
       join({hello, FrameChunk(0x08, kReply, 0, 0, 0, 0, 77), Bytes{3 | 0x80, 9}, Bytes{1, 50, 1, 0, 0, 0}}));
  Seed("ipcframe_fuzz", "nohello", join({FrameChunk(0x04, kSend, 1, 0, 0x40C, 3, 0), Bytes{2, 0}}));
}

// ---- a held window's notes and shared file: {u8 op, u8 length, bytes}; ops 0 place, 1 a file
// {u8 width, u8 height, ...}, 2 a write {u16 offset / 4, bytes}, 3 a frame {u32 number}, 5 focus, 6 capture,
// 4 gone, 7 a pump

void HeldSurfaces() {
  auto chunk = [](uint8_t op, const Bytes& bytes) {
    Bytes c{op, static_cast<uint8_t>(bytes.size())};
    c.insert(c.end(), bytes.begin(), bytes.end());
    return c;
  };
  Bytes red;
  Put16(red, 4096 / 4);  // the first pixels, after the header
  for (int k = 0; k < 48; ++k) red.insert(red.end(), {0, 0, 0xFF, 0});
  Bytes ring;
  Put16(ring, (32 + 1 * (8 + 8 * 16)) / 4);  // frame 1's entry
  for (uint32_t v : {1u, 1u, 0u, 0u, 16u, 3u}) Put32(ring, v);
  Bytes frame;
  Put32(frame, 1);
  Bytes s;
  for (const Bytes& c : {chunk(0, {0, 0, 0, 0, 1}), chunk(1, {16, 8}), chunk(2, red), chunk(2, ring), chunk(3, frame),
                         chunk(7, {}), chunk(5, {1}), chunk(6, {1}), chunk(0, {10, 4, 10, 4, 1}), chunk(6, {0}),
                         chunk(4, {}), chunk(7, {})})
    s.insert(s.end(), c.begin(), c.end());
  Seed("heldsurface_fuzz", "frames", s);
}

// ---- session questions: {u8 op, u16 length, bytes}; a question is {u32 kind, text}

void Questions() {
  auto question = [](uint8_t op, uint32_t kind, const std::string& text) {
    Bytes q;
    Put32(q, kind);
    Text(q, text);
    Bytes c{op};
    Put16(c, static_cast<uint16_t>(q.size()));
    c.insert(c.end(), q.begin(), q.end());
    return c;
  };
  Bytes a = question(1, 1, "C:\\LESSONS\\INTRO.A7P");
  Bytes b = question(1, 1, "\\\\srv\\share\\x");
  Bytes c = question(0, 2, "second on the same connection");
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  Seed("session_fuzz", "questions", all);
  Bytes big = question(1 | 6, 1, std::string(1100, 'x'));  // four times over: past the longest question
  Seed("session_fuzz", "oversized", big);
  Seed("session_fuzz", "short", Bytes{1, 2, 0, 1, 0});
}

// ---- a world's header record (and one more record it may name)

void Worlds() {
  const auto& piece = fuzzsupport::SamplePiece();
  Bytes header;
  for (const auto& r : piece)
    if (r.number == 1) header = r.bytes;
  if (header.empty()) return;
  Seed("world_fuzz", "header", header);
  // The link table moved to record 250, with a link whose name lies past the names' end.
  Bytes moved = header;
  moved.resize(1212, 0);
  moved[2 * 5] = 250;
  moved[2 * 5 + 1] = 0;
  Bytes table(16, 0);
  table[1] = 0x80;
  table[6] = 2;
  Bytes link(16, 0);
  link[0] = 1;
  link[4] = 1;
  link[6] = 7;
  link[10] = 0xF0;
  table.insert(table.end(), link.begin(), link.end());
  link[10] = 8;
  table.insert(table.end(), link.begin(), link.end());
  moved.insert(moved.end(), table.begin(), table.end());
  Seed("world_fuzz", "linktable", moved);
  Seed("world_fuzz", "short", Bytes(header.begin(), header.begin() + 40));
}

// ---- group records: {u8 ops, u16 tag, u8 stop} then a tagged block {u16 tag, u16 length, data}... 0

void Groups() {
  Bytes block = q7test::PropBlockBytes({{1, {'a', 'b', 'c'}}, {2, {'h', 'e', 'l', 'l', 'o', 0}}, {40, Bytes(9, 7)}});
  Bytes seed{0x05, 2, 0, 0};
  seed.insert(seed.end(), block.begin(), block.end());
  Seed("fgroup_fuzz", "block", seed);
  Bytes walk{0xC1, 40, 0, 2};
  walk.insert(walk.end(), block.begin(), block.end());
  Seed("fgroup_fuzz", "walk", walk);
  Bytes cut = seed;
  cut.resize(cut.size() - 6);
  Seed("fgroup_fuzz", "cut", cut);
}

// ---- edit records: {u8 mode, u8 text length, text, runs {i16 start, i16 end, u32 value, u16 kind}}

void Edits() {
  const std::string text = "Total: XX and YY, name NN.";
  auto run = [](Bytes& b, int16_t start, int16_t end, uint32_t value, uint16_t kind) {
    Put16(b, static_cast<uint16_t>(start));
    Put16(b, static_cast<uint16_t>(end));
    Put32(b, value);
    Put16(b, kind);
  };
  for (uint8_t mode : {uint8_t{8}, uint8_t{9}, uint8_t{10}, uint8_t{12}}) {
    Bytes b{mode, static_cast<uint8_t>(text.size())};
    Text(b, text);
    run(b, 7, 9, 0xFF0000, 4);
    run(b, 14, 16, 0xFF0001, 4);
    run(b, 23, 25, 0xFF0002, 5);
    run(b, 0, 5, 0, 4);
    char name[16];
    std::snprintf(name, sizeof name, "mode%u", mode);
    Seed("embed_fuzz", name, b);
  }
}


// ---- stored texts, in this program's order (unpacking) and in both orders (conversion)

void StoredTexts() {
  q7test::StoredTextSpec s = q7test::PlainStoredText("Hello\rworld, styled", 3);
  s.entries.push_back({6, -2, 4, 1});
  s.lines = {{0, 0, 0, 12}, {6, 16, 0, 28}, {20, 32, 0, 44}};
  s.runs = {{0, 5, 3, 1}, {6, 11, 0x01020304, 3}, {12, 14, 7, 4}, {0, 20, 0xFF, 6}};
  Seed("storedtext_fuzz", "whole", q7test::BuildStoredText(s));
  q7test::StoredTextSpec part = s;
  part.lines.clear();
  part.platform = 2;
  Seed("storedtext_fuzz", "part", q7test::BuildStoredText(part));
  Seed("storedtext_fuzz", "empty", q7test::BuildStoredText(q7test::PlainStoredText("")));
  Seed("storedtextswap_fuzz", "native", q7test::BuildStoredText(s));
  s.bigEndian = true;
  Seed("storedtextswap_fuzz", "foreign", q7test::BuildStoredText(s));
  s.version = 9;
  Seed("storedtextswap_fuzz", "version9", q7test::BuildStoredText(s));
}

// ---- character maps: {u8 flags, u8 options size, u16 font-map record size, options, record, text}

void CharMaps() {
  Bytes mac_to_win(256), win_to_mac(256);
  for (int i = 0; i < 256; ++i) {
    mac_to_win[i] = static_cast<uint8_t>(i < 128 ? i : 383 - i);  // the upper half reversed
    win_to_mac[i] = static_cast<uint8_t>(i);
  }
  Bytes record = q7test::PropBlockBytes({{200, mac_to_win}, {201, win_to_mac}, {7, {1, 2, 3}}});
  const std::string text = "caf\xE9 na\xEFve \x83\x5C \x81";
  for (uint8_t flags : {uint8_t{2}, uint8_t{3}, uint8_t{2 | 8}, uint8_t{3 | 8 | 4}}) {
    Bytes b{flags, 4};
    Put16(b, static_cast<uint16_t>(record.size()));
    Put32(b, 232);
    b.insert(b.end(), record.begin(), record.end());
    Text(b, text);
    char name[16];
    std::snprintf(name, sizeof name, "flags%u", flags);
    Seed("charmap_fuzz", name, b);
  }
}

// ---- records by type: {u8 type, u8 flags (bit 0 direction, the rest the node count / 2), the record}:
// the sample piece's typed records, in this machine's order.

void RecordsByType() {
  for (const auto& r : fuzzsupport::SamplePiece()) {
    if (r.type >= 63) continue;
    Bytes b{static_cast<uint8_t>(r.type), 14 & 0xFE};
    b.insert(b.end(), r.bytes.begin(), r.bytes.end());
    char name[24];
    std::snprintf(name, sizeof name, "type%u-record%u", r.type, r.number);
    Seed("swaptype_fuzz", name, b);
  }
  // Tagged items ending in a lone zero tag, and a counted array.
  Bytes tagged{57, 0};
  Put16(tagged, 3);
  Put16(tagged, 4);
  Put32(tagged, 0x01020304);
  Put16(tagged, 0);
  Seed("swaptype_fuzz", "tagged", tagged);
  Bytes counted{41, 0};
  Put16(counted, 3);
  Put16(counted, 1);
  Put16(counted, 2);
  Put16(counted, 3);
  Seed("swaptype_fuzz", "counted", counted);
}

}  // namespace

// ---- trigger dependency blocks and saved trigger lists: chunks {u8 what, u16 length, bytes}

void Chunk(Bytes& b, uint8_t what, const Bytes& bytes) {
  b.push_back(what);
  Put16(b, static_cast<uint16_t>(bytes.size()));
  b.insert(b.end(), bytes.begin(), bytes.end());
}

void Triggers() {
  // Adds on an icon's property 1003 (the block's unused first word picks icon, property and kind), with
  // an icon-done and a variable entry; then the event at once and marked due.
  Bytes adds;
  Chunk(adds, 0, q7test::DependencyBlockBytes(0, 1u << 2 | 1u << 1, {{2, 0, 0}, {1, 1, 0}}));
  Bytes now;
  Put32(now, 0x80000000u | 2);
  Chunk(adds, 1, now);
  Bytes due;
  Put32(due, 2 | 5u << 5);
  Chunk(adds, 1, due);
  Seed("triggers_fuzz", "adds", adds);

  // A saved list of one record of one entry and the sentinel, in a block of 528 bytes.
  Bytes saved;
  Put32(saved, 0);
  Put16(saved, 0);  // the record id, filled in by the target
  Put16(saved, 46 + 56);
  Put16(saved, 528);
  Put32(saved, 1u << 2);
  Bytes list(528, 0);
  auto at16 = [&](size_t at, uint16_t v) { list[at] = static_cast<uint8_t>(v), list[at + 1] = static_cast<uint8_t>(v >> 8); };
  auto at32 = [&](size_t at, uint32_t v) { at16(at, static_cast<uint16_t>(v)), at16(at + 2, static_cast<uint16_t>(v >> 16)); };
  at16(0, 56);
  at32(2, 2);
  at32(6, 0x10001);
  at16(10, 1008);
  at32(34, 0x10001);
  at32(42, 1u << 2);
  at16(46, 2);
  at16(56, 46);
  at32(58, 1);
  saved.insert(saved.end(), list.begin(), list.end());
  Bytes restore;
  Chunk(restore, 3, saved);
  Chunk(restore, 1, now);
  Seed("triggers_fuzz", "restore", restore);
}

// ---- external functions: stored descriptions, and a library's header list and prototypes (the header
// target's first byte is the length of the name it looks for).

void ExternalFunctions() {
  const char* descriptions[] = {"LALL", "SV", "LLS", "DBCIWFDPU", "XL"};
  int n = 0;
  for (const char* d : descriptions) {
    Bytes b;
    Text(b, d);
    b.push_back(0);
    Seed("extdesc_fuzz", ("desc" + std::to_string(n++)).c_str(), b);
  }
  Bytes list;
  list.push_back(5);
  Text(list, "alias");
  for (const char* line : {"Other=Thing", "alias=\t RealAlias", "Plain"}) {
    Text(list, line);
    list.push_back(0);
  }
  list.push_back(0);
  Seed("dllheader_fuzz", "list", list);
  Bytes prototype;
  prototype.push_back(0);
  for (const char* part : {"C:\\libs\\other.u32", "LONG", "LL"}) {
    Text(prototype, part);
    prototype.push_back(0);
  }
  Seed("dllheader_fuzz", "prototype", prototype);
}

// ---- input scripts: every command once, with absolute and relative times

void InputScripts() {
  Bytes b;
  Text(b,
       "# a scripted run\n"
       "500 shot before\n"
       "+20 move 150 150\n"
       "+20 click 200 150\n"
       "+0 down right\n"
       "+5 up right\n"
       "+10 keydown shift\n"
       "+0 key F1\n"
       "+0 keyup 0x10\n"
       "+0 type Hello, world\n"
       "+500 shot after\n"
       "+20 close\n");
  Seed("inputscript_fuzz", "every_command", b);
}

// A built movie of three frames (a key frame, two deltas) with the loop record, its frames' bits laid
// one chunk after the other; and the saved states of two sprites with a sprite's state block.
void Movies() {
  q7test::MovieBuilder movie(8, 4);
  movie.AddColourTable({0xFFFFFF, 0x000000, 0xFF0000});
  std::vector<uint8_t> picture(32, 0);
  movie.AddFrame(picture, true);
  picture[9] = 2;
  movie.AddFrame(picture);
  picture[18] = 1;
  movie.AddFrame(picture);
  movie.SetLoop(true);
  const std::vector<Bytes> chunks = movie.Chunks();
  Bytes input = movie.Description();
  Put16(input, static_cast<uint16_t>(chunks[0].size()));
  input.insert(input.end(), chunks[0].begin(), chunks[0].end());
  input.insert(input.end(), chunks[1].begin(), chunks[1].end());
  Seed("framemovie_fuzz", "three_frames_loop", input);
}

void AssetStates() {
  Bytes table;
  for (const auto& [index, offset] : std::vector<std::pair<uint16_t, uint32_t>>{{5, 0}, {7, 6}, {0, 10}}) {
    Put16(table, index);
    Put32(table, offset);
  }
  Bytes input;
  Put16(input, static_cast<uint16_t>(table.size()));
  input.insert(input.end(), table.begin(), table.end());
  Put32(input, 2);  // read as a sprite's state: 2 bytes follow
  input.insert(input.end(), {1, 2, 3, 4, 5, 6});
  Seed("assetstate_fuzz", "two_sprites", input);
}

// The media module's three formats, from the test builders.
void MediaFiles() {
  Seed("kivoswav_fuzz", "stereo16.wav", q7test::WavBytes(22050, 2, 16, q7test::PcmPattern(64, 2, 16)));
  Seed("kivoswav_fuzz", "mono8_list.wav",
       q7test::WavBytes(8000, 1, 8, q7test::PcmPattern(33, 1, 8), q7test::RiffChunk("LIST", {1, 2, 3})));
  Seed("kivosolder_fuzz", "code4.snd", q7test::OlderSoundBytes(4, 0, 1, 8, q7test::PcmPattern(64, 1, 8)));
  Seed("kivosolder_fuzz", "stored.snd", q7test::OlderSoundBytes(0, 16000, 2, 16, q7test::PcmPattern(16, 2, 16)));
  const auto colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x203040 * x + 0x50 * y); };
  Seed("kivosbmp_fuzz", "rgb24.bmp", q7test::BmpBytes(5, 3, 24, colour));
  Seed("kivosbmp_fuzz", "pal8.bmp", q7test::BmpBytes(6, 4, 8, colour));
}

// Stored media records: the 56-byte header, a kind's media data behind its file-spec part {u16 1700, u16 0},
// an appended block.
void MediaRecords() {
  const auto record = [](uint16_t kind, const Bytes& data, const Bytes& appended) {
    Bytes b;
    Put32(b, 2);
    Bytes name(32, 0);
    std::memcpy(name.data(), "kQelCfFormat_BMP", 16);
    b.insert(b.end(), name.begin(), name.end());
    Put16(b, kind);
    Put32(b, static_cast<uint32_t>(data.size()));
    Put32(b, 56);
    Put32(b, static_cast<uint32_t>(appended.size()));
    Put32(b, static_cast<uint32_t>(56 + data.size()));
    b.push_back(1);  // fit mode
    b.push_back(4);  // alignment
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), appended.begin(), appended.end());
    if (b.size() & 1) b.push_back(0);
    return b;
  };
  const auto named = [](const char* format) {
    Bytes b;
    Put16(b, 1700);
    Put16(b, 0);
    Bytes name(256, 0);
    std::memcpy(name.data(), format, std::strlen(format));
    b.insert(b.end(), name.begin(), name.end());
    return b;
  };
  Bytes embedded;
  Put16(embedded, 1700);
  Put16(embedded, 0);
  Put32(embedded, 0);
  Bytes name(256, 0);
  std::memcpy(name.data(), "kQelCfFormat_BMP", 16);
  embedded.insert(embedded.end(), name.begin(), name.end());
  Put32(embedded, 6);
  embedded.insert(embedded.end(), {'B', 'M', 6, 0, 0, 0});
  Seed("mediaobject_fuzz", "embedded", record(6, embedded, {7, 7, 7}));
  Bytes in_record = named("kQelCfFormat_WAV");
  Put32(in_record, 0x00030009);
  Seed("mediaobject_fuzz", "record", record(2, in_record, {}));
  Seed("mediaobject_fuzz", "icon_chunks", record(3, named("VOX"), {1}));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzzseeds <seeds folder>\n");
    return 2;
  }
  g_root = argv[1];
  ::mkdir(g_root.c_str(), 0755);
  RecordLists();
  MediaFiles();
  Profiles();
  Frames();
  HeldSurfaces();
  Questions();
  Worlds();
  Groups();
  Edits();
  CharMaps();
  StoredTexts();
  RecordsByType();
  Triggers();
  ExternalFunctions();
  InputScripts();
  Movies();
  AssetStates();
  MediaRecords();
  return 0;
}
