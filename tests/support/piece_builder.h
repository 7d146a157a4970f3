// Writes a whole piece or library through the record writer: the header record, structure and property
// groups, the title store and its hash, the variable dictionaries and library links. The bytes are laid
// out here from the stored-format tables, independently of the node store that reads them.
//
//   PieceBuilder b;
//   uint16_t map = b.Root(kNodeMap);
//   b.Display(map, "Intro");
//   uint16_t q = b.Interaction(map, "Question");
//   b.Response(q, "Yes");
//   b.Response(q, "No");
//   b.Calc(map, "Set x", code);
//   b.Write("C:\\piece.a7p", 1);
#pragma once
#include <cstdint>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace q7test {

using Bytes = std::vector<uint8_t>;

// {u16 tag, u16 length, data padded to even} ... ended by tag 0.
Bytes PropBlockBytes(const std::map<uint16_t, Bytes>& props);

// A trigger dependency entry {u16 event code, u32 a, u32 b} as authoring stores it.
struct DependencyEntry {
  uint16_t code = 0;
  uint32_t a = 0;
  uint32_t b = 0;
};
// A stored dependency block: u32 0, u32 interval (ms), u32 event mask, then the 10-byte entries.
Bytes DependencyBlockBytes(uint32_t interval, uint32_t mask, const std::vector<DependencyEntry>& entries);

// What a property expression depends on: events {code, argument} (an icon argument is the icon's index
// in its own file) and variables of the piece by name (event 1). A mask of 0 takes the bits of the
// codes named.
struct TriggerDependencies {
  std::vector<std::pair<uint16_t, uint32_t>> events;
  std::vector<std::string> variables;
  uint32_t interval = 0;
  uint32_t mask = 0;
};

class PieceBuilder {
 public:
  struct Node {
    uint32_t type = 0;
    uint32_t subtype = 0;
    uint32_t flags = 0;  // bits 20 and 21 of the first word
    uint16_t parent = 0, next = 0, first_child = 0;
    std::string title;
    Bytes common;    // the common part (length by subtype)
    Bytes specific;  // the type-specific part
    std::map<uint16_t, Bytes> props;
    std::string link_name;
  };

  PieceBuilder();

  // The root (index 1). Indexes 2 to 6 stay empty unless Reserve gives them a type.
  uint16_t Root(uint32_t type, const char* title = "");
  // A node appended as the last child of the parent's list 2 (or list 3 or 4 of a Framework).
  uint16_t Add(uint16_t parent, uint32_t type, const char* title = "", int list = 2);
  // A node at a chosen index (below 7 titles are not read).
  uint16_t AddAt(uint16_t index, uint16_t parent, uint32_t type, const char* title = "", int list = 2);
  uint16_t Display(uint16_t parent, const char* title) { return Add(parent, 1, title); }
  uint16_t Interaction(uint16_t parent, const char* title) { return Add(parent, 4, title); }
  uint16_t Response(uint16_t interaction, const char* title) { return Add(interaction, 6, title); }
  // A Calc icon; code (when given) is its compiled calculation, a CompiledCode block as the interpreter
  // reads it (EngineRig compiles one from text).
  uint16_t Calc(uint16_t parent, const char* title, const Bytes& code = {});
  uint16_t MapIcon(uint16_t parent, const char* title) { return Add(parent, 6, title); }
  uint16_t Sprite(uint16_t parent, const char* title) { return Add(parent, 14, title); }
  // A Sprite icon whose content is a Kivo asset of the type named: property 74 the type's name, and when
  // given property 73 (its media come from a linked file) and saved properties (76, with attribute
  // 0x2070780 saying they were made).
  struct AssetSpriteParts {
    bool linked_file = false;
    Bytes saved_properties;
  };
  uint16_t AssetSprite(uint16_t parent, const char* title, const char* asset_type, const AssetSpriteParts& parts);
  uint16_t AssetSprite(uint16_t parent, const char* title, const char* asset_type) {
    return AssetSprite(parent, title, asset_type, AssetSpriteParts());
  }
  // The contents record of a Display, Interaction or Sprite (specific word 4: the picture record).
  void SetContentsRecord(uint16_t index, uint16_t record) { SetSpecificU16(index, 4, record); }
  // A Display icon (subtype 3) whose contents are the picture record (type 52) of these bytes.
  uint16_t PictureDisplay(uint16_t parent, const char* title, const Bytes& picture) {
    const uint16_t icon = Display(parent, title);
    SetSubtype(icon, 3);
    SetContentsRecord(icon, AddRecord(52, picture));
    return icon;
  }
  // Property 35: the node's content stored as the numbered records of its file, in order.
  void SetChunkList(uint16_t index, const std::vector<uint16_t>& records);
  // A link to a library the piece names but that is never there (a broken link).
  uint16_t BrokenLink(uint16_t node, int16_t target_type);

  Node& At(uint16_t index) { return nodes_[index]; }
  void SetSubtype(uint16_t index, uint32_t subtype);
  void SetCommon(uint16_t index, uint32_t byte, uint8_t value);
  void SetSpecific(uint16_t index, uint32_t byte, uint8_t value);
  void SetSpecificU16(uint16_t index, uint32_t byte, uint16_t value);
  void SetProp(uint16_t index, uint16_t tag, const Bytes& data) { nodes_[index].props[tag] = data; }
  void SetLinkName(uint16_t index, const char* name) { nodes_[index].link_name = name; }
  // The icon's compiled calculation (property 1001) with the has-calculation flag the runtime checks.
  void SetCalcCode(uint16_t index, const Bytes& code);
  // A type-specific attribute (class 2: byte, shift and mask from the code) of the node.
  void SetAttribute(uint16_t index, uint32_t code, uint32_t value);
  // The root icon's settings the runtime reads when it opens the piece: attribute 0x2000308 (the piece
  // keeps a records file), its title (property 20) and the stored window rectangle (property 21).
  void KeepsRecords(bool on = true) { SetAttribute(1, 0x2000308, on ? 1 : 0); }
  void SetPieceTitle(const char* title);
  void SetPieceRect(int16_t left, int16_t top, int16_t right, int16_t bottom);

  // Header words and extra records.
  void SetHeaderWord(uint32_t word, uint16_t value) { header_words_[word] = value; }
  uint16_t AddRecord(uint16_t type, const Bytes& bytes);  // gives the record number
  void WithTitleHash(bool on = true) { title_hash_ = on; }
  void SetNodeCount(uint16_t count) { node_count_ = count; }
  // A header record shorter than the usual 1212 bytes.
  void SetHeaderSize(size_t size) { header_size_ = size; }

  // Variables: the id (1 and up) of a name with a 16-byte stored value.
  uint16_t Variable(const char* name, const Bytes& value16);
  // The id of a variable added before (0 when there is none of that name).
  uint16_t VariableId(const std::string& name) const;
  // The dependency block (property 2000 + property) of an icon's property expression; variables must
  // have been added before.
  void Dependencies(uint16_t icon, uint16_t property, const TriggerDependencies& deps);

  // Library links. A stored library (index 1 and up) is named by a path in the header's library names.
  uint16_t StoredLibrary(const char* path, bool internal = false);
  // A link of the node (Display, Interaction, Calc, Movie, Sound) to a node of a stored library.
  uint16_t LinkTo(uint16_t node, uint16_t library, uint16_t target, int16_t target_type, const char* name = "");

  // Writes the file as a big-endian machine does: header, directory and the records the node store
  // converts (the header record, structure and property groups) in byte order 2.
  void BigEndian(bool on = true) { big_endian_ = on; }
  // Writes the records into a new record file and closes it ("PLIB" for a library). 0 or the error.
  int Write(const char* path, uint16_t slot, const char* type_code = "PCRS");
  // The header record's bytes (for tests that damage it).
  Bytes HeaderBytes();

  // ---- Engine icons: Decisions, Waits, Erase lists, Movies with children, Frameworks and their panes,
  // responses with a branch. Option bytes are laid out as the node attributes read them.

  // A Decision: branching 0-3 (specific byte 0 bits 3-4), repeat mode 0-5 (bits 5-7), reset-paths (bit 1).
  uint16_t Decision(uint16_t parent, const char* title, uint8_t branching, uint8_t repeat, bool resetPaths = false);
  // A Wait with its option byte (specific byte 0: 0x20 button, 0x10 countdown, 0x40 key, 0x80 click).
  uint16_t Wait(uint16_t parent, const char* title, uint8_t options = 0);
  // An Erase icon by mode (0 the list, 1 all but the list, 2 focus) naming {icon index, sub id} pairs.
  uint16_t Erase(uint16_t parent, const char* title, uint8_t mode,
                 const std::vector<std::pair<uint16_t, uint16_t>>& list = {});
  // A Movie icon; concurrency 0 makes the kernel wait for the movie (specific byte 5 bits 3-4). Its
  // attached children are added with Add(movie, ...).
  uint16_t Movie(uint16_t parent, const char* title, uint8_t concurrency = 0);
  // A Framework, and the icons of its pages (list 2), entry pane (list 3) and exit pane (list 4).
  uint16_t Framework(uint16_t parent, const char* title) { return Add(parent, 12, title); }
  uint16_t Page(uint16_t framework, uint32_t type, const char* title) { return Add(framework, type, title, 2); }
  uint16_t EntryPane(uint16_t framework, uint32_t type, const char* title) { return Add(framework, type, title, 3); }
  uint16_t ExitPane(uint16_t framework, uint32_t type, const char* title) { return Add(framework, type, title, 4); }
  // A response of a response type (subtype 2-12) with its branch (0 try again, 1 exit, 2 continue, 3 return;
  // common byte 0 bits 4-5) and the perpetual option (bit 1).
  uint16_t BranchedResponse(uint16_t interaction, const char* title, uint32_t subtype, uint8_t branch,
                            bool perpetual = false);
  // Area (subtype 3) and object (11) responses: the stored rectangle (common bytes 1-8, i16 left, top, right,
  // bottom), the options of common byte 11 (kAreaFollows, kAreaMark, kAreaPointerInside, kAreaHighlight,
  // kAreaDoubleOnly) and the cursor number (raw u16 at common byte 9). An object response lists
  // {icon index, sub id} pairs in property 30.
  static constexpr uint8_t kAreaFollows = 0x04, kAreaMark = 0x08, kAreaPointerInside = 0x20, kAreaHighlight = 0x40,
                           kAreaDoubleOnly = 0x80;
  uint16_t AreaResponse(uint16_t interaction, const char* title, const std::array<int16_t, 4>& rect,
                        uint8_t options = 0, uint8_t branch = 1, uint16_t cursor = 0);
  uint16_t ObjectResponse(uint16_t interaction, const char* title,
                          const std::vector<std::pair<uint16_t, uint16_t>>& objects, uint8_t options = 0,
                          uint8_t branch = 1, uint16_t cursor = 0);
  // A target area (subtype 4) over the rectangle: common byte 9 bit 4 follows expressions, bit 5 any object,
  // bits 6-7 the placing (0 leave, 1 put back, 2 snap); the target object {icon index, sub id} in property 39.
  uint16_t TargetAreaResponse(uint16_t interaction, const char* title, const std::array<int16_t, 4>& rect,
                              std::pair<uint16_t, uint16_t> target, bool anyObject = false, uint8_t placing = 0,
                              uint8_t branch = 1);
  // Responses matched by the piece's state; their expressions (1011 the condition, 1009 the time limit
  // in seconds, 1010 the tries limit) are compiled properties (EngineRig::CompiledProperty).
  // A conditional (type 8) with its automatic matching 0-2 (common byte 1 bits 6-7).
  uint16_t ConditionalResponse(uint16_t interaction, const char* title, uint8_t autoMode, uint8_t branch,
                               bool perpetual = false);
  // A time limit (type 9): interruption during a perpetual call 0-3 (common byte 1 bits 4-5), restart
  // for each try (bit 6), visible clock (bit 7).
  uint16_t TimeLimitResponse(uint16_t interaction, const char* title, uint8_t interruption, bool restartPerTry,
                             bool showClock, uint8_t branch);
  // A text-entry response (subtype 2): its title is the pattern the typed text is matched against.
  uint16_t TextEntryResponse(uint16_t interaction, const char* pattern, uint8_t branch = 1, bool perpetual = false) {
    return BranchedResponse(interaction, pattern, 2, branch, perpetual);
  }
  // The interaction's text-entry box (property 13: i16 left, top, right, bottom) and its key list ending
  // the entry (property 10, as a response's key text).
  void EntryBox(uint16_t interaction, const std::array<int16_t, 4>& box);
  void EntryKeys(uint16_t interaction, const char* keys);
  // A button response (subtype 7): its style index (common u16 at byte 12: below 52 a system style, else
  // one of the file's ButtonStyleBlock), the options of common byte 11 (kButtonShowsDisabled,
  // kButtonIsDefault), the stored rectangle (common bytes 1-8; all 0 lets the button find its own place)
  // and the cursor number (u16 at byte 9). The label is the title unless property 1011 holds an expression.
  static constexpr uint8_t kButtonShowsDisabled = 0x40, kButtonIsDefault = 0x80;
  uint16_t ButtonResponse(uint16_t interaction, const char* title, uint16_t style, uint8_t options = 0,
                          const std::array<int16_t, 4>& rect = {0, 0, 0, 0}, uint8_t branch = 1,
                          bool perpetual = false, uint16_t cursor = 0);
  // A tries limit (type 10).
  uint16_t TriesLimitResponse(uint16_t interaction, const char* title, uint8_t branch) {
    return BranchedResponse(interaction, title, 10, branch);
  }

 private:
  void Link(uint16_t parent, uint16_t child, int list);
  Bytes StructureGroup(uint32_t group);
  int WriteBigEndianFile(const char* path, const char* type_code,
                         const std::vector<std::pair<uint16_t, std::pair<uint16_t, Bytes>>>& records);
  Bytes PropertyGroup(uint32_t group);
  uint16_t Next() { return next_record_++; }

  std::map<uint16_t, Node> nodes_;
  std::map<uint32_t, uint16_t> header_words_;
  std::vector<std::pair<uint16_t, std::pair<uint16_t, Bytes>>> extra_;  // number, type, bytes
  std::vector<std::pair<std::string, Bytes>> variables_;
  struct Library {
    std::string path;
    bool internal;
  };
  std::vector<Library> libraries_;
  struct LinkEntry {
    uint16_t library, target;
    int16_t type;
    std::string name;
  };
  std::vector<LinkEntry> links_;
  uint16_t next_record_ = 2;
  uint16_t node_count_ = 0;
  bool title_hash_ = false;
  bool big_endian_ = false;
  size_t header_size_ = 1212;

  // ---- text styles and the font map --------------------------------------------------------------------
  // Every piece gets a style record (type 25, header word 40) and a font-map record (type 40, word 41),
  // numbered after all other records, unless the test set those header words itself or turned them off.
  // The default style record holds style 1 in "Arial" 12 points; the default font map is empty.
 public:
  void SetStyleRecord(const Bytes& bytes) { style_record_ = bytes; }
  void SetFontMapRecord(const Bytes& bytes) { font_map_record_ = bytes; }
  void WithoutTextRecords() { text_records_ = false; }
  static Bytes DefaultStyleRecord();
  static Bytes DefaultFontMapRecord();

 private:
  template <typename Add>
  void AddTextRecords(Add add) {
    if (!text_records_) return;
    if (!header_words_.count(40)) header_words_[40] = add(25, style_record_.empty() ? DefaultStyleRecord() : style_record_);
    if (!header_words_.count(41))
      header_words_[41] = add(40, font_map_record_.empty() ? DefaultFontMapRecord() : font_map_record_);
  }
  bool text_records_ = true;
  Bytes style_record_, font_map_record_;
};

// Opens a written file as a record file in the slot and then as a world: 0 or the error.
int OpenBuiltWorld(const char* path, uint16_t slot, bool writable = true, const char* type_code = "PCRS");
// The start-up and quit of what the node store stands on (memory, file specs, file layer, record
// tables, world table, library links), for fixtures.
void NodeStoreUp();
void NodeStoreDown();

// ---- Bitmap records (record type 53) that picture records of opcode 96 refer to: the image DIB (header,
// table, rows) and, when given, the mask DIB behind it. AddBitmapRecord gives the record number and the
// offsets a picture record names them by (the mask's 0xFFFFFFFF when there is none).
constexpr uint16_t kBitmapRecordType = 53;
struct BitmapRecordOffsets {
  uint32_t image = 0;
  uint32_t mask = 0xFFFFFFFFu;
};
Bytes BitmapRecordBytes(const Bytes& image, const Bytes& mask, BitmapRecordOffsets* offsets = nullptr);
uint16_t AddBitmapRecord(PieceBuilder& builder, const Bytes& image, const Bytes& mask = {},
                         BitmapRecordOffsets* offsets = nullptr);

}  // namespace q7test
