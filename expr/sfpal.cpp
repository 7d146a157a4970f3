/*
 * Sets the presentation window's palette from a file, or has the window restore the piece's own
 * when no path is given. SetPalette finds the file, reads its head and closes it before anything
 * is parsed. ParsePaletteFile turns either file form into one FilePalette, and Install makes a
 * system palette of that and hands it to the display. The answer is 0 on success, otherwise a
 * number from 1 to 4 for the stage that failed.
 */
#include "expr/sfpal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sfuncs.h"
#include "platform/gdi.h"
#include "platform/message.h"

namespace {

constexpr int32_t kResultNoWindow = 1;
constexpr int32_t kResultFailed = 2;
constexpr int32_t kResultNoFile = 3;
constexpr int32_t kResultNotPalette = 4;

constexpr size_t kRiffHead = 20;
// The version and count words (4 bytes) and 256 entries of 4 bytes; the minimum below is those
// words and one entry.
constexpr size_t kRiffBodyMax = 1028;
constexpr size_t kRiffBodyMin = 8;
constexpr size_t kBmpFileHead = 14;
constexpr size_t kBmpInfoHead = 40;
constexpr uint16_t kBmpPaletteVersion = 0x300;
constexpr uint16_t kMostEntries = 256;
constexpr int32_t kKeepHandleBit = 2;
constexpr int32_t kFolderTextMax = 1024;

bool ParseRiff(const uint8_t* d, size_t n, FilePalette* out) {
  if (n < kRiffHead || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "PAL ", 4) != 0 ||
      std::memcmp(d + 12, "data", 4) != 0)
    return false;
  const size_t body = std::min(n - kRiffHead, kRiffBodyMax);
  if (body < kRiffBodyMin) return false;
  const uint8_t* p = d + kRiffHead;
  const uint16_t count = LoadU16LE(p + 2);
  if (count > kMostEntries) return false;
  out->version = LoadU16LE(p);
  // Only entries actually read count: a short file never leaves entries unset.
  out->count = static_cast<uint16_t>(std::min<size_t>(count, (body - 4) / 4));
  std::memcpy(out->entries, p + 4, size_t{out->count} * 4);
  return true;
}

bool ParseBitmap(const uint8_t* d, size_t n, FilePalette* out) {
  if (n < kBmpFileHead + kBmpInfoHead || d[0] != 'B' || d[1] != 'M') return false;
  const uint8_t* info = d + kBmpFileHead;
  if (LoadU32LE(info) != kBmpInfoHead) return false;
  const int32_t count = DibColourCount(info, kBmpInfoHead);
  if (count <= 0 || count > kMostEntries) return false;
  const size_t table = kBmpFileHead + kBmpInfoHead;
  // The subtraction cannot wrap, because n was checked against both headers above. A 16-colour
  // table needs 54 + 64 = 118 bytes in all.
  if (n - table < static_cast<size_t>(count) * 4) return false;
  out->version = kBmpPaletteVersion;
  out->count = static_cast<uint16_t>(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* q = d + table + static_cast<size_t>(i) * 4;
    uint8_t* e = out->entries[i];
    // Bitmap colours are stored blue, green, red; palette entries want red first, so the outer two
    // change places.
    e[0] = q[2];
    e[1] = q[1];
    e[2] = q[0];
    e[3] = q[3];
  }
  return true;
}

bool HasFolder(FileSpec* spec) {
  char folder[kFolderTextMax] = {};
  return FileSpecGetFolder(spec, folder, sizeof folder) == 0 && folder[0] != 0;
}

// The file's first bytes; false when it cannot be opened or read.
bool ReadHead(FileSpec* spec, std::vector<uint8_t>* bytes) {
  OpenFileHandle f = FileOpen(spec, kOpenRead);
  if (IsNoFile(f)) return false;
  bytes->assign(kPaletteFileReadMax, 0);
  const int32_t got = FileRead(f, bytes->data(), static_cast<int32_t>(bytes->size()), 0, 0);
  FileClose(f);
  if (got < 0) return false;
  bytes->resize(static_cast<size_t>(got));
  return true;
}

int32_t Install(const FilePalette& p, int32_t flags) {
  // Laid out as a LOGPALETTE: two 16-bit words, then the entries from byte 4. The block always has
  // room for 256.
  std::vector<uint8_t> block(4 + size_t{kMostEntries} * 4, 0);
  auto* log = reinterpret_cast<plat::LOGPALETTE*>(block.data());
  log->palVersion = p.version;
  log->palNumEntries = p.count;
  std::memcpy(block.data() + 4, p.entries, size_t{p.count} * 4);
  const plat::HPALETTE palette = plat::CreatePalette(log);
  if (!palette) return kResultFailed;
  // On success the handle is left with the display and must not be deleted here; on failure it
  // still belongs to this function.
  if (!Display().SetPaletteFromHandle(palette, flags, flags & kKeepHandleBit)) {
    plat::DeleteObject(palette);
    return kResultFailed;
  }
  return 0;
}

int32_t SetPalette(int argc, Value* argv) {
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!window) return kResultNoWindow;
  std::string path;
  if (argc > 0) {
    const char* text = LockValueText(&argv[0]);
    path = text ? text : "";
    UnlockValueText(&argv[0]);
  }
  if (path.empty()) {
    // A missing argument and an empty text both lead here.
    plat::SendMessageA(window, kMsgResetPalette, 0, 0);
    return 0;
  }
  FileSpec* spec = nullptr;
  if (FileSpecFromPath(path.c_str(), &spec) != 0 || !spec) {
    FileSpecFree(spec);
    return kResultFailed;
  }
  // A bare name is the file of that name beside the piece.
  const bool bare = !HasFolder(spec);
  // bare keeps the answer for the path as given. The spec rebuilt below has a folder, so asking
  // again later would make the trust test refuse it.
  if (bare) {
    char folder[kFolderTextMax] = {};
    Engine().GetFileLocationText(folder, sizeof folder);
    if (folder[0]) {
      std::string beside = folder;
      if (beside.back() != '\\' && beside.back() != '/') beside += '\\';
      FileSpecFree(spec);
      spec = nullptr;
      if (FileSpecFromPath((beside + path).c_str(), &spec) != 0 || !spec) {
        FileSpecFree(spec);
        return kResultFailed;
      }
    }
  }
  // Not trusting, only a file beside the piece is looked at, and any other path answers as a missing
  // file without being opened: the answers must not tell which files exist elsewhere.
  if ((FileLayerTrustMode() == 1 && !bare) || !FileExistsEx(spec, 1)) {
    FileSpecFree(spec);
    return kResultNoFile;
  }
  std::vector<uint8_t> bytes;
  const bool read = ReadHead(spec, &bytes);
  FileSpecFree(spec);
  if (!read) return kResultNoFile;
  FilePalette palette;
  if (!ParsePaletteFile(bytes.data(), bytes.size(), &palette)) return kResultNotPalette;
  // The flags are the fourth argument; the second and third are not read.
  return Install(palette, argc > 3 ? ValueAsInteger(&argv[3]) : 0);
}

}  // namespace

// Tries the RIFF form first, then the bitmap. Whenever the answer is false, null data included,
// out is left as an empty palette.
bool ParsePaletteFile(const uint8_t* data, size_t size, FilePalette* out) {
  *out = FilePalette{};
  if (!data) return false;
  if (ParseRiff(data, size, out)) return true;
  *out = FilePalette{};
  if (ParseBitmap(data, size, out)) return true;
  *out = FilePalette{};
  return false;
}

void InstallPaletteFunctions() { SetSysFuncHandler(31197, SetPalette); }
