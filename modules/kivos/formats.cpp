/*
 * Turns WAV data and an older sound layout into Pcm, and BMP data into a Dib. Each reader checks
 * lengths and formats against the size of the input before copying, and leaves an empty output
 * when it fails. WAV data passes through CheckWav, then reaches libsndfile as a virtual file whose
 * callbacks read from the caller's ByteSource. BMP data is checked field by field, rebuilt with a
 * 40-byte header and finally tried on the GDI.
 */
#include "modules/kivos/formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi.h"

namespace kivos {

namespace {

// Assembles the value byte by byte, so the address needs no alignment and the host's byte order
// doesn't matter.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// A short read counts as failure, so callers never use a partly filled buffer.
bool ReadExact(const ByteSource& s, uint64_t at, void* buffer, size_t n) {
  return s.read(s.context, at, buffer, n) == n;
}

// ---- WAV ------------------------------------------------------------------------------------------------

struct WavLayout {
  // data_at is an offset from the start of the source, and data_size is already cut to whole
  // sample frames.
  uint32_t rate = 0, channels = 0, bits = 0;
  uint64_t data_at = 0, data_size = 0;
};

// Walks the RIFF chunks: every chunk within the file, a PCM "fmt " of a format the sink plays, then "data".
bool CheckWav(const ByteSource& s, WavLayout* out) {
  const uint64_t size = s.size(s.context);
  uint8_t head[12];
  if (size < 12 || !ReadExact(s, 0, head, 12)) return false;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  // The RIFF length leaves out the first 8 bytes: a field of 36 means the file ends at 44. The sum
  // is made in 64 bits, as a field near the 32-bit limit would wrap. Bytes after this end are
  // ignored.
  const uint64_t end = uint64_t{U32(head + 4)} + 8;
  if (end > size || end < 12) return false;
  bool have_format = false;
  for (uint64_t at = 12; at + 8 <= end;) {
    uint8_t chunk[8];
    if (!ReadExact(s, at, chunk, 8)) return false;
    const uint64_t length = U32(chunk + 4);
    const uint64_t body = at + 8;
    // Both values are 64-bit, so a huge chunk length can't wrap round and pass.
    if (body + length > end) return false;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t f[16];
      if (length < 16 || !ReadExact(s, body, f, 16)) return false;
      const uint16_t tag = U16(f);
      out->channels = U16(f + 2);
      out->rate = U32(f + 4);
      out->bits = U16(f + 14);
      if (tag != 1 || !PcmFormatOk(out->rate, out->channels, out->bits)) return false;
      const uint32_t block = out->channels * out->bits / 8;
      // The stored block size and byte rate must agree with the other fields: stereo 16-bit at
      // 44100 needs a block of 4 and 176400 bytes a second.
      if (U16(f + 12) != block || U32(f + 8) != out->rate * block) return false;
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without a format the frame size is unknown and the division below would be by zero.
      if (!have_format) return false;
      out->data_at = body;
      // Drops an incomplete last frame: 10 bytes with a 4-byte frame leave 8.
      out->data_size = length - length % (out->channels * out->bits / 8);
      return true;
    }
    // Chunks start at even distances: after a body of 5 bytes one pad byte is skipped.
    at = body + length + (length & 1);
  }
  return false;
}

// libsndfile reads a canonical file: a 44-byte header made here from the checked "fmt " chunk, then the data
// chunk's bytes read through the source where they lie. The file's other chunks, and whatever follows the
// data, never reach the decoder.
struct VirtualFile {
  // position counts in the virtual file: 0 to 43 lie in the header, and 44 is the byte at data_at
  // in the source.
  const ByteSource* source;
  uint8_t header[44];
  uint64_t data_at, data_size;
  sf_count_t position;
};
void MakeCanonicalHeader(const WavLayout& w, uint8_t* h) {
  const auto put32 = [h](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto put16 = [h](size_t at, uint32_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const uint32_t block = w.channels * w.bits / 8;
  std::memcpy(h, "RIFF", 4);
  // The file's length less 8, so 8 data bytes give 44. It fits 32 bits: CheckWav finds data at
  // offset 44 or later, within an end of at most 2^32 + 7, which leaves at most 2^32 - 37 data
  // bytes.
  put32(4, static_cast<uint32_t>(36 + w.data_size));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, w.channels);
  put32(24, w.rate);
  put32(28, w.rate * block);
  put16(32, block);
  put16(34, w.bits);
  std::memcpy(h + 36, "data", 4);
  put32(40, static_cast<uint32_t>(w.data_size));
}
sf_count_t VLength(void* user) {
  auto* v = static_cast<VirtualFile*>(user);
  return static_cast<sf_count_t>(sizeof v->header + v->data_size);
}
sf_count_t VSeek(sf_count_t offset, int whence, void* user) {
  auto* v = static_cast<VirtualFile*>(user);
  const sf_count_t base = whence == SEEK_CUR ? v->position : whence == SEEK_END ? VLength(user) : 0;
  const sf_count_t to = base + offset;
  // Past the end is allowed, as a file allows it: the decoder steps over a pad byte after odd-sized data and
  // reads nothing there; refusing the seek left it reading the same place for ever.
  if (to < 0) return -1;
  v->position = to;
  return to;
}
sf_count_t VRead(void* buffer, sf_count_t count, void* user) {
  auto* v = static_cast<VirtualFile*>(user);
  auto* out = static_cast<uint8_t*>(buffer);
  const sf_count_t end = VLength(user);
  if (count <= 0 || v->position >= end) return 0;
  if (count > end - v->position) count = end - v->position;
  sf_count_t done = 0;
  if (v->position < static_cast<sf_count_t>(sizeof v->header)) {
    done = std::min<sf_count_t>(count, static_cast<sf_count_t>(sizeof v->header) - v->position);
    std::memcpy(out, v->header + v->position, static_cast<size_t>(done));
  }
  if (done < count) {
    // One read may cross from header to data. At position 40 with count 10, 4 bytes come from the
    // header and 6 from the source, starting exactly at data_at. A short read by the source
    // shortens the result.
    const uint64_t at = v->data_at + static_cast<uint64_t>(v->position + done) - sizeof v->header;
    done +=
        static_cast<sf_count_t>(v->source->read(v->source->context, at, out + done, static_cast<size_t>(count - done)));
  }
  v->position += done;
  return done;
}
// The file is opened with SFM_READ, so this only fills its place in the callback table.
sf_count_t VWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VTell(void* user) { return static_cast<VirtualFile*>(user)->position; }

struct MemoryRead {
  static uint64_t Size(void* c) { return static_cast<MemoryHolder*>(c)->size; }
  static size_t Read(void* c, uint64_t at, void* buffer, size_t n) {
    const auto* m = static_cast<MemoryHolder*>(c);
    // Tested before the subtraction below, which would wrap for an offset past the end.
    if (at >= m->size) return 0;
    const size_t k = std::min<uint64_t>(n, m->size - at);
    std::memcpy(buffer, m->data + at, k);
    return k;
  }
};

// ---- BMP ------------------------------------------------------------------------------------------------

// The GDI's own checks of a DIB's header and colour table: one pixel of it drawn into a memory context (one
// pixel, so that a small compressed file claiming a large image costs nothing here).
bool GdiTakes(const Dib& d) {
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  if (!dc) return false;
  const auto* info = reinterpret_cast<const plat::BITMAPINFO*>(d.info.data());
  const int drawn = plat::StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, d.bits.data(), d.bits.size(), info, d.info.size(),
                                        plat::DIB_RGB_COLORS, 0xCC0020);
  plat::DeleteDC(dc);
  return drawn > 0;
}

}  // namespace

ByteSource MemorySource(const uint8_t* data, size_t size, void* holder) {
  // holder must point to a MemoryHolder. It and the data are only pointed at, so both must outlive
  // the returned source.
  auto* m = static_cast<MemoryHolder*>(holder);
  m->data = data;
  m->size = size;
  return ByteSource{m, MemoryRead::Size, MemoryRead::Read};
}

bool PcmFormatOk(uint32_t rate, uint32_t channels, uint32_t bits) {
  // The upper limits also keep rate times frame size small (at most 192000 * 4), so the products
  // in CheckWav and the header can't overflow.
  return (channels == 1 || channels == 2) && (bits == 8 || bits == 16) && rate >= 1000 && rate <= 192000;
}

bool ReadWav(const ByteSource& source, Pcm* out) {
  // The output's bytes are reused: a caller decoding sound after sound into one Pcm allocates once.
  out->rate = out->channels = out->bits = 0;
  WavLayout w;
  if (!CheckWav(source, &w)) {
    out->bytes.clear();
    return false;
  }
  VirtualFile file{&source, {}, w.data_at, w.data_size, 0};
  MakeCanonicalHeader(w, file.header);
  SF_VIRTUAL_IO io{VLength, VSeek, VRead, VWrite, VTell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!f) {
    out->bytes.clear();
    return false;
  }
  const int sub = info.format & SF_FORMAT_SUBMASK;
  const int expected = w.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16;
  // The decoder's view of the file must match what CheckWav read, because the frame size used
  // below comes from the latter.
  bool ok = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && sub == expected &&
            info.channels == static_cast<int>(w.channels) && info.samplerate == static_cast<int>(w.rate);
  const uint32_t frame = w.channels * w.bits / 8;
  const uint64_t bytes = ok ? std::min<uint64_t>(w.data_size, static_cast<uint64_t>(info.frames) * frame) : 0;
  if (ok) {
    // An allocation that fails is turned into a false result here, so that sf_close below still
    // runs.
    try {
      out->bytes.resize(static_cast<size_t>(bytes));
    } catch (...) {
      ok = false;
    }
  }
  // The raw bytes of the data are already the sink's form (WAV keeps 8 bits unsigned, 16 little-endian).
  if (ok && bytes > 0)
    ok = sf_read_raw(f, out->bytes.data(), static_cast<sf_count_t>(bytes)) == static_cast<sf_count_t>(bytes);
  sf_close(f);
  if (!ok) {
    *out = Pcm{};
    return false;
  }
  out->rate = w.rate;
  out->channels = w.channels;
  out->bits = w.bits;
  return true;
}

bool ReadWav(const uint8_t* data, size_t size, Pcm* out) {
  MemoryHolder holder;
  return ReadWav(MemorySource(data, size, &holder), out);
}

double OlderSoundRate(uint8_t code, double stored) {
  switch (code) {
    case 1:
      return 5563.6363525390625;
    case 2:
      return 7418.1818084716796875;
    case 3:
    case 5:
      return 11025;
    case 4:
    case 6:
      return 22050;
    default:
      // A code outside 1 to 6 uses the rate stored in the data, which may be anything;
      // ReadOlderSound checks it before use.
      return stored;
  }
}

bool ReadOlderSound(const uint8_t* data, size_t size, Pcm* out) {
  *out = Pcm{};
  if (!data || size < kOlderSoundHeader) return false;
  uint64_t bits_of_rate = 0;
  for (int i = 7; i >= 0; --i) bits_of_rate = bits_of_rate << 8 | data[28 + i];
  double stored = 0;
  std::memcpy(&stored, &bits_of_rate, sizeof stored);
  const double rate = OlderSoundRate(data[27], stored);
  const uint32_t channels = data[24], bits = data[26];
  const uint64_t length = U32(data + 6);
  // Comes before lround, whose result is unspecified for infinities, NaN and values out of range.
  // Code 1, for example, passes and is rounded to 5564.
  if (!std::isfinite(rate) || rate < 1000 || rate > 192000) return false;
  const auto whole_rate = static_cast<uint32_t>(std::lround(rate));
  if (!PcmFormatOk(whole_rate, channels, bits)) return false;
  // The subtraction can't wrap, because a size below the header's was refused above.
  if (length > size - kOlderSoundHeader) return false;
  const uint32_t frame = channels * bits / 8;
  const uint64_t kept = length - length % frame;
  out->bytes.assign(data + kOlderSoundHeader, data + kOlderSoundHeader + kept);
  out->rate = whole_rate;
  out->channels = channels;
  out->bits = bits;
  return true;
}

bool ReadBmp(const uint8_t* data, size_t size, Dib* out) {
  *out = Dib{};
  constexpr size_t kFileHeader = 14, kInfo = 40;
  if (!data || size < kFileHeader + kInfo || data[0] != 'B' || data[1] != 'M') return false;
  const uint64_t bits_at = U32(data + 10);
  const uint64_t header = U32(data + 14);
  if (header < kInfo || kFileHeader + header > size) return false;
  const uint8_t* h = data + kFileHeader;
  const int32_t width = I32(h + 4), height = I32(h + 8);
  const uint16_t planes = U16(h + 12), bpp = U16(h + 14);
  const uint32_t compression = U32(h + 16), used = U32(h + 32);
  // A negative height is allowed, but INT32_MIN is not, since its positive value doesn't fit the
  // int32_t that out->height is computed in.
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // The masks of a bit-field image follow a 40-byte header and lie inside a longer one.
  const bool fields = compression == plat::BI_BITFIELDS;
  if (fields && bpp != 16 && bpp != 32) return false;
  const uint64_t masks_at = kFileHeader + kInfo;
  // With a 40-byte header the colour table starts at 54, or at 66 when three 4-byte masks come
  // first.
  const uint64_t table_at = kFileHeader + header + (fields && header == kInfo ? 12 : 0);
  if (bpp <= 8 && used > (1u << bpp)) return false;
  // A count of 0 means the full table for up to 8 bits a pixel, such as 256 entries at 8, and no
  // table above that.
  const uint64_t colours = used ? used : bpp <= 8 ? (1u << bpp) : 0;
  const uint64_t table_end = table_at + colours * 4;
  if (table_end > size || bits_at < table_end || bits_at >= size) return false;
  // Refuses a header too short to hold the masks: at 44 bytes the table would start at 58, but the
  // masks end at 66.
  if (fields && masks_at + 12 > table_at) return false;

  // Uncompressed rows all lie within the file.
  const uint64_t stride = ((uint64_t{static_cast<uint32_t>(width)} * bpp + 31) / 32) * 4;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -int64_t{height} : height);
  // The product fits 64 bits even for the largest width and height at 32 bits a pixel. Compressed
  // rows have no fixed length, so this test skips them.
  if ((compression == 0 || fields) && stride * rows > size - bits_at) return false;
  out->info.assign(h, h + kInfo);
  uint8_t* copy = out->info.data();
  // A longer header is cut to 40 bytes, so its size field is rewritten to match. The image size
  // becomes the bytes really held, and the colour count is made explicit.
  const uint32_t own_header = kInfo, held = static_cast<uint32_t>(size - bits_at);
  std::memcpy(copy, &own_header, 4);
  std::memcpy(copy + 20, &held, 4);
  const uint32_t colour_count = static_cast<uint32_t>(colours);
  std::memcpy(copy + 32, &colour_count, 4);
  if (fields) out->info.insert(out->info.end(), data + masks_at, data + masks_at + 12);
  out->info.insert(out->info.end(), data + table_at, data + table_end);
  out->bits.assign(data + bits_at, data + size);
  out->width = width;
  // The Dib's height is always positive; the row direction survives as the sign in the copied
  // header.
  out->height = height < 0 ? -height : height;
  if (!GdiTakes(*out)) {
    *out = Dib{};
    return false;
  }
  return true;
}

}  // namespace kivos
