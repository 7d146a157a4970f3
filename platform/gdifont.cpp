// Fonts: the face table (fontconfig under our own configuration, the alias table, the compiled-in bitmap
// test face), logical fonts with Windows' height and metric rules, FreeType glyphs in a cache, TextOutA,
// ExtTextOutA, extents, EnumFontsA, and the per-process non-client metrics.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/gdi_internal.h"
#include "platform/text.h"

namespace plat {
namespace gdi {

namespace {

// Only the ASCII letters a to z are folded, by subtracting 32, so "arial" equals "Arial". Other
// bytes must match exactly, and the result does not depend on the locale. The whole name is
// compared, so "Helv" does not match "Helvetica".
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// ---- The bitmap test face ------------------------------------------------------------------------------------

constexpr const char* kTestFace = "Q7 Test";
// In pixels. Together they make the nine rows that every glyph below must supply, since
// BitmapGlyph reads kTestAscent + kTestDescent strings from each entry.
constexpr int kTestAscent = 7, kTestDescent = 2;

// Nine rows each: seven above the baseline, two below. The advance is the width plus one.
struct ArtGlyph {
  // Zero marks the fallback entry, which BitmapGlyph skips when it searches by character.
  char ch;
  const char* rows[9];
};
// All rows of a glyph must be as long as its first one, because BitmapGlyph takes the width from
// rows[0]. 'A' is five wide and advances 6, 'i' is one wide and advances 2. The box must stay
// last: it is found by its position in the array. A glyph wider than five columns would also need
// a larger max_w in Realize.
constexpr ArtGlyph kTestGlyphs[] = {
    {' ', {"..", "..", "..", "..", "..", "..", "..", "..", ".."}},
    {'A', {".....", "..#..", ".#.#.", "#...#", "#####", "#...#", "#...#", ".....", "....."}},
    {'B', {"....", "###.", "#..#", "###.", "#..#", "#..#", "###.", "....", "...."}},
    {'W', {".....", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#", ".....", "....."}},
    {'g', {"...", "...", "...", "###", "#.#", "#.#", "###", "..#", "##."}},
    {'i', {".", "#", ".", "#", "#", "#", "#", ".", "."}},
    {'l', {"#", "#", "#", "#", "#", "#", "#", ".", "."}},
    {'.', {".", ".", ".", ".", ".", ".", "#", ".", "."}},
    // Any other character: a box.
    {'\0', {"....", "####", "#..#", "#..#", "#..#", "#..#", "####", "....", "...."}},
};

// ---- Faces ---------------------------------------------------------------------------------------------------

struct FaceFile {
  std::string family, file;
  int index = 0;
  // These defaults stand when fontconfig has no value for the property.
  int weight = FC_WEIGHT_REGULAR;
  bool italic = false;
  bool mono = false;
};

// An entry counts only when its target family was found on disk, so ChooseFace and EnumFontsA both
// test the family before using the name.
struct Alias {
  const char* name;
  const char* family;
};
// Windows and Mac faces that a metric-compatible or look-alike face stands for (ARCHITECTURE.md).
constexpr Alias kAliases[] = {
    {"Arial", "Liberation Sans"},           {"Helvetica", "Liberation Sans"},     {"Geneva", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"}, {"Times", "Liberation Serif"},        {"New York", "Liberation Serif"},
    {"Tms Rmn", "Liberation Serif"},         {"MS Serif", "Liberation Serif"},     {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},          {"Monaco", "Liberation Mono"},        {"Helv", "DejaVu Sans"},
    {"MS Sans Serif", "DejaVu Sans"},        {"MS Shell Dlg", "DejaVu Sans"},      {"System", "DejaVu Sans"},
    {"@System", "DejaVu Sans"},              {"Tahoma", "DejaVu Sans"},            {"Verdana", "DejaVu Sans"},
    {"Chicago", "DejaVu Sans"},              {"Symbol", "DejaVu Sans"},
};

struct FaceTable {
  // Sorted by family, weight, italic and path. PickFile keeps the first of equal candidates, so
  // this order decides ties.
  std::vector<FaceFile> files;
  // Each distinct family once, in the sorted order of files.
  std::vector<std::string> families;
};

const FaceTable& Faces() {
  // Built on the first call and never freed, so the pointers that FindFamily and PickFile return
  // into it stay valid for the life of the process.
  static FaceTable* table = [] {
    auto* t = new FaceTable;
    std::vector<std::string> dirs;
    // A colon-separated list that replaces the two default folders rather than adding to them.
    if (const char* env = std::getenv("Q7W_FONT_DIRS")) {
      std::string all = env;
      size_t at = 0;
      // The bound is <= so that the last piece, which has no colon after it, goes through the same
      // steps. For "/a::/b" the pieces start at 0, 3 and 4: "/a" is kept, the empty one is
      // skipped, "/b" is kept, and at becomes 7, past the size of 6.
      while (at <= all.size()) {
        size_t c = all.find(':', at);
        if (c == std::string::npos) c = all.size();
        if (c > at) dirs.push_back(all.substr(at, c - at));
        at = c + 1;
      }
    } else {
      dirs = {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"};
    }
    // Our own configuration: no system or user configuration files, only these folders, and a cache
    // folder of our own under the user's cache.
    FcConfig* config = FcConfigCreate();
    if (!config) return t;
    // A folder name holding one of these characters would otherwise break the XML built below.
    // Each input character is looked at once, so the ampersand of an inserted entity is not
    // escaped again.
    auto escape = [](const std::string& in) {
      std::string out;
      for (char ch : in) {
        switch (ch) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          default: out += ch;
        }
      }
      return out;
    };
    std::string xml = "<?xml version=\"1.0\"?><fontconfig><cachedir prefix=\"xdg\">q7w/fontconfig</cachedir>";
    for (const std::string& d : dirs) xml += "<dir>" + escape(d) + "</dir>";
    xml += "</fontconfig>";
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
    FcConfigBuildFonts(config);
    // An empty pattern matches every font in the configuration. The object set names the
    // properties that the listed patterns will carry, so a property read in the loop below must
    // also be named there.
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_SPACING, nullptr);
    FcFontSet* set = FcFontList(config, pat, os);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern* f = set->fonts[i];
      FcChar8 *family = nullptr, *file = nullptr;
      // Without a family the face could not be chosen, and without a file it could not be opened.
      // Index 0 takes just the first family name of a face that has several.
      if (FcPatternGetString(f, FC_FAMILY, 0, &family) != FcResultMatch ||
          FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch)
        continue;
      FaceFile ff;
      // The strings belong to the pattern, which goes away with the font set, so they are copied
      // here.
      ff.family = reinterpret_cast<const char*>(family);
      ff.file = reinterpret_cast<const char*>(file);
      // A failed lookup leaves the variable as it was, which is why the results are not checked:
      // the defaults from FaceFile and from the two locals below remain.
      FcPatternGetInteger(f, FC_INDEX, 0, &ff.index);
      FcPatternGetInteger(f, FC_WEIGHT, 0, &ff.weight);
      int slant = FC_SLANT_ROMAN, spacing = FC_PROPORTIONAL;
      FcPatternGetInteger(f, FC_SLANT, 0, &slant);
      FcPatternGetInteger(f, FC_SPACING, 0, &spacing);
      ff.italic = slant != FC_SLANT_ROMAN;
      ff.mono = spacing == FC_MONO;
      t->files.push_back(ff);
    }
    // Files in a fixed order, so that the choice among equal candidates never depends on the scan.
    std::sort(t->files.begin(), t->files.end(), [](const FaceFile& a, const FaceFile& b) {
      return std::tie(a.family, a.weight, a.italic, a.file) < std::tie(b.family, b.weight, b.italic, b.file);
    });
    // Comparing with the last name alone is enough to drop duplicates because the files are
    // already sorted by family.
    for (const FaceFile& f : t->files)
      if (t->families.empty() || t->families.back() != f.family) t->families.push_back(f.family);
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    FcConfigDestroy(config);
    return t;
  }();
  return *table;
}

// Returns the table's own spelling, whatever case the caller used. PickFile compares families
// exactly, so it needs this spelling.
const std::string* FindFamily(const std::string& name) {
  for (const std::string& f : Faces().families)
    if (SameNoCase(f, name)) return &f;
  return nullptr;
}

// What a face name stands for: the family drawn, and whether the name counts as installed.
struct Choice {
  bool bitmap = false;
  std::string family;
  // Stays false for a substitute picked by pitch and family. EnumFontsA uses it to refuse names
  // that merely fall back to something drawable.
  bool installed = false;
};

// Tries the test face, then a real family, then an alias, then a substitute. A real family comes
// before the aliases, so an actual "Arial" in the font folders would win over Liberation Sans.
Choice ChooseFace(const LOGFONTA& lf) {
  // The length is capped at LF_FACESIZE - 1, so a name that fills the array without a terminator
  // is not read past its end.
  std::string name(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE - 1));
  Choice c;
  if (SameNoCase(name, kTestFace)) {
    c.bitmap = c.installed = true;
    c.family = kTestFace;
    return c;
  }
  if (!name.empty()) {
    if (const std::string* f = FindFamily(name)) {
      c.family = *f;
      c.installed = true;
      return c;
    }
    for (const Alias& a : kAliases)
      if (SameNoCase(name, a.name) && FindFamily(a.family)) {
        c.family = *FindFamily(a.family);
        c.installed = true;
        return c;
      }
  }
  // A substitute by pitch and family.
  BYTE fam = lf.lfPitchAndFamily & 0xF0;
  const char* sub = fam == FF_ROMAN ? "Liberation Serif"
                    : (fam == FF_MODERN || (lf.lfPitchAndFamily & 3) == FIXED_PITCH) ? "Liberation Mono"
                                                                                     : "Liberation Sans";
  if (const std::string* f = FindFamily(sub)) {
    c.family = *f;
  } else if (!Faces().families.empty()) {
    // The first family in sorted order, so the same folders give the same substitute each time.
    c.family = Faces().families.front();
  } else {
    c.bitmap = true;  // no outline faces at all: the bitmap face still draws
    c.family = kTestFace;
  }
  return c;
}

// Finds the nearest file of one family. A wrong slant costs 1000, more than any distance between
// fontconfig weights. For bold italic (200) in a family with an upright bold and a regular italic
// (80), the bold scores 1000 and the italic 120, so the italic wins and Realize emboldens it.
// Returns null when the family has no files.
const FaceFile* PickFile(const std::string& family, int fc_weight, bool italic) {
  const FaceFile* best = nullptr;
  int best_score = 1 << 30;
  for (const FaceFile& f : Faces().files) {
    if (f.family != family) continue;
    int score = std::abs(f.weight - fc_weight) + (f.italic != italic ? 1000 : 0);
    if (score < best_score) {
      best_score = score;
      best = &f;
    }
  }
  return best;
}

// Maps Windows weights onto three fontconfig ones. Zero, which means "don't care", and 500 both
// give regular. The step at 600 is the same one Realize uses for want_bold, and the two should
// move together.
int FcWeightOf(LONG weight) {
  if (weight >= 800) return FC_WEIGHT_BLACK;
  if (weight >= 600) return FC_WEIGHT_BOLD;
  return FC_WEIGHT_REGULAR;
}

// ---- Realised fonts --------------------------------------------------------------------------------------------

struct Glyph {
  int w = 0, h = 0;
  int left = 0, top = 0;  // ink origin: columns from the pen position, rows above the baseline
  int advance = 0;
  // One byte per pixel, 0 or 1, in rows of w from the top down. Empty for a glyph without ink.
  std::vector<uint8_t> bits;
};

FT_Library Ft() {
  // Null when FreeType fails to start. That result is kept, so Realize then refuses every outline
  // font while the bitmap face goes on working.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) l = nullptr;
    return l;
  }();
  return lib;
}

// One face at one size with its synthetic styles, measured in device pixels. Realize fills in the
// metrics, and the glyph maps grow as characters are measured or drawn.
struct Realized {
  bool bitmap = false;
  std::string family;
  FT_Face face = nullptr;
  bool synth_bold = false, synth_italic = false;
  bool fixed = false;
  BYTE family_bits = FF_SWISS;
  int ascent = 0, descent = 0, ppem = 0, external = 0, ave = 0, max_w = 0;
  // The bitmap face keeps these defaults; Realize replaces them for outline faces from the font's
  // own tables.
  int under_pos = 1, under_size = 1, strike_pos = 3, strike_size = 1;  // pixels; positions below / above the baseline
  double scale = 1;
  // References to elements of an unordered_map survive later insertions, so a Glyph& handed out
  // stays good while other glyphs are added.
  std::unordered_map<uint32_t, Glyph> glyphs;
  std::unordered_map<uint32_t, int> advances;  // of outline glyphs measured but not yet drawn
  ~Realized() {
    if (face) FT_Done_Face(face);
  }
};

const Glyph& BitmapGlyph(Realized& r, uint32_t code) {
  auto it = r.glyphs.find(code);
  if (it != r.glyphs.end()) return it->second;
  // Start from the box and replace it if the character has art of its own. A code above 255 can
  // match no entry and so keeps the box.
  const ArtGlyph* g = &kTestGlyphs[std::size(kTestGlyphs) - 1];
  for (const ArtGlyph& a : kTestGlyphs)
    if (a.ch && static_cast<unsigned char>(a.ch) == code) g = &a;
  Glyph out;
  out.w = static_cast<int>(std::strlen(g->rows[0]));
  out.h = kTestAscent + kTestDescent;
  out.top = kTestAscent;
  out.advance = out.w + 1;
  out.bits.resize(static_cast<size_t>(out.w * out.h));
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.bits[static_cast<size_t>(y * out.w + x)] = g->rows[y][x] == '#';
  if (r.synth_bold) {
    // One column wider, each ink pixel doubled to the right.
    Glyph b = out;
    // 'i' grows from one column to two and its advance from 2 to 3. The extra column also gives
    // the write at x + 1 a place to go when x is the last column.
    b.w = out.w + 1;
    b.advance = out.advance + 1;
    b.bits.assign(static_cast<size_t>(b.w * b.h), 0);
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x)
        if (out.bits[static_cast<size_t>(y * out.w + x)])
          b.bits[static_cast<size_t>(y * b.w + x)] = b.bits[static_cast<size_t>(y * b.w + x + 1)] = 1;
    out = b;
  }
  return r.glyphs.emplace(code, std::move(out)).first->second;
}

// Loads an outline glyph into the face's slot, emboldened when the font is synthetic bold (which widens it).
bool LoadOutline(Realized& r, uint32_t code) {
  // FT_LOAD_NO_BITMAP passes over bitmaps embedded in the font, so the slot holds an outline that
  // can be slanted and rendered. The slot is overwritten by the next load on this face, so callers
  // must take what they need from it first.
  if (FT_Load_Char(r.face, code, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return false;
  if (r.synth_bold) FT_GlyphSlot_Embolden(r.face->glyph);
  return true;
}

// Whatever comes out is cached, even a failure: a character that cannot be loaded becomes an empty
// glyph with advance 0 and is not tried again.
const Glyph& OutlineGlyph(Realized& r, uint32_t code) {
  auto it = r.glyphs.find(code);
  if (it != r.glyphs.end()) return it->second;
  Glyph out;
  FT_Face f = r.face;
  if (LoadOutline(r, code)) {
    // The slant is applied to the outline, so it has to come before rendering.
    if (r.synth_italic) FT_GlyphSlot_Oblique(f->glyph);
    if (FT_Render_Glyph(f->glyph, FT_RENDER_MODE_MONO) == 0) {
      const FT_Bitmap& bm = f->glyph->bitmap;
      out.w = static_cast<int>(bm.width);
      out.h = static_cast<int>(bm.rows);
      out.left = f->glyph->bitmap_left;
      out.top = f->glyph->bitmap_top;
      out.bits.resize(static_cast<size_t>(out.w) * static_cast<size_t>(out.h));
      for (int y = 0; y < out.h; ++y) {
        // Rows are bm.pitch bytes apart, which can be more than the width needs. Pixels are packed
        // eight to a byte with the leftmost in the high bit: x = 10 is in byte 1, shifted down by
        // 5.
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < out.w; ++x)
          out.bits[static_cast<size_t>(y * out.w + x)] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
    }
    // Advances come in 64ths of a pixel, and adding 32 rounds to the nearest: 352 is 5.5 pixels
    // and becomes 6. AdvanceOf must round the same way, or measured and drawn text would differ in
    // width.
    out.advance = static_cast<int>((f->glyph->advance.x + 32) >> 6);
  }
  return r.glyphs.emplace(code, std::move(out)).first->second;
}

const Glyph& GlyphOf(Realized& r, uint32_t code) { return r.bitmap ? BitmapGlyph(r, code) : OutlineGlyph(r, code); }

// Measuring needs only the advance: an outline glyph is loaded but not rendered, so measuring text in a very
// large font does not build its bitmaps.
int AdvanceOf(Realized& r, uint32_t code) {
  if (r.bitmap) return BitmapGlyph(r, code).advance;
  // A glyph already drawn has its advance stored, so the face is loaded only when neither map
  // knows the character. A failed load is remembered as 0, as in OutlineGlyph.
  if (auto it = r.glyphs.find(code); it != r.glyphs.end()) return it->second.advance;
  if (auto it = r.advances.find(code); it != r.advances.end()) return it->second;
  const int advance = LoadOutline(r, code) ? static_cast<int>((r.face->glyph->advance.x + 32) >> 6) : 0;
  r.advances.emplace(code, advance);
  return advance;
}

// Realised fonts are shared by every logical font of the same face file, size and synthesis.
std::map<std::string, std::weak_ptr<Realized>>& RealizedCache() {
  // The weak pointers do not keep a font alive: once the last FontObj or local holder lets go, the
  // face is closed and the next lock() fails, which makes Realize build it anew. The key stays in
  // the map.
  static auto* m = new std::map<std::string, std::weak_ptr<Realized>>;
  return *m;
}

// The height is in device pixels and comes from the caller; lf.lfHeight is not read here, since
// DCFont may have scaled it. Returns null when no file can be picked or opened or when FreeType is
// not running.
std::shared_ptr<Realized> Realize(const LOGFONTA& lf, LONG height) {
  Choice c = ChooseFace(lf);
  bool want_bold = lf.lfWeight >= 600, want_italic = lf.lfItalic != 0;
  if (c.bitmap) {
    // The test face has a single size and no slant, so height and italic are left out of the key
    // and bold alone tells two fonts apart.
    std::string key = std::string("bitmap|") + (want_bold ? "b" : "");
    if (auto hit = RealizedCache()[key].lock()) return hit;
    auto r = std::make_shared<Realized>();
    r->bitmap = true;
    r->family = kTestFace;
    r->synth_bold = want_bold;
    r->ascent = kTestAscent;
    r->descent = kTestDescent;
    r->ppem = kTestAscent + kTestDescent;
    r->ave = 5;
    // The widest art is five columns: 6 with its gap, 7 when bold adds a column.
    r->max_w = want_bold ? 7 : 6;
    RealizedCache()[key] = r;
    return r;
  }
  const FaceFile* file = PickFile(c.family, FcWeightOf(lf.lfWeight), want_italic);
  if (!file || !Ft()) return nullptr;
  // A height of zero asks for the default size, taken here as a cell of 16 pixels. It must be
  // replaced before the key is built so that 0 and 16 share one font.
  if (height == 0) height = 16;
  std::string key = file->file + "|" + std::to_string(file->index) + "|" + std::to_string(height) + "|" +
                    (want_bold && file->weight < FC_WEIGHT_DEMIBOLD ? "B" : "") +
                    (want_italic && !file->italic ? "I" : "");
  if (auto hit = RealizedCache()[key].lock()) return hit;
  auto r = std::make_shared<Realized>();
  r->family = c.family;
  if (FT_New_Face(Ft(), file->file.c_str(), file->index, &r->face)) {
    // The destructor closes a face that is not null, so the pointer is cleared after a failed
    // open.
    r->face = nullptr;
    return nullptr;
  }
  FT_Face f = r->face;
  r->synth_bold = want_bold && file->weight < FC_WEIGHT_DEMIBOLD;
  r->synth_italic = want_italic && !file->italic;
  r->fixed = FT_IS_FIXED_WIDTH(f);
  r->family_bits = file->mono || r->fixed ? FF_MODERN
                   : c.family.find("Serif") != std::string::npos ? FF_ROMAN
                                                                 : FF_SWISS;
  double upem = f->units_per_EM ? f->units_per_EM : 2048;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
  // The Windows descent counts downwards as a positive number, while FreeType's descender is
  // negative below the baseline, hence the minus sign.
  double win_asc = os2 ? os2->usWinAscent : f->ascender;
  double win_desc = os2 ? os2->usWinDescent : -f->descender;
  // Keeps the division for positive heights below from being by zero.
  if (win_asc + win_desc <= 0) win_asc = upem, win_desc = 0;
  // Negative heights are the em in pixels; positive ones the cell (ascent + descent).
  r->scale = height < 0 ? -height / upem : height / (win_asc + win_desc);
  r->ascent = static_cast<int>(std::lround(win_asc * r->scale));
  // For a cell height the descent is what the ascent leaves over, so that the two always add up to
  // the height asked for. Rounding each by itself could miss by a pixel.
  r->descent = height > 0 ? static_cast<int>(height) - r->ascent : static_cast<int>(std::lround(win_desc * r->scale));
  r->ppem = static_cast<int>(std::lround(upem * r->scale));
  if (hhea) {
    // The line gap counts only as far as the Windows cell has not already used it up. With a gap
    // of 67 and equal cells of 2300, 67 units remain, which at 16 pixels per 2048 is 0.52 and
    // rounds to 1. A negative rest becomes 0.
    double gap = hhea->Line_Gap - ((win_asc + win_desc) - (hhea->Ascender - hhea->Descender));
    r->external = std::max(0, static_cast<int>(std::lround(gap * r->scale)));
  }
  r->ave = static_cast<int>(std::lround((os2 ? os2->xAvgCharWidth : upem / 2) * r->scale));
  r->max_w = static_cast<int>(std::lround(f->max_advance_width * r->scale)) + (r->synth_bold ? 1 : 0);
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(f, FT_SFNT_POST));
  if (post) {
    // The table gives positions below the baseline as negative numbers; under_pos is positive
    // downwards. The minimum of 1 for position and size keeps the line visible at small sizes.
    r->under_pos = std::max(1, static_cast<int>(std::lround(-post->underlinePosition * r->scale)));
    r->under_size = std::max(1, static_cast<int>(std::lround(post->underlineThickness * r->scale)));
  }
  if (os2) {
    r->strike_pos = std::max(1, static_cast<int>(std::lround(os2->yStrikeoutPosition * r->scale)));
    r->strike_size = std::max(1, static_cast<int>(std::lround(os2->yStrikeoutSize * r->scale)));
  } else {
    r->strike_pos = std::max(1, r->ascent / 3);
  }
  // The size is in 64ths of a point, and at 72 dpi a point is a pixel. The unrounded em is passed
  // rather than ppem, so glyphs keep the exact scale of the metrics: an em of 14.247 pixels is
  // sent as 912.
  FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(upem * r->scale * 64)), 72, 72);
  // Stored only once complete, so a failed open never leaves a font in the cache.
  RealizedCache()[key] = r;
  return r;
}

}  // namespace

struct FontObj : Object {
  LOGFONTA lf{};
  // Made by DCFont when first needed. This is the strong reference that keeps a shared font in
  // RealizedCache usable.
  std::shared_ptr<Realized> real;
  // The device height that real was made for; the two are set together.
  LONG real_height = 0;
};

namespace {

HFONT NewFont(const LOGFONTA& lf) {
  auto f = std::make_unique<FontObj>();
  f->kind = Kind::Font;
  f->lf = lf;
  // The caller's array may lack a terminator.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return AddObject(std::move(f));
}

LOGFONTA MakeLogFont(LONG height, LONG weight, BYTE pitch_family, const char* face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = pitch_family;
  // Cuts a name longer than the field and always terminates it.
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
  return lf;
}

// The font a DC draws with, realised at the DC's mapping.
Realized* DCFont(DCObj& dc) {
  auto* f = FindAs<FontObj>(dc.st.font, Kind::Font);
  // When the DC's font handle no longer resolves, text is drawn in the system font. DCFontObj
  // follows the same two steps, so once DCFont has succeeded its callers use DCFontObj's result
  // without a null check.
  if (!f) f = FindAs<FontObj>(GetStockObject(SYSTEM_FONT), Kind::Font);
  if (!f) return nullptr;
  LONG h = f->lf.lfHeight;
  if (dc.st.map_mode != MM_TEXT && h) {
    // Only the distance between the two mapped points matters, which removes the origin. The sign
    // is put back afterwards because it chooses between em and cell: with two pixels to a unit,
    // -12 becomes -24. At least 1 is kept, since 0 would mean the default size.
    POINT a = ToDevice(dc.st, {0, 0}), b = ToDevice(dc.st, {0, std::abs(h)});
    LONG d = std::max<LONG>(1, std::abs(b.y - a.y));
    h = h < 0 ? -d : d;
  }
  // A font object holds one realisation, so using it on DCs with different mappings makes it anew
  // at each switch. The pointer returned below is owned by the font object and should not be kept
  // beyond the current call.
  if (!f->real || f->real_height != h) {
    f->real = Realize(f->lf, h);
    f->real_height = h;
  }
  return f->real.get();
}

FontObj* DCFontObj(DCObj& dc) {
  auto* f = FindAs<FontObj>(dc.st.font, Kind::Font);
  return f ? f : FindAs<FontObj>(GetStockObject(SYSTEM_FONT), Kind::Font);
}

void FillMetrics(const Realized& r, const LOGFONTA& lf, TEXTMETRICA* tm) {
  *tm = TEXTMETRICA{};
  tm->tmAscent = r.ascent;
  tm->tmDescent = r.descent;
  tm->tmHeight = r.ascent + r.descent;
  // The part of the cell that exceeds the em. For the bitmap face both are 9, so it is 0.
  tm->tmInternalLeading = tm->tmHeight - r.ppem;
  tm->tmExternalLeading = r.external;
  tm->tmAveCharWidth = r.ave;
  tm->tmMaxCharWidth = r.max_w;
  // Weight and the style flags report what was asked for, not what the chosen file has.
  tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x1E;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = lf.lfItalic ? 1 : 0;
  tm->tmUnderlined = lf.lfUnderline ? 1 : 0;
  tm->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
  // Despite its name, Windows sets TMPF_FIXED_PITCH for fonts of variable pitch, so the test is
  // meant to be this way round.
  tm->tmPitchAndFamily = static_cast<BYTE>((r.fixed ? 0 : TMPF_FIXED_PITCH) |
                                           (r.bitmap ? 0 : TMPF_VECTOR | TMPF_TRUETYPE) | r.family_bits);
  tm->tmCharSet = lf.lfCharSet == SYMBOL_CHARSET ? SYMBOL_CHARSET : lf.lfCharSet == SHIFTJIS_CHARSET ? SHIFTJIS_CHARSET : ANSI_CHARSET;
}

std::vector<WCHAR> ToUnicode(const char* text, int length) {
  std::vector<WCHAR> out;
  if (!text || length <= 0) return out;
  out.resize(static_cast<size_t>(length) + 1);
  int n = MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), static_cast<int>(out.size()));
  // Shrinks to what was converted; a failed conversion gives an empty text.
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Advances in device pixels, each with the DC's extra spacing (or the caller's dx, in logical units).
std::vector<int> Advances(DCObj& dc, Realized& r, const std::vector<WCHAR>& text, const int* dx) {
  // Mapped distances are taken from the mapped origin, so that only the scale remains. A dx entry
  // replaces both the natural advance and the extra spacing: 10 at two pixels per unit gives 20.
  // The array is indexed by converted character, so it must have an entry for each.
  std::vector<int> adv(text.size());
  POINT o = ToDevice(dc.st, {0, 0}), e = ToDevice(dc.st, {dc.st.char_extra, 0});
  int extra = e.x - o.x;
  for (size_t i = 0; i < text.size(); ++i) {
    if (dx) {
      POINT d = ToDevice(dc.st, {dx[i], 0});
      adv[i] = d.x - o.x;
    } else {
      adv[i] = AdvanceOf(r, text[i]) + extra;
    }
  }
  return adv;
}

}  // namespace

// Stock fonts are made on first use and live as long as the process.
HFONT StockFontHandle(int index) {
  static HFONT made[20]{};
  if (index < 0 || index >= 20) return 0;
  // The handle is looked up again before reuse, and a new font is made if it no longer names one.
  if (made[index] && Find(made[index], Kind::Font)) return made[index];
  LOGFONTA lf;
  switch (index) {
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: lf = MakeLogFont(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System"); break;
    case DEFAULT_GUI_FONT:
    case ANSI_VAR_FONT: lf = MakeLogFont(-11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif"); break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: lf = MakeLogFont(-13, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier New"); break;
    // The other stock indices are not fonts.
    default: return 0;
  }
  HFONT h = NewFont(lf);
  if (Object* o = Find(h, Kind::Font)) {
    o->stock = true;
    ReleaseLiveCount();
  }
  made[index] = h;
  return h;
}

HFONT DefaultFont() { return StockFontHandle(SYSTEM_FONT); }

int FontGetObject(Object* o, int size, void* out) {
  auto* f = static_cast<FontObj*>(o);
  // A null buffer asks for the size needed.
  if (!out) return sizeof(LOGFONTA);
  // A smaller buffer gets the leading part of the structure, a larger one no more than the
  // structure.
  int n = std::min<int>(size, sizeof(LOGFONTA));
  if (n <= 0) return 0;
  std::memcpy(out, &f->lf, static_cast<size_t>(n));
  return n;
}

// Nothing to release by hand: the realised font is held by a shared_ptr member.
void DestroyFont(Object*) {}

}  // namespace gdi

using namespace gdi;

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return NewFont(*lf);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, const char* face) {
  LOGFONTA lf{height,
              width,
              escapement,
              orientation,
              weight,
              static_cast<BYTE>(italic),
              static_cast<BYTE>(underline),
              static_cast<BYTE>(strike_out),
              static_cast<BYTE>(char_set),
              static_cast<BYTE>(out_precision),
              static_cast<BYTE>(clip_precision),
              static_cast<BYTE>(quality),
              static_cast<BYTE>(pitch_and_family),
              {}};
  // A null face leaves the name empty, and ChooseFace then goes by pitch and family.
  if (face) std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
  return CreateFontIndirectA(&lf);
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE_;
  Realized* r = DCFont(*dc);
  if (!r) return FALSE_;
  FillMetrics(*r, DCFontObj(*dc)->lf, out);
  return TRUE_;
}

UINT GetOutlineTextMetricsA(HDC hdc, UINT size, OUTLINETEXTMETRICA* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  Realized* r = DCFont(*dc);
  // The bitmap face has no outline tables to report.
  if (!r || r->bitmap || !r->face) return 0;
  FT_Face f = r->face;
  std::string family = r->family, style = f->style_name ? f->style_name : "Regular";
  std::string full = family + (style == "Regular" ? "" : " " + style);
  // The four strings follow the structure, each with its terminator. "Liberation Sans" with style
  // "Bold" adds 16 + 16 + 5 + 21 = 58 bytes. The calls to put below must write exactly these
  // strings, or they would run past the size checked here.
  UINT need = static_cast<UINT>(sizeof(OUTLINETEXTMETRICA) + family.size() + 1 + family.size() + 1 +
                                style.size() + 1 + full.size() + 1);
  if (!out) return need;
  if (size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
  auto px = [&](double v) { return static_cast<int>(std::lround(v * r->scale)); };
  // Filled locally and copied to the caller at the end, after the strings have been placed behind
  // it.
  OUTLINETEXTMETRICA o{};
  o.otmSize = need;
  FillMetrics(*r, DCFontObj(*dc)->lf, &o.otmTextMetrics);
  if (os2) std::memcpy(o.otmPanoseNumber.bytes, os2->panose, 10);
  o.otmfsSelection = os2 ? os2->fsSelection : 0;
  o.otmfsType = os2 ? os2->fsType : 0;
  o.otmsCharSlopeRise = 1;
  o.otmEMSquare = f->units_per_EM;
  o.otmAscent = px(os2 ? os2->sTypoAscender : f->ascender);
  o.otmDescent = px(os2 ? os2->sTypoDescender : f->descender);
  o.otmLineGap = static_cast<UINT>(std::max(0, px(os2 ? os2->sTypoLineGap : 0)));
  o.otmsCapEmHeight = static_cast<UINT>(std::max(0, px(os2 ? os2->sCapHeight : 0)));
  o.otmsXHeight = static_cast<UINT>(std::max(0, px(os2 ? os2->sxHeight : 0)));
  // Font units grow upwards, so the top edge is yMax and the bottom yMin.
  o.otmrcFontBox = {px(f->bbox.xMin), px(f->bbox.yMax), px(f->bbox.xMax), px(f->bbox.yMin)};
  o.otmMacAscent = px(hhea ? hhea->Ascender : f->ascender);
  o.otmMacDescent = px(hhea ? hhea->Descender : f->descender);
  o.otmMacLineGap = static_cast<UINT>(std::max(0, px(hhea ? hhea->Line_Gap : 0)));
  o.otmusMinimumPPEM = 9;
  o.otmsStrikeoutSize = static_cast<UINT>(r->strike_size);
  o.otmsStrikeoutPosition = r->strike_pos;
  o.otmsUnderscoreSize = r->under_size;
  // under_pos is positive below the baseline, while this field is negative there.
  o.otmsUnderscorePosition = -r->under_pos;
  char* names = reinterpret_cast<char*>(out) + sizeof(OUTLINETEXTMETRICA);
  auto put = [&](const std::string& s) {
    std::memcpy(names, s.c_str(), s.size() + 1);
    const char* at = names;
    names += s.size() + 1;
    return at;
  };
  o.otmpFamilyName = put(family);
  o.otmpFaceName = put(family);
  o.otmpStyleName = put(style);
  o.otmpFullName = put(full);
  std::memcpy(static_cast<void*>(out), &o, sizeof o);
  return need;
}

int GetTextFaceA(HDC hdc, int size, char* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  Realized* r = DCFont(*dc);
  if (!r) return 0;
  // The name is that of the family drawn, not the one asked for: a font created as "Arial" through
  // its alias reports "Liberation Sans".
  int n = static_cast<int>(r->family.size());
  // The size query counts the terminator, but the result of a copy does not. With size 5, "DejaVu
  // Sans" is cut to "Deja" and 4 is returned.
  if (!out) return n + 1;
  if (size <= 0) return 0;
  int m = std::min(n, size - 1);
  std::memcpy(out, r->family.c_str(), static_cast<size_t>(m));
  out[m] = 0;
  return m;
}

int EnumFontsA(HDC hdc, const char* face, FONTENUMPROCA proc, LPARAM lparam) {
  if (!FindDC(hdc) || !proc) return 0;
  // One entry per installed name: the families found, the aliases that stand for one, the test face.
  std::vector<std::string> names;
  if (face && *face) {
    std::string want(face, strnlen(face, LF_FACESIZE - 1));
    LOGFONTA probe{};
    std::snprintf(probe.lfFaceName, sizeof probe.lfFaceName, "%s", want.c_str());
    // A name that ChooseFace would only replace by a substitute is not listed, so the callback is
    // not called for it.
    if (ChooseFace(probe).installed) names.push_back(want);
  } else {
    names = Faces().families;
    for (const Alias& a : kAliases)
      if (FindFamily(a.family)) names.push_back(a.name);
    names.push_back(kTestFace);
  }
  int result = 1;
  for (const std::string& n : names) {
    LOGFONTA lf = MakeLogFont(16, FW_NORMAL, 0, n.c_str());
    // The font is held just for this pass of the loop, so listing many names does not keep their
    // faces open unless some font object shares them.
    auto r = Realize(lf, 16);
    if (!r) continue;
    TEXTMETRICA tm;
    FillMetrics(*r, lf, &tm);
    lf.lfPitchAndFamily = static_cast<BYTE>((r->fixed ? FIXED_PITCH : VARIABLE_PITCH) | r->family_bits);
    lf.lfCharSet = tm.tmCharSet;
    result = proc(&lf, &tm, r->bitmap ? RASTER_FONTTYPE : TRUETYPE_FONTTYPE, lparam);
    // A zero from the callback stops the listing and is returned. When no callback was made the
    // result is 1.
    if (!result) break;
  }
  return result;
}

UINT SetTextAlign(HDC hdc, UINT align) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return static_cast<UINT>(GDI_ERROR);
  UINT old = dc->st.text_align;
  dc->st.text_align = align;
  return old;
}
UINT GetTextAlign(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.text_align : static_cast<UINT>(GDI_ERROR);
}
int SetTextCharacterExtra(HDC hdc, int extra) {
  DCObj* dc = FindDC(hdc);
  // The failure value Windows defines for this call; zero or a small negative number is a valid
  // spacing.
  if (!dc) return static_cast<int>(0x80000000u);
  int old = dc->st.char_extra;
  dc->st.char_extra = extra;
  return old;
}
int GetTextCharacterExtra(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.char_extra : static_cast<int>(0x80000000u);
}

BOOL GetTextExtentPoint32A(HDC hdc, const char* text, int length, SIZE* out) {
  DCObj* dc = FindDC(hdc);
  // Null text is accepted only with length 0, which gives width 0 and the full cell height.
  if (!dc || !out || length < 0 || (!text && length)) return FALSE_;
  Realized* r = DCFont(*dc);
  if (!r) return FALSE_;
  std::vector<WCHAR> u = ToUnicode(text, length);
  int w = 0;
  for (int a : Advances(*dc, *r, u, nullptr)) w += a;
  // Device units back to logical ones.
  POINT o = ToLogical(dc->st, {0, 0}), e = ToLogical(dc->st, {w, r->ascent + r->descent});
  out->cx = std::abs(e.x - o.x);
  out->cy = std::abs(e.y - o.y);
  return TRUE_;
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                 const int* dx) {
  DCObj* dc = FindDC(hdc);
  if (!dc || (!text && length)) return FALSE_;
  Target t;
  // Without a surface to draw on, an information DC reports failure and other DCs report success
  // with nothing drawn.
  if (!GetTarget(*dc, &t)) return dc->type == DCType::Info ? FALSE_ : TRUE_;
  Realized* r = DCFont(*dc);
  if (!r) return FALSE_;
  FontObj* fo = DCFontObj(*dc);
  const DCState& st = dc->st;
  // The clip is narrowed before anything is painted, so the opaque rectangle, the text background
  // and the ink all stay inside it.
  if (rect && (options & ETO_CLIPPED)) {
    RECT c = ToDeviceRect(st, *rect);
    OffsetRect(&c, t.origin.x, t.origin.y);
    t.clip.Intersect(c);
  }
  auto solid = [&](COLORREF c) {
    Pattern p;
    p.px.fill(ColorToPixel(*dc, c, *t.s));
    return p;
  };
  // Done before the check for empty text, so a call with no characters can still be used to fill a
  // rectangle. Raster operation 0xF0 copies the pattern.
  if (rect && (options & ETO_OPAQUE)) {
    RECT o = ToDeviceRect(st, *rect);
    OffsetRect(&o, t.origin.x, t.origin.y);
    Pattern bk = solid(st.bk);
    RopRect(t, o, 0xF0, nullptr, &bk);
  }
  std::vector<WCHAR> u = ToUnicode(text, static_cast<int>(length));
  if (u.empty()) return TRUE_;
  std::vector<int> adv = Advances(*dc, *r, u, dx);
  int width = 0;
  for (int a : adv) width += a;
  // With TA_UPDATECP the current position is used and x and y are ignored.
  POINT ref = (st.text_align & TA_UPDATECP) ? st.cur : POINT{x, y};
  POINT p = ToDevice(st, ref);
  p.x += t.origin.x;
  p.y += t.origin.y;
  // The two masks pick out the horizontal and the vertical alignment bits, which are compared as
  // whole values because TA_CENTER (6) contains the TA_RIGHT bit (2).
  UINT h_align = st.text_align & 6, v_align = st.text_align & 24;
  // With the reference at 100 and a width of 31, right alignment starts at 69, centring at 85 and
  // left alignment at 100.
  int left = h_align == TA_RIGHT ? p.x - width : h_align == TA_CENTER ? p.x - width / 2 : p.x;
  // From here on base is the baseline row; top alignment puts it one ascent below the reference
  // point.
  int base = v_align == TA_BASELINE ? p.y : v_align == TA_BOTTOM ? p.y - r->descent : p.y + r->ascent;
  if (st.text_align & TA_UPDATECP) {
    // The target's origin was added to p above and has to come off again before mapping back.
    // Left-aligned text moves the position to its right end, right-aligned text to its left end.
    POINT moved = ToLogical(st, {left - t.origin.x + (h_align == TA_RIGHT ? 0 : width), 0});
    dc->st.cur.x = h_align == TA_RIGHT ? ToLogical(st, {left - t.origin.x, 0}).x : moved.x;
  }
  // Skipped when ETO_OPAQUE has filled the rectangle, so that the background does not spread
  // beyond it.
  if (st.bk_mode == OPAQUE && !(rect && (options & ETO_OPAQUE))) {
    Pattern bk = solid(st.bk);
    RopRect(t, {left, base - r->ascent, left + width, base + r->descent}, 0xF0, nullptr, &bk);
  }
  // Ink runs go straight to the surface when the clip is one rectangle, else through a region.
  const bool simple = t.clip.Count() == 1;
  const RECT cb = t.clip.Box();
  const uint32_t fg_px = ColorToPixel(*dc, st.text, *t.s);
  std::vector<pixman_box32_t> ink;
  // Takes a block of ink, x1 exclusive. In the simple case it is cut to the clip box and written
  // at once, so no region is built; otherwise it is collected for the region fill at the end.
  auto run = [&](int x0, int x1, int yy, int rows) {
    if (!simple) {
      ink.push_back({x0, yy, x1, yy + rows});
      return;
    }
    x0 = std::max<int>(x0, cb.left);
    x1 = std::min<int>(x1, cb.right);
    for (int y = std::max<int>(yy, cb.top); y < std::min<int>(yy + rows, cb.bottom); ++y)
      if (x0 < x1) std::fill(t.s->Row(y) + x0, t.s->Row(y) + x1, fg_px);
  };
  int pen = left;
  for (size_t i = 0; i < u.size(); ++i) {
    const Glyph& g = GlyphOf(*r, u[i]);
    for (int gy = 0; gy < g.h; ++gy) {
      const uint8_t* bits = g.bits.data() + static_cast<size_t>(gy * g.w);
      int start = -1;
      // Goes one step past the last column, where on is false, so that a run reaching the right
      // edge is closed too. The row "#..#" gives the runs 0 to 1 and 3 to 4.
      for (int gx = 0; gx <= g.w; ++gx) {
        bool on = gx < g.w && bits[gx];
        if (on && start < 0) start = gx;
        if (!on && start >= 0) {
          // Row 0 lies top rows above the baseline: with a top of 7, gy = 0 is drawn at base - 7
          // and gy = 7 at the baseline row itself.
          run(pen + g.left + start, pen + g.left + gx, base - g.top + gy, 1);
          start = -1;
        }
      }
    }
    // Moves by the computed advance, not the glyph's own, so extra spacing and dx take effect and
    // the pen ends at left + width.
    pen += adv[i];
  }
  // The lines span the whole advance width, including spaces and extra spacing.
  if (fo->lf.lfUnderline) run(left, left + width, base + r->under_pos, r->under_size);
  if (fo->lf.lfStrikeOut) run(left, left + width, base - r->strike_pos, r->strike_size);
  // Empty when the runs were already written directly, or when the text has no ink.
  if (ink.empty()) return TRUE_;
  Region area = Region::FromBoxes(ink.data(), static_cast<int>(ink.size()));
  // Cuts the clip down to the ink, so the single fill below touches just the ink pixels that are
  // visible.
  t.clip.Intersect(area);
  Pattern fg = solid(st.text);
  RopRect(t, t.clip.Box(), 0xF0, nullptr, &fg);
  return TRUE_;
}

int DrawTextA(HDC hdc, const char* text, int length, RECT* rect, UINT format) {
  if (!text || !rect) return 0;
  // Any negative length means the text is zero-terminated.
  const int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  SIZE extent{0, 0};
  if (!GetTextExtentPoint32A(hdc, text, n, &extent)) return 0;
  // Measures only: the right and bottom edges are set from the left and top ones, and nothing is
  // drawn.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + extent.cx;
    rect->bottom = rect->top + extent.cy;
    return extent.cy;
  }
  int x = rect->left, y = rect->top;
  // Centring wins if both flags are given. In a rectangle from 0 to 100, text 40 wide starts at
  // 30; text wider than the rectangle sticks out equally on both sides.
  if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - extent.cx) / 2;
  else if (format & DT_RIGHT) x = rect->right - extent.cx;
  if (format & DT_BOTTOM) y = rect->bottom - extent.cy;
  else if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - extent.cy) / 2;
  // x and y are worked out as the top left corner, so the DC's own alignment is set aside for the
  // drawing and put back afterwards. Zero also turns TA_UPDATECP off, which would otherwise ignore
  // them.
  const UINT align = SetTextAlign(hdc, 0);
  if (format & DT_NOCLIP) TextOutA(hdc, x, y, text, n);
  else ExtTextOutA(hdc, x, y, ETO_CLIPPED, rect, text, static_cast<UINT>(n), nullptr);
  SetTextAlign(hdc, align);
  return extent.cy;
}

BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length) {
  // Refused here because the cast to UINT would turn a negative length into a huge one.
  if (length < 0) return FALSE_;
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

namespace {
// One copy for the process, filled with defaults on first use. It is returned by reference so that
// SPI_SETNONCLIENTMETRICS can overwrite it and later queries see the change.
NONCLIENTMETRICSA& Metrics() {
  static NONCLIENTMETRICSA m = [] {
    NONCLIENTMETRICSA n{};
    n.cbSize = sizeof n;
    n.iBorderWidth = 1;
    n.iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
    n.iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
    n.iCaptionWidth = GetSystemMetrics(SM_CYCAPTION) - 1;
    n.iCaptionHeight = GetSystemMetrics(SM_CYCAPTION) - 1;
    n.lfCaptionFont = MakeLogFont(-11, FW_BOLD, 0, "MS Sans Serif");
    n.iSmCaptionWidth = GetSystemMetrics(SM_CYSMCAPTION) - 1;
    n.iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION) - 1;
    n.lfSmCaptionFont = MakeLogFont(-11, FW_BOLD, 0, "MS Sans Serif");
    n.iMenuWidth = GetSystemMetrics(SM_CYMENU) - 1;
    n.iMenuHeight = GetSystemMetrics(SM_CYMENU) - 1;
    n.lfMenuFont = MakeLogFont(-11, FW_NORMAL, 0, "MS Sans Serif");
    n.lfStatusFont = n.lfMenuFont;
    n.lfMessageFont = n.lfMenuFont;
    return n;
  }();
  return m;
}
}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT, void* pparam, UINT) {
  switch (action) {
    case SPI_GETNONCLIENTMETRICS: {
      auto* out = static_cast<NONCLIENTMETRICSA*>(pparam);
      // The caller must set cbSize before the query. The whole structure is copied, so a size
      // other than this one is refused before anything is written.
      if (!out || out->cbSize != sizeof(NONCLIENTMETRICSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
      }
      *out = Metrics();
      return TRUE_;
    }
    case SPI_SETNONCLIENTMETRICS: {
      auto* in = static_cast<const NONCLIENTMETRICSA*>(pparam);
      if (!in || in->cbSize != sizeof(NONCLIENTMETRICSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
      }
      Metrics() = *in;  // this process only: nothing outside it changes
      return TRUE_;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE_;
  }
}

}  // namespace plat
