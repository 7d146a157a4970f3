// The program's own media module (q7media.K32 in the KIVOS folder). It meets the runtime only through the
// module interface and the host's services, as any module does; the platform layer stands in for the
// system libraries a module links (sound output, the GDI's DIB checks).
//
// It offers: the viewer (start, stop, the enumeration of media-format registrations, opening a local file,
// making a media instance, the sound player), the media reader (its data interface fills a data object from
// a stream in the format its format interface was last given; the format interface also identifies files
// and names format numbers), the linked-file class (a local file and a stream over it), and three formats
// registered with "FileExts" and "Format": WAV, the older sound form and BMP.
//
// A media instance is an asset: a sound answers "size", "channelCount", "sampleSize", "sampleRate",
// "dataRate", "format", "playRate" and "playCount", and sounds through the player when its sprite is made
// (or sent event 14); a picture answers "format", "width", "height" and "colorDepth" and draws its DIB
// through the host graphics context it is handed. The one player sounds the newest started sound: the
// runtime plays one sound at a time.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/kivo_abi.h"
#include "modules/kivos/formats.h"
#include "modules/kivos/media_ids.h"
#include "platform/audio.h"

// C linkage keeps the name unmangled, so a loader can find the entry point by its plain name, and
// default visibility keeps it exported even when the module is built with hidden symbols.
#define KIVOS_EXPORT extern "C" __attribute__((visibility("default")))

namespace kivos {
namespace {

constexpr QelResult kRefused = kQelWrongType;  // the media is not of its format, or its header is damaged
constexpr uint32_t kQelIntegerType = 1;
// A play rate is 16.16 fixed point: 0x10000 is the recorded speed, 0x8000 half of it and 0x20000
// twice. PlayedRate divides by this value to get samples a second.
constexpr uint32_t kRateOne = 0x10000;
constexpr uint32_t kSoundSpriteCaps = 0x20;  // asks for event 14, which starts the sound
constexpr uint32_t kStaticSprite = 0x01;

// Counts the objects from Made that Release has not yet deleted. DllCanUnloadNow reads it, so an
// object made or deleted any other way would let the module go too early or keep it loaded for
// good.
std::atomic<int> g_live{0};
void* g_services = nullptr;  // one reference, from the first extended creation

// Erases a function's type so that it fits a slot of a table. The compiler no longer checks the
// arguments, so a function's parameters must match what callers of its slot pass.
template <class F>
QelProc Op(F f) {
  return reinterpret_cast<QelProc>(f);
}

// ---- Reference-counted objects: the table first, then the count; a type's own Answers names its ids.

template <class T>
QelResult Query(T* self, const QelGuid* iid, void** out) {
  // On success the new reference belongs to the caller, who must release it. An id that is null or
  // that the type does not answer leaves *out null, so no stale pointer is taken for an object.
  if (!out) return kQelBadArgument;
  if (iid && (GuidEqual(iid, &kIidUnknown) || T::Answers(iid))) {
    ++self->refs;
    *out = self;
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}
template <class T>
uint32_t AddRef(T* self) {
  return static_cast<uint32_t>(++self->refs);
}
template <class T>
uint32_t Release(T* self) {
  if (--self->refs > 0) return static_cast<uint32_t>(self->refs);
  // The count of live objects falls after the destructor has run. The other order would let
  // DllCanUnloadNow answer yes while the destructor's code was still to run.
  delete self;
  --g_live;
  return 0;
}
// The object starts with a count of 1, which is the creator's own reference. Types whose ops field
// has no initialiser must be given their table before the pointer is handed to anyone.
template <class T>
T* Made() {
  ++g_live;
  return new T;
}
// Fills slots 0 to 2 of a table, the part that all the objects share. A type's own methods
// therefore start at slot 3.
#define KIVOS_SHARED(T) Op(&Query<T>), Op(&AddRef<T>), Op(&Release<T>)
QelResult NotImplemented(const void*) { return kQelNotImplemented; }
// Keeps the place of a slot that is not offered. Leaving it out would move each later method down
// by one, and callers find methods by number.
#define KIVOS_NI Op(&NotImplemented)

void CopyName(const char* name, char* buffer, int32_t size) {
  // With no room for even the terminator nothing is written. Otherwise the text is cut to fit and
  // always ends in a zero: a size of 3 keeps two characters.
  if (!buffer || size <= 0) return;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
}

// The text of a symbol, through the host's value services.
std::string SymbolText(uint32_t symbol) {
  void* values = nullptr;
  // Until ExtendedCreate has stored the host's services, and again after ViewerStop, this gives an
  // empty string. The property methods then find no match and answer that the key is unknown or
  // not implemented.
  if (!g_services || QelQuery(g_services, &kIidHostValues, &values) != kQelOk || !values) return {};
  char name[64] = {};
  const QelResult r = QelCall(values, 4, symbol, name, int32_t{sizeof name});
  QelRelease(values);
  return r == kQelOk ? std::string(name) : std::string();
}
// Has the host make the string value, as text can't be put in a QelValue here the way an integer
// can. Without services the caller gets kQelNotAvailable and out is left as it was.
QelResult StringValue(const char* text, QelValue* out) {
  void* values = nullptr;
  if (!g_services || QelQuery(g_services, &kIidHostValues, &values) != kQelOk || !values) return kQelNotAvailable;
  const QelResult r = QelCall(values, 20, text, out);
  QelRelease(values);
  return r;
}

// ---- Reading a host stream.

constexpr int kStreamOpen = 3, kStreamClose = 4, kStreamRead = 5, kStreamSetPosition = 9, kStreamGetEnd = 10;

// Opens the stream for reading when it is closed; true when this call opened it (and so closes it).
bool OpenForReading(void* stream) { return QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0}) == kQelOk; }

// Appends the whole stream to out, from its start to its end. On a failed read the bytes gathered
// so far stay in out, so a caller must go by the result and not by the size.
bool ReadWhole(void* stream, std::vector<uint8_t>* out) {
  const bool opened = OpenForReading(stream);
  // A stream that was already open may stand anywhere, so it is put back to its start before the
  // first read.
  QelCall(stream, kStreamSetPosition, uint32_t{0});
  bool ok = true;
  for (;;) {
    uint8_t block[65536];
    uint32_t moved = 0;
    const QelResult r = QelCall(stream, kStreamRead, static_cast<void*>(block), uint32_t{sizeof block}, &moved);
    if (moved > sizeof block) moved = sizeof block;
    // The bytes are kept before the result is looked at, because the last read can bring both.
    // With 1000 bytes left, FsRead answers a request for 65536 with 1000 moved and kQelEndOfData.
    out->insert(out->end(), block, block + moved);
    // An OK that moves nothing also counts as the end, otherwise a stream that never reports its
    // end would keep this loop running.
    if (r == kQelEndOfData || (r == kQelOk && moved == 0)) break;
    if (r != kQelOk) {
      ok = false;
      break;
    }
  }
  // A stream the caller had already open stays open; just the opening made here is undone.
  if (opened) QelCall(stream, kStreamClose);
  return ok;
}

// A byte source over a host stream, for the WAV decoder to read in place.
struct HostStreamSource {
  void* stream;
  uint32_t end;
  static uint64_t Size(void* c) { return static_cast<HostStreamSource*>(c)->end; }
  static size_t Read(void* c, uint64_t at, void* buffer, size_t n) {
    auto* s = static_cast<HostStreamSource*>(c);
    // This check comes before the cast below: end is 32 bits wide, so a position under it loses
    // nothing when narrowed.
    if (at >= s->end) return 0;
    // The stream is positioned for each read, since the decoder asks for bytes by position and may
    // jump back and forth between chunks.
    if (QelCall(s->stream, kStreamSetPosition, static_cast<uint32_t>(at)) != kQelOk) return 0;
    size_t total = 0;
    while (total < n) {
      // One request is capped at 0x10000000 bytes, so the size fits the stream's 32-bit count
      // however large n is. The loop asks again for the rest.
      const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n - total, 0x10000000));
      uint32_t moved = 0;
      QelCall(s->stream, kStreamRead, static_cast<uint8_t*>(buffer) + total, want, &moved);
      // Progress is judged by the bytes moved and not by the result, so a last read that ends
      // short still counts. A count above the request is not believed and ends the loop.
      if (moved == 0 || moved > want) break;
      total += moved;
    }
    return total;
  }
};

// ---- Media content: what a data object holds once filled, and what an instance is made of.

struct Content {
  std::string format;
  Pcm pcm;  // a sound
  Dib dib;  // a picture
  bool sound = false;
  bool picture = false;
};

// Maps the exact format name to its number. An unknown or empty name gives kFormatNone, which
// callers treat as a refusal. NameOfFormat is the way back, so a new format needs a line in both.
uint16_t NumberOfFormat(const std::string& f) {
  if (f == kFormatWav) return kFormatNumberWav;
  if (f == kFormatOlderSound) return kFormatNumberOlderSound;
  if (f == kFormatBmp) return kFormatNumberBmp;
  return kFormatNone;
}
const char* NameOfFormat(uint16_t n) {
  switch (n) {
    case kFormatNumberWav:
      return kFormatWav;
    case kFormatNumberOlderSound:
      return kFormatOlderSound;
    case kFormatNumberBmp:
      return kFormatBmp;
    default:
      return nullptr;
  }
}
// The format a file's first bytes show.
uint16_t Sniff(const std::vector<uint8_t>& b) {
  // A RIFF file has its tag in bytes 0 to 3, a length in 4 to 7 and its kind in 8 to 11, so 12
  // bytes are enough to tell. The older sound form is not recognised here and must be named by the
  // caller.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0)
    return kFormatNumberWav;
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return kFormatNumberBmp;
  return kFormatNone;
}

// Decodes bytes of a format into content; false when they are refused.
bool Decode(uint16_t format, const std::vector<uint8_t>& bytes, Content* out) {
  *out = Content{};
  const char* name = NameOfFormat(format);
  if (!name) return false;
  out->format = name;
  switch (format) {
    case kFormatNumberWav:
      out->sound = ReadWav(bytes.data(), bytes.size(), &out->pcm);
      break;
    case kFormatNumberOlderSound:
      out->sound = ReadOlderSound(bytes.data(), bytes.size(), &out->pcm);
      break;
    case kFormatNumberBmp:
      out->picture = ReadBmp(bytes.data(), bytes.size(), &out->dib);
      break;
    default:
      break;
  }
  return out->sound || out->picture;
}

// Fills content from a stream: a WAV decoded where it lies, the other formats read whole first.
bool DecodeStream(uint16_t format, void* stream, Content* out) {
  if (format == kFormatNumberWav) {
    uint32_t end = 0;
    const bool opened = OpenForReading(stream);
    bool ok = false;
    if (QelCall(stream, kStreamGetEnd, &end) == kQelOk) {
      // The source points to s, so s has to outlive the ReadWav call. The samples end up in out's
      // own vector, and the stream may be closed once the call returns.
      HostStreamSource s{stream, end};
      *out = Content{};
      out->format = kFormatWav;
      ok = out->sound = ReadWav(ByteSource{&s, HostStreamSource::Size, HostStreamSource::Read}, &out->pcm);
    }
    if (opened) QelCall(stream, kStreamClose);
    if (ok) return true;
  }
  // Reached by the formats other than WAV and by a WAV refused above. Decode also turns away
  // kFormatNone, though by then the stream has been read.
  std::vector<uint8_t> bytes;
  return ReadWhole(stream, &bytes) && Decode(format, bytes, out);
}

// ---- The data object the reader fills.

const QelProc* DataOps();
// Answers to no id but the basic one, so the module knows its own data objects by their table:
// ReaderFill and ViewerMakeInstance compare ops with kDataOps before they cast.
struct DataObject {
  const QelProc* ops = DataOps();
  std::atomic<int32_t> refs{1};
  Content content;
  bool filled = false;
  static bool Answers(const QelGuid*) { return false; }
};
const QelProc kDataOps[] = {KIVOS_SHARED(DataObject)};
const QelProc* DataOps() { return kDataOps; }

// ---- Sound output: the one player and the sound it sounds.

struct MediaAsset;
void AssetAddRef(MediaAsset* a);
void AssetRelease(MediaAsset* a);

// The state of the one sounding sound, shared by the player, the sprites and the assets. A sound
// that has run out keeps its asset and stream here, so it can be played or sought again, until
// StopPlaying or the next start replaces it.
struct Playing {
  MediaAsset* asset = nullptr;  // one reference
  plat::audio::Stream stream = 0;
  // Bytes in one frame, a sample for each channel. It starts at 1 so that dividing by it is
  // defined before a sound is set.
  uint32_t frame = 1;
  uint64_t start_byte = 0;   // where in the sound the stream began
  uint32_t passes_left = 0;  // whole passes still to queue
  bool looping = false;      // play count 0: until stopped
  // Set by PlayerIdle once sound was seen to be queued or heard. It stays set after the sound runs
  // out, until the state is replaced.
  bool begun = false;
};
Playing g_playing;

// An asset made by NewAsset, whose content, rate and count are shared by its sprites. A sprite
// keeps one reference and g_playing another while the asset sounds, so the samples remain for as
// long as either needs them.
struct MediaAsset {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  Content content;
  uint32_t play_rate = kRateOne;
  // How often the sound is heard from one start; 0 repeats it until it is stopped. It is read when
  // a sound starts, so a change made while it plays counts from the next start.
  uint32_t play_count = 1;
  void* callback = nullptr;  // the host's asset callback, one reference
  static bool Answers(const QelGuid* iid) { return GuidEqual(iid, &kIidQelAsset); }
  ~MediaAsset() {
    if (callback) QelRelease(callback);
  }
};
void AssetAddRef(MediaAsset* a) { ++a->refs; }
void AssetRelease(MediaAsset* a) { Release(a); }

uint32_t PlayedRate(const MediaAsset* a) {
  // The product is taken in 64 bits, as 192000 times a large rate passes 32. At 22050 samples a
  // second a play rate of 0x20000 gives 44100. The result is then held between 1000 and 192000,
  // the range the module's sounds are allowed.
  const uint64_t r = static_cast<uint64_t>(a->content.pcm.rate) * a->play_rate / kRateOne;
  return r < 1000 ? 1000 : r > 192000 ? 192000 : static_cast<uint32_t>(r);
}

// The stream is closed before the asset is released, because that release may free the samples the
// stream was playing. With nothing playing this does nothing beyond resetting the state.
void StopPlaying() {
  if (g_playing.stream) plat::audio::Close(g_playing.stream);
  if (g_playing.asset) AssetRelease(g_playing.asset);
  g_playing = Playing{};
}

// Repeats are queued as the sound plays, never more than two passes or a second ahead, so that a count
// from the piece costs no more memory than a short one and the output never starves between the player's
// idle calls.
void TopUp() {
  if (!g_playing.stream || !(g_playing.looping || g_playing.passes_left > 0)) return;
  const std::vector<uint8_t>& pcm = g_playing.asset->content.pcm.bytes;
  const uint64_t frames = pcm.size() / g_playing.frame;
  // An empty sound would add nothing to the queue, so a looping one would never reach the mark and
  // the loop below would not end.
  if (frames == 0) return;
  // The mark is in frames, like Pending. A sound of 2205 frames played at 22050 is queued until
  // 22050 frames wait, about ten passes; one of 100000 frames until 200000 wait.
  const uint64_t ahead = std::max<uint64_t>(2 * frames, PlayedRate(g_playing.asset));
  while ((g_playing.looping || g_playing.passes_left > 0) && plat::audio::Pending(g_playing.stream) < ahead) {
    plat::audio::Queue(g_playing.stream, pcm.data(), pcm.size());
    if (!g_playing.looping) --g_playing.passes_left;
  }
}

// Sounds the asset from a byte of its first pass on, at its play rate, as many times as its play count.
bool StartPlaying(MediaAsset* a, uint64_t from_byte) {
  // The new reference comes before StopPlaying, which may drop the last one. PlayerSeek and
  // PlayerPlay hand in the asset that is playing, and it must not be freed in between.
  AssetAddRef(a);
  StopPlaying();
  const Pcm& p = a->content.pcm;
  const plat::audio::Stream s = plat::audio::Open(PlayedRate(a), p.channels, p.bits);
  // If no output can be opened the earlier sound has already been stopped, so nothing plays after
  // a failure. Releasing the asset here may free it, and a caller with no reference of its own
  // must not use it again.
  if (!s) {
    AssetRelease(a);
    return false;
  }
  g_playing.asset = a;
  g_playing.stream = s;
  g_playing.frame = p.channels * p.bits / 8;
  // A start inside a frame would mix up channels or the halves of a sample, so it is moved back to
  // a frame's first byte. At 2 channels of 16 bits a frame is 4 bytes, and 1003 becomes 1000.
  from_byte -= from_byte % g_playing.frame;
  if (from_byte > p.bytes.size()) from_byte = p.bytes.size();
  g_playing.start_byte = from_byte;
  g_playing.looping = a->play_count == 0;
  // The first pass is queued just below, so a play count of 3 leaves 2 for TopUp. The count starts
  // afresh with each call, whatever byte it begins at.
  g_playing.passes_left = g_playing.looping ? 0 : a->play_count - 1;
  // Just the first pass may begin part of the way in; the repeats from TopUp are whole.
  // PlayingByte counts on this.
  plat::audio::Queue(s, p.bytes.data() + from_byte, p.bytes.size() - from_byte);
  TopUp();
  return true;
}

bool SoundPlaying() {
  // An empty sound is never playing, even with a play count of 0, which would otherwise count as
  // looping without end.
  if (!g_playing.stream || g_playing.asset->content.pcm.bytes.empty()) return false;
  // Asking also refills the queue, so a host that polls the status and never calls idle still gets
  // its repeats.
  TopUp();
  return g_playing.looping || g_playing.passes_left > 0 || plat::audio::Pending(g_playing.stream) > 0;
}

// The byte of the current pass being played.
uint64_t PlayingByte() {
  if (!g_playing.stream) return 0;
  const uint64_t size = g_playing.asset->content.pcm.bytes.size();
  // Position counts frames since the stream was opened, so the byte where it began is added.
  // Starting at 1000 with 500 frames of 4 bytes played gives 3000; in a sound of 2400 bytes that
  // is byte 600 of the second pass.
  const uint64_t at = g_playing.start_byte + plat::audio::Position(g_playing.stream) * g_playing.frame;
  if (size == 0) return 0;
  // A finished sound answers its full size. The remainder below would give 0 at an exact end and
  // look like a sound that had not started.
  if (!SoundPlaying()) return size;
  return at % size;
}

// Carries no state of its own. Its methods work on g_playing, so a sound goes on when the last
// holder lets the player go, and a player made later controls that same sound.
struct Player {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  static bool Answers(const QelGuid*) { return false; }
};
// The host's regular call, which keeps the repeats coming. It answers 1 from the moment the sound
// has begun, even after it has run out; PlayerStatus is the one that tells whether it still plays.
int32_t PlayerIdle(Player*) {
  if (!g_playing.stream) return 0;
  TopUp();
  if (!g_playing.begun && (plat::audio::Position(g_playing.stream) > 0 || plat::audio::Pending(g_playing.stream) > 0))
    g_playing.begun = true;
  return g_playing.begun ? 1 : 0;
}
int32_t PlayerPosition(Player*, uint32_t, uint32_t* out) {
  if (!out || !g_playing.stream) return 0;
  *out = static_cast<uint32_t>(PlayingByte());
  return 1;
}
// Seeks by starting the asset again at the byte asked for. This works on a finished sound too, as
// g_playing still holds it, but not after PlayerStop.
int32_t PlayerSeek(Player*, uint32_t, uint32_t byte) {
  if (!g_playing.asset) return 0;
  MediaAsset* a = g_playing.asset;
  // Read before the restart closes the stream it asks about. The new stream begins unpaused, so a
  // paused sound has to be paused again.
  const bool paused = plat::audio::IsPaused(g_playing.stream);
  if (!StartPlaying(a, byte)) return 0;
  if (paused) plat::audio::Pause(g_playing.stream);
  return 1;
}
// Three cases in this order: a paused sound goes on, a playing one is left alone, and a finished
// one starts from its first byte. The pause must be tested first, as a paused sound may still
// count as playing.
int32_t PlayerPlay(Player*, uint32_t) {
  if (!g_playing.asset) return 0;
  if (plat::audio::IsPaused(g_playing.stream)) return plat::audio::Resume(g_playing.stream) ? 1 : 0;
  if (SoundPlaying()) return 1;
  return StartPlaying(g_playing.asset, 0) ? 1 : 0;
}
int32_t PlayerStatus(Player*, uint32_t) { return SoundPlaying() ? 1 : 0; }
int32_t PlayerStop(Player*, uint32_t) {
  StopPlaying();
  return 1;
}
int32_t PlayerPause(Player*, uint32_t) { return g_playing.stream && plat::audio::Pause(g_playing.stream) ? 1 : 0; }
Player* g_player = nullptr;  // while someone holds it
uint32_t PlayerRelease(Player* p) {
  // The shared pointer is cleared before the last release deletes the player, so that ViewerPlayer
  // makes a new one and doesn't hand out a freed one.
  if (p->refs == 1) g_player = nullptr;
  return Release(p);
}
const QelProc kPlayerOps[] = {Op(&Query<Player>), Op(&AddRef<Player>), Op(&PlayerRelease), Op(&PlayerIdle),
                              KIVOS_NI,           Op(&PlayerPosition), Op(&PlayerSeek),    Op(&PlayerPlay),
                              Op(&PlayerStatus),  Op(&PlayerStop),     Op(&PlayerPause)};

// ---- Sprites of media instances.

struct MediaSprite {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  MediaAsset* asset = nullptr;  // one reference
  void* host = nullptr;         // the host's sprite callback, one reference
  static bool Answers(const QelGuid*) { return false; }
  ~MediaSprite() {
    if (host) QelRelease(host);
    if (asset) AssetRelease(asset);
  }
};

QelResult AssetGetProperty(MediaAsset* a, uint32_t symbol, QelValue* out);
QelResult AssetSetProperty(MediaAsset* a, uint32_t symbol, const QelValue* v);
QelResult SpriteGetProperty(MediaSprite* s, uint32_t symbol, QelValue* out) {
  return AssetGetProperty(s->asset, symbol, out);
}
QelResult SpriteSetProperty(MediaSprite* s, uint32_t symbol, const QelValue* v) {
  return AssetSetProperty(s->asset, symbol, v);
}
QelResult SpriteSetHost(MediaSprite* s, void* host) {
  // The new callback is retained before the old one is let go, since they may be the same object
  // and its last reference could be the one held here. A null host just clears the field.
  if (host) QelAddRef(host);
  if (s->host) QelRelease(s->host);
  s->host = host;
  return kQelOk;
}
QelResult SpriteNoOp(MediaSprite*) { return kQelOk; }
QelResult SpriteInfo(MediaSprite* s, uint32_t* words) {
  if (!words) return kQelBadArgument;
  words[0] = s->asset->content.sound ? kSoundSpriteCaps : 0;
  words[1] = kStaticSprite;
  words[2] = words[3] = 0;
  return kQelOk;
}

// Draws the picture through the context: a host context over the DIB as the source, blitted with the ink.
QelResult SpriteDraw(MediaSprite* s, void* gc, const MediaDrawRecord* params) {
  const Content& c = s->asset->content;
  if (!c.picture || !gc) return kQelOk;
  if (!g_services) return kQelNotAvailable;
  void* drawing = nullptr;
  if (QelResult r = QelQuery(g_services, &kIidHostDrawing, &drawing)) return r;
  // The record points into the asset's own header and bits without a copy. The sprite's reference
  // keeps them in place until the source context is released at the end.
  const uintptr_t record[5] = {2, 0, reinterpret_cast<uintptr_t>(c.dib.info.data()),
                               reinterpret_cast<uintptr_t>(c.dib.bits.data()), 0};
  void* source = nullptr;
  QelResult r = QelCall(drawing, 8, static_cast<const void*>(record), &source);
  QelRelease(drawing);
  if (r != kQelOk) return r;
  const int32_t whole[4] = {0, 0, c.dib.height, c.dib.width};
  const int32_t* from = whole;
  const int32_t* to = whole;
  const uint8_t* ink = nullptr;
  int32_t mode = 0;
  uint8_t colours[8] = {};
  if (params) {
    // A rectangle with no height or width counts as not given. The source then falls back to the
    // whole picture and the destination to its full size at the origin.
    if (params->source[2] > params->source[0] && params->source[3] > params->source[1]) from = params->source;
    if (params->destination[2] > params->destination[0] && params->destination[3] > params->destination[1])
      to = params->destination;
    mode = static_cast<int32_t>(params->ink);
    // The ink takes its colours as one run of 8 bytes, the foreground's 4 and then the
    // background's 4. Without a draw record ink stays null and the mode 0.
    std::memcpy(colours, params->fore, 4);
    std::memcpy(colours + 4, params->back, 4);
    ink = colours;
  }
  r = QelCall(gc, 7, to, static_cast<const void*>(source), from, mode, ink, static_cast<const void*>(nullptr));
  // An ink the context does not draw shows the picture copied.
  if (r == kQelNotImplemented)
    r = QelCall(gc, 7, to, static_cast<const void*>(source), from, int32_t{0}, static_cast<const uint8_t*>(nullptr),
                static_cast<const void*>(nullptr));
  QelRelease(source);
  return r;
}
uint32_t SpriteHitTest(MediaSprite* s, const MediaDrawRecord*, int32_t, int32_t) {
  return s->asset->content.picture ? 1u : 0u;
}
QelResult SpriteEvent(MediaSprite* s, const uint32_t* record, const void*, uint32_t* out) {
  if (out) *out = 0;
  // AssetNewSprite has already started the sound by the time the host sends event 14 to the new
  // sprite. The test on g_playing keeps that event from starting it a second time.
  if (record && record[0] == 14 && s->asset->content.sound && g_playing.asset != s->asset) StartPlaying(s->asset, 0);
  return kQelOk;
}
// The order is the host's slot order. SpriteDraw sits in slot 9 and again in slot 11, so both
// calls give the same picture.
const QelProc kSpriteOps[] = {
    KIVOS_SHARED(MediaSprite), Op(&SpriteGetProperty), Op(&SpriteSetProperty), KIVOS_NI,
    Op(&SpriteSetHost),        Op(&SpriteNoOp),        Op(&SpriteInfo),        Op(&SpriteDraw),
    Op(&SpriteHitTest),        Op(&SpriteDraw),        Op(&SpriteEvent)};

// ---- Media instances (assets).

QelResult AssetGetProperty(MediaAsset* a, uint32_t symbol, QelValue* out) {
  if (!out) return kQelBadArgument;
  const std::string name = SymbolText(symbol);
  const Content& c = a->content;
  auto integer = [out](uint32_t n) {
    *out = QelValue{kQelIntegerType, n};
    return kQelOk;
  };
  if (name == "format") return StringValue(c.format.c_str(), out);
  if (c.sound) {
    const Pcm& p = c.pcm;
    if (name == "size") return integer(static_cast<uint32_t>(p.bytes.size()));
    if (name == "channelCount") return integer(p.channels);
    if (name == "sampleSize") return integer(p.bits);
    if (name == "sampleRate") return integer(p.rate);
    // In bytes a second and at the recorded rate, whatever the play rate: 44100 with 2 channels of
    // 16 bits gives 176400. The largest form, 192000 at 2 by 16, stays well within 32 bits.
    if (name == "dataRate") return integer(p.rate * p.channels * p.bits / 8);
    if (name == "playRate") return integer(a->play_rate);
    if (name == "playCount") return integer(a->play_count);
  }
  if (c.picture) {
    if (name == "width") return integer(static_cast<uint32_t>(c.dib.width));
    if (name == "height") return integer(static_cast<uint32_t>(c.dib.height));
    uint16_t depth = 0;
    // The bits per pixel lie 14 bytes into the 40-byte DIB header. They are copied out because a
    // byte vector promises no alignment for a wider read. A picture's info holds its header
    // whenever ReadBmp accepted it.
    std::memcpy(&depth, c.dib.info.data() + 14, 2);
    if (name == "colorDepth") return integer(depth);
    if (name == "size") return integer(static_cast<uint32_t>(c.dib.bits.size()));
  }
  return kQelKeyNotFound;
}

QelResult AssetSetProperty(MediaAsset* a, uint32_t symbol, const QelValue* v) {
  // Pictures have no property that can be set, and the two of a sound take integers, so anything
  // else is turned away before the symbol is looked up.
  if (!v || v->type != kQelIntegerType || !a->content.sound) return kQelNotImplemented;
  const std::string name = SymbolText(symbol);
  if (name == "playRate") {
    if (v->data == 0) return kQelBadArgument;
    const bool current = g_playing.asset == a;
    // The place and the pause are taken down first, because the restart below replaces the stream
    // they are read from.
    const uint64_t at = current ? PlayingByte() : 0;
    const bool paused = current && plat::audio::IsPaused(g_playing.stream);
    a->play_rate = v->data;
    // A sound that plays goes on from where it is at its new rate.
    if (current && SoundPlaying()) {
      StartPlaying(a, at);
      if (paused) plat::audio::Pause(g_playing.stream);
    }
    return kQelOk;
  }
  if (name == "playCount") {
    a->play_count = v->data;
    return kQelOk;
  }
  return kQelNotImplemented;
}
QelResult AssetSetCallback(MediaAsset* a, void* callback) {
  if (callback) QelAddRef(callback);
  if (a->callback) QelRelease(a->callback);
  a->callback = callback;
  return kQelOk;
}
QelResult AssetNoOp(MediaAsset*) { return kQelOk; }
QelResult AssetDefaultRect(MediaAsset* a, int32_t* rect) {
  if (!rect) return kQelBadArgument;
  rect[0] = rect[1] = 0;
  rect[2] = a->content.picture ? a->content.dib.height : 0;
  rect[3] = a->content.picture ? a->content.dib.width : 0;
  return kQelOk;
}
// Decodes a stream in the format the asset already has. The new content goes to a local first, so
// a refused stream leaves the asset with what it held.
QelResult AssetLoadMedia(MediaAsset* a, void* stream) {
  if (!stream) return kQelBadArgument;
  Content c;
  if (!DecodeStream(NumberOfFormat(a->content.format), stream, &c)) return kRefused;
  a->content = std::move(c);
  return kQelOk;
}
QelResult AssetSize(MediaAsset* a, uint32_t* out) {
  if (!out) return kQelBadArgument;
  *out = static_cast<uint32_t>(a->content.sound ? a->content.pcm.bytes.size() : a->content.dib.bits.size());
  return kQelOk;
}
QelResult AssetZeroSize(MediaAsset*, uint32_t* out) {
  if (out) *out = 0;
  return kQelOk;
}
const QelProc* SpriteOps() { return kSpriteOps; }
QelResult AssetNewSprite(MediaAsset* a, void** out) {
  if (!out) return kQelBadArgument;
  auto* s = Made<MediaSprite>();
  s->ops = SpriteOps();
  // The sprite takes its own reference to the asset, given back in its destructor, so the host may
  // release the asset while sprites of it remain.
  AssetAddRef(a);
  s->asset = a;
  *out = s;
  // A sound sounds as its sprite is made: the one sound of the runtime is the newest.
  if (a->content.sound) StartPlaying(a, 0);
  return kQelOk;
}
const QelProc kAssetOps[] = {
    Op(&Query<MediaAsset>),
    Op(&AddRef<MediaAsset>),
    Op(&Release<MediaAsset>),
    Op(&AssetGetProperty),
    Op(&AssetSetProperty),
    KIVOS_NI,
    Op(&AssetSetCallback),
    Op(&AssetNoOp),
    Op(&AssetDefaultRect),
    Op(&AssetNoOp),
    KIVOS_NI,
    Op(&AssetLoadMedia),
    Op(&AssetNoOp),
    Op(&AssetSize),
    Op(&AssetSize),
    Op(&AssetNoOp),
    Op(&AssetNoOp),
    Op(&AssetNoOp),
    KIVOS_NI,
    Op(&AssetZeroSize),
    Op(&AssetNewSprite),
};

// Takes the content over by move, so large samples are not copied again. The caller gets the one
// reference, and the format's name in its buffer if it gave one.
QelResult NewAsset(Content&& content, char* name, int32_t size, void** out) {
  auto* a = Made<MediaAsset>();
  a->ops = kAssetOps;
  a->content = std::move(content);
  CopyName(a->content.format.c_str(), name, size);
  *out = a;
  return kQelOk;
}

// ---- The media reader: one state behind both interfaces, so that the format one interface is given is
// the format the other fills in.

std::string g_reader_format;

// Which interface an object serves is told by its table alone, which is why it has ReaderQuery in
// place of the shared Query.
struct Reader {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
};
extern const QelProc kReaderDataOps[];
extern const QelProc kReaderFormatOps[];
// Each of the reader's objects answers the one interface it was made for.
QelResult ReaderQuery(Reader* r, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  // An object made for one interface does not answer the other's id. The host asks the factory for
  // each, and the two meet in g_reader_format.
  const QelGuid* own = r->ops == kReaderDataOps ? &kIidMediaReaderData : &kIidMediaReaderFormat;
  if (iid && (GuidEqual(iid, &kIidUnknown) || GuidEqual(iid, own))) {
    ++r->refs;
    *out = r;
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}
QelResult ReaderNewData(Reader*, void** out) {
  if (!out) return kQelBadArgument;
  *out = Made<DataObject>();
  return kQelOk;
}
QelResult ReaderFill(Reader*, void* data, void* stream, const void*) {
  // The table is compared before the cast, because a data object from elsewhere would have another
  // layout behind its pointer.
  if (!data || !stream || static_cast<QelObject*>(data)->ops != kDataOps) return kQelBadArgument;
  auto* d = static_cast<DataObject*>(data);
  const uint16_t format = NumberOfFormat(g_reader_format);
  if (format == kFormatNone) return kQelNotImplemented;
  // Decodes straight into the object, so a refused stream also loses what an earlier fill had put
  // there. The flag follows the result, and ViewerMakeInstance refuses an object that isn't
  // filled.
  d->filled = DecodeStream(format, stream, &d->content);
  return d->filled ? kQelOk : kRefused;
}
QelResult ReaderSetFormat(Reader*, const char* name, const void*) {
  if (!name) return kQelBadArgument;
  // The name is kept even when it is unknown. A later ReaderFill then refuses too and doesn't go
  // on with the format set before.
  g_reader_format = name;
  return NumberOfFormat(g_reader_format) == kFormatNone ? kQelNotImplemented : kQelOk;
}
QelResult ReaderFormatName(Reader*, uint32_t number, int32_t size, char* buffer) {
  const char* name = NameOfFormat(static_cast<uint16_t>(number));
  if (!name) return kQelKeyNotFound;
  CopyName(name, buffer, size);
  return kQelOk;
}
bool FileBytes(const char* path, std::vector<uint8_t>* out, size_t limit);
QelResult ReaderIdentify(Reader*, const char* path, const void*, int32_t, uint16_t* out) {
  if (!path || !out) return kQelBadArgument;
  std::vector<uint8_t> head;
  // Sniff needs 12 bytes at most, so reading 16 is enough however large the file is. A file
  // shorter than that is no failure here; it is just not recognised.
  if (!FileBytes(path, &head, 16)) return kQelFileFailed;
  *out = Sniff(head);
  return *out == kFormatNone ? kQelKeyNotFound : kQelOk;
}
#define KIVOS_READER Op(&ReaderQuery), Op(&AddRef<Reader>), Op(&Release<Reader>)
const QelProc kReaderDataOps[] = {KIVOS_READER, Op(&ReaderNewData), KIVOS_NI, KIVOS_NI, Op(&ReaderFill)};
const QelProc kReaderFormatOps[] = {KIVOS_READER, Op(&ReaderSetFormat), Op(&ReaderFormatName), KIVOS_NI,
                                    KIVOS_NI,     Op(&ReaderIdentify)};

// ---- Local files.

bool FileBytes(const char* path, std::vector<uint8_t>* out, size_t limit) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t block[65536];
  size_t n = 0;
  while (out->size() < limit && (n = std::fread(block, 1, std::min(sizeof block, limit - out->size()), f)) > 0)
    out->insert(out->end(), block, block + n);
  // fread gives 0 both at the end and on an error, so the error flag decides which one ended the
  // loop.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// A read-only stream over a file's bytes, read when the stream is made.
struct FileStream {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  std::vector<uint8_t> bytes;
  uint32_t position = 0;
  bool open = false;
  static bool Answers(const QelGuid* iid) { return GuidEqual(iid, &kIidQelStream); }
};
QelResult FsOpen(FileStream* s, uint32_t mode, uint32_t) {
  // OpenForReading in this file relies on this answer. A stream that is already open gives an
  // error, so the reader knows it was not the one to open it and leaves it open.
  if (s->open) return kQelStreamAlreadyOpen;
  if (mode != 0) return kQelAccessNotAllowed;
  s->open = true;
  s->position = 0;
  return kQelOk;
}
QelResult FsClose(FileStream* s) {
  if (!s->open) return kQelStreamNotOpen;
  s->open = false;
  return kQelOk;
}
// The common part of FsRead and FsPeek, which differ in whether the position moves on.
QelResult FsCopy(FileStream* s, void* buffer, uint32_t count, uint32_t* moved, bool advance) {
  if (moved) *moved = 0;
  if (!buffer && count) return kQelBadArgument;
  const uint32_t left = s->position < s->bytes.size() ? static_cast<uint32_t>(s->bytes.size() - s->position) : 0;
  const uint32_t n = count < left ? count : left;
  if (n) std::memcpy(buffer, s->bytes.data() + s->position, n);
  if (advance) s->position += n;
  if (moved) *moved = n;
  // A short read delivers its bytes and reports the end together. With 10 bytes left, asking for
  // 16 moves 10 and gives kQelEndOfData; asking for exactly 10 gives OK, and the next read moves 0
  // and reports the end.
  return n < count ? kQelEndOfData : kQelOk;
}
QelResult FsRead(FileStream* s, void* buffer, uint32_t count, uint32_t* moved) {
  return FsCopy(s, buffer, count, moved, true);
}
QelResult FsPeek(FileStream* s, void* buffer, uint32_t count, uint32_t* moved) {
  return FsCopy(s, buffer, count, moved, false);
}
QelResult FsWrite(FileStream*, const void*, uint32_t, uint32_t* moved) {
  if (moved) *moved = 0;
  return kQelAccessNotAllowed;
}
QelResult FsGetPosition(FileStream* s, uint32_t* out) {
  if (!out) return kQelBadArgument;
  *out = s->position;
  return kQelOk;
}
QelResult FsSetPosition(FileStream* s, uint32_t p) {
  // The position just past the last byte is allowed, and reading there gives the end of data at
  // once.
  if (p > s->bytes.size()) return kQelBadPosition;
  s->position = p;
  return kQelOk;
}
QelResult FsGetEnd(FileStream* s, uint32_t* out) {
  if (!out) return kQelBadArgument;
  *out = static_cast<uint32_t>(s->bytes.size());
  return kQelOk;
}
QelResult FsFlush(FileStream*) { return kQelOk; }
QelResult FsGetModes(FileStream*, uint32_t* mode, uint32_t* flags) {
  if (mode) *mode = 0;
  if (flags) *flags = 0;
  return kQelOk;
}
const QelProc kFileStreamOps[] = {
    KIVOS_SHARED(FileStream), Op(&FsOpen),        Op(&FsClose),  Op(&FsRead),  Op(&FsPeek),    Op(&FsWrite),
    Op(&FsGetPosition),       Op(&FsSetPosition), Op(&FsGetEnd), Op(&FsFlush), Op(&FsGetModes)};

// The largest signed 32-bit number, so that sizes and positions of a file's bytes fit the 32-bit
// fields of the stream.
constexpr size_t kFileLimit = 0x7FFFFFFF;

// Keeps the path and not a handle. LfItem and LfStream open the file anew each time, so either can
// still fail after LfOpen succeeded.
struct LinkedFile {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  std::string path;
  bool open = false;
  static bool Answers(const QelGuid* iid) { return GuidEqual(iid, &kIidLinkedFile); }
};
QelResult LfOpen(LinkedFile* f, const char* path, uint32_t mode) {
  if (!path || !*path) return kQelBadArgument;
  if (mode != 1) return kQelAccessNotAllowed;
  // Opened and closed again just to learn now whether the file can be read. The path is stored
  // after that, so a failed open leaves the object unchanged.
  FILE* probe = std::fopen(path, "rb");
  if (!probe) return kQelFileFailed;
  std::fclose(probe);
  f->path = path;
  f->open = true;
  return kQelOk;
}
QelResult LfItem(LinkedFile* f, StoreItem store, void* item) {
  if (!f->open) return kQelStreamNotOpen;
  if (!store) return kQelBadArgument;
  std::vector<uint8_t> head;
  if (!FileBytes(f->path.c_str(), &head, 16)) return kQelFileFailed;
  // The caller's function gets the format number, which is kFormatNone for a file whose first
  // bytes are not recognised; that still counts as success.
  store(item, Sniff(head));
  return kQelOk;
}
QelResult LfStream(LinkedFile* f, void** out, uint32_t) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  if (!f->open) return kQelStreamNotOpen;
  auto* s = Made<FileStream>();
  s->ops = kFileStreamOps;
  if (!FileBytes(f->path.c_str(), &s->bytes, kFileLimit)) {
    Release(s);
    return kQelFileFailed;
  }
  *out = s;
  return kQelOk;
}
QelProc LinkedFileOp(int slot) {
  switch (slot) {
    case kFileOpen:
      return Op(&LfOpen);
    case kFileItem:
      return Op(&LfItem);
    case kFileStream:
      return Op(&LfStream);
    default:
      return KIVOS_NI;
  }
}
// Built in code because the methods' slots come from named constants. kFileStream must remain the
// highest slot in use, as it sets the size of the array and the end of the loop.
struct LinkedFileTable {
  QelProc ops[kFileStream + 1];
  LinkedFileTable() {
    ops[0] = Op(&Query<LinkedFile>);
    ops[1] = Op(&AddRef<LinkedFile>);
    ops[2] = Op(&Release<LinkedFile>);
    for (int i = 3; i <= kFileStream; ++i) ops[i] = LinkedFileOp(i);
  }
};
const LinkedFileTable kLinkedFileTable;

// ---- The viewer.

struct Viewer {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  static bool Answers(const QelGuid* iid) { return GuidEqual(iid, &kIidKivoViewer); }
};
QelResult ViewerStart(Viewer*) { return kQelOk; }
// The services are given back with the viewer's stop, the first step of the module system's shutdown.
QelResult ViewerStop(Viewer*) {
  // The sound goes first, while the host's services are still held, since releasing the asset may
  // also release the host's callback.
  StopPlaying();
  if (g_services) QelRelease(g_services);
  g_services = nullptr;
  return kQelOk;
}

struct Item {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  void* registration = nullptr;  // one reference
  static bool Answers(const QelGuid*) { return false; }
  ~Item() {
    if (registration) QelRelease(registration);
  }
};
QelResult ItemRegistration(Item* i, void** out) {
  if (!out) return kQelBadArgument;
  QelAddRef(i->registration);
  *out = i->registration;
  return kQelOk;
}
const QelProc kItemOps[] = {KIVOS_SHARED(Item),   KIVOS_NI, KIVOS_NI, KIVOS_NI, KIVOS_NI, KIVOS_NI,
                            Op(&ItemRegistration)};

// Holds what ViewerEnumerate found as a fixed list, so registrations added later don't appear in
// it.
struct Enumerator {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  std::vector<void*> registrations;  // one reference each
  size_t next = 0;
  static bool Answers(const QelGuid*) { return false; }
  ~Enumerator() {
    for (void* r : registrations) QelRelease(r);
  }
};
QelResult EnumNext(Enumerator* e, uint32_t, void** out, void*) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  if (e->next >= e->registrations.size()) return kQelEndOfData;
  auto* item = Made<Item>();
  item->ops = kItemOps;
  item->registration = e->registrations[e->next++];
  // The item takes a reference of its own besides the enumerator's, so it stays usable after the
  // enumerator is released.
  QelAddRef(item->registration);
  *out = item;
  return kQelOk;
}
const QelProc kEnumOps[] = {KIVOS_SHARED(Enumerator), Op(&EnumNext)};

struct Walk {
  const QelGuid* iid;
  Enumerator* into;
};
// Called by the registry for each registration during ViewerEnumerate's walk. The reference is
// added because the pointer is kept beyond this call.
QelResult CollectRegistration(void* registration, const QelGuid*, const QelGuid* iid, void* context) {
  auto* w = static_cast<Walk*>(context);
  if (registration && iid && GuidEqual(iid, w->iid)) {
    QelAddRef(registration);
    w->into->registrations.push_back(registration);
  }
  return kQelOk;
}
using RegistrationStep = QelResult (*)(void*, const QelGuid*, const QelGuid*, void*);

// Every registration of the interface in the registry, in the registry's order.
QelResult ViewerEnumerate(Viewer*, uint32_t, const QelGuid* iid, uint32_t, void** out) {
  if (!out || !iid) return kQelBadArgument;
  *out = nullptr;
  if (!g_services) return kQelNotAvailable;
  void* registry = QelCall<void*>(g_services, kServicesSlotGetRegistry);
  if (!registry) return kQelNotAvailable;
  auto* e = Made<Enumerator>();
  e->ops = kEnumOps;
  Walk w{iid, e};
  // The walk's record is on the stack, so the registry may use it during this call only; what it
  // collects goes to the enumerator.
  const QelResult r = QelCall(registry, 5, static_cast<RegistrationStep>(&CollectRegistration), static_cast<void*>(&w));
  if (r != kQelOk) {
    // Deletes the enumerator, and its destructor gives back the registrations gathered before the
    // failure.
    Release(e);
    return r;
  }
  *out = e;
  return kQelOk;
}
QelResult ViewerOpenFile(Viewer*, const char* path, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  auto* f = Made<LinkedFile>();
  f->ops = kLinkedFileTable.ops;
  if (QelResult r = LfOpen(f, path, 1)) {
    Release(f);
    return r;
  }
  *out = f;
  return kQelOk;
}
// Makes an asset from one of two kinds of source, told apart by their table: a data object filled
// by the reader or a linked file. Any other object gives kQelBadArgument.
QelResult ViewerMakeInstance(Viewer*, void* source, char* name, int32_t size, void** out) {
  if (!out || !source) return kQelBadArgument;
  *out = nullptr;
  const QelProc* ops = static_cast<QelObject*>(source)->ops;
  if (ops == kDataOps) {
    auto* d = static_cast<DataObject*>(source);
    if (!d->filled) return kRefused;
    // The content is copied and not taken, so the same data object can make further instances or
    // be filled again without touching this one.
    Content copy = d->content;
    return NewAsset(std::move(copy), name, size, out);
  }
  if (ops == kLinkedFileTable.ops) {
    auto* f = static_cast<LinkedFile*>(source);
    std::vector<uint8_t> bytes;
    if (!FileBytes(f->path.c_str(), &bytes, kFileLimit)) return kQelFileFailed;
    Content c;
    // The format comes from the file's first bytes and not from its extension. A file that Sniff
    // does not know is refused here, the older sound form included.
    if (!Decode(Sniff(bytes), bytes, &c)) return kRefused;
    return NewAsset(std::move(c), name, size, out);
  }
  return kQelBadArgument;
}
QelResult ViewerPlayer(Viewer*, void** out) {
  if (!out) return kQelBadArgument;
  // All callers share one player, each with a reference. It is made on the first request and again
  // after the last holder has released it.
  if (g_player) {
    ++g_player->refs;
  } else {
    g_player = Made<Player>();
    g_player->ops = kPlayerOps;
  }
  *out = g_player;
  return kQelOk;
}
struct ViewerTable {
  QelProc ops[kViewerPlayer + 1];
  ViewerTable() {
    ops[0] = Op(&Query<Viewer>);
    ops[1] = Op(&AddRef<Viewer>);
    ops[2] = Op(&Release<Viewer>);
    // Each slot gets the refusing entry first and the offered ones replace it, so no slot up to
    // kViewerPlayer is left without a function.
    for (int i = 3; i <= kViewerPlayer; ++i) ops[i] = KIVOS_NI;
    ops[kViewerStart] = Op(&ViewerStart);
    ops[kViewerStop] = Op(&ViewerStop);
    ops[kViewerEnumerate] = Op(&ViewerEnumerate);
    ops[kViewerOpenFile] = Op(&ViewerOpenFile);
    ops[kViewerMakeInstance] = Op(&ViewerMakeInstance);
    ops[kViewerPlayer] = Op(&ViewerPlayer);
  }
};
const ViewerTable kViewerTable;

// ---- Registration.

struct Registrar {
  const QelProc* ops;
  std::atomic<int32_t> refs{1};
  static bool Answers(const QelGuid* iid) { return GuidEqual(iid, &kIidKivoRegister); }
};
QelResult PutText(void* dict, const char* key, const char* text) {
  return QelCall(dict, kDictSlotPut, static_cast<uint8_t>(kDictTypeText), static_cast<const void*>(text), 0, key);
}
// Adds the viewer and then the three formats to the registry under the module's kivo. The first
// failure ends it with that result, and the registrations already added stay.
QelResult Register(Registrar*, void* registry, void* kivo) {
  void* reg = nullptr;
  if (QelResult r = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassViewer, &kIidKivoViewer, &reg))
    return r;
  struct FormatRow {
    const QelGuid* id;
    const char* exts;
    const char* format;
  };
  const FormatRow rows[] = {{&kClassWavFormat, "*.wav;*.wave;", kFormatWav},
                            {&kClassOlderSoundFormat, "", kFormatOlderSound},
                            {&kClassBmpFormat, "*.bmp;*.dib;", kFormatBmp}};
  // The format rows' class ids have no factory in this module. They stand for registrations whose
  // texts the host can read, while the decoding is chosen by format name.
  for (const FormatRow& row : rows) {
    void* f = nullptr;
    if (QelResult r = QelCall(registry, kRegistrySlotAddRegistration, kivo, row.id, &kIidMediaFormat, &f)) return r;
    if (QelResult r = PutText(f, "FileExts", row.exts)) return r;
    if (QelResult r = PutText(f, "Format", row.format)) return r;
  }
  return kQelOk;
}
const QelProc kRegistrarOps[] = {KIVOS_SHARED(Registrar), Op(&Register)};

// ---- Class factories: each class's objects, answering the interface asked for.

QelResult Create(const QelGuid* class_id, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  void* made = nullptr;
  if (GuidEqual(class_id, &kClassViewer)) {
    auto* v = Made<Viewer>();
    v->ops = kViewerTable.ops;
    made = v;
  } else if (GuidEqual(class_id, &kClassMediaReader)) {
    // The reader's interfaces are separate objects over the one state.
    auto* r = Made<Reader>();
    // Any id but the format interface's makes the data object. If the id belongs to neither,
    // ReaderQuery refuses it below.
    r->ops = GuidEqual(iid, &kIidMediaReaderFormat) ? kReaderFormatOps : kReaderDataOps;
    made = r;
  } else if (GuidEqual(class_id, &kClassLinkedFile)) {
    auto* f = Made<LinkedFile>();
    f->ops = kLinkedFileTable.ops;
    made = f;
  } else if (GuidEqual(class_id, &kClassRegister)) {
    auto* g = Made<Registrar>();
    g->ops = kRegistrarOps;
    made = g;
  } else {
    return kQelClassNotRegistered;
  }
  // The object begins with one reference and the query adds the caller's. Releasing the first
  // leaves exactly the caller's, or deletes the object when the interface was refused.
  const QelResult r = QelQuery(made, iid, out);
  QelRelease(made);
  return r;
}

struct Factory {
  const QelProc* ops;
  QelGuid class_id;
};
QelResult FactoryQuery(Factory* self, const QelGuid* iid, void** out);
// The factories are static and never freed, so there is nothing to count. They aren't in g_live
// either and don't keep the module loaded.
uint32_t FactoryRef(Factory*) { return 1; }
QelResult FactoryCreate(Factory* f, void*, const QelGuid* iid, void** out) { return Create(&f->class_id, iid, out); }
QelResult ExtendedCreate(Factory* f, void*, const QelGuid* iid, void** out, void* services) {
  // The first services handed in are kept for the whole module and later ones are ignored, until
  // ViewerStop clears them. FactoryCreate brings none, so after it alone the methods that need the
  // host answer kQelNotAvailable.
  if (services && !g_services) {
    QelAddRef(services);
    g_services = services;
  }
  return Create(&f->class_id, iid, out);
}
// One table serves both factory interfaces: the extended one adds its slots after those of the
// plain one.
const QelProc kFactoryOps[] = {Op(&FactoryQuery),  Op(&FactoryRef), Op(&FactoryRef),
                               Op(&FactoryCreate), KIVOS_NI,        Op(&ExtendedCreate)};
QelResult FactoryQuery(Factory* self, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  if (GuidEqual(iid, &kIidUnknown) || GuidEqual(iid, &kIidClassFactory) || GuidEqual(iid, &kIidExtendedFactory)) {
    *out = self;
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}

}  // namespace
}  // namespace kivos

using namespace kivos;

KIVOS_EXPORT QelResult DllGetClassObject(const QelGuid* class_id, const QelGuid* iid, void** out) {
  static Factory factories[] = {{kFactoryOps, kClassViewer},
                                {kFactoryOps, kClassMediaReader},
                                {kFactoryOps, kClassLinkedFile},
                                {kFactoryOps, kClassRegister}};
  if (!out) return kQelBadArgument;
  *out = nullptr;
  for (Factory& f : factories)
    if (GuidEqual(class_id, &f.class_id)) return FactoryQuery(&f, iid, out);
  return kQelClassNotRegistered;
}

KIVOS_EXPORT QelResult DllGetInterface(void*, const QelGuid*, const QelGuid*, void** out) {
  if (out) *out = nullptr;
  return kQelNoInterface;
}

// No class is made from a class form: every object comes from its factory.
KIVOS_EXPORT QelResult DllGetClassForm(const QelGuid*, uint32_t*, QelConstructor*, QelDestructor*) {
  return kQelClassNotRegistered;
}

// A started sound keeps the module loaded even when the host holds none of its objects, until
// StopPlaying lets the asset go.
KIVOS_EXPORT QelResult DllCanUnloadNow() { return g_live.load() == 0 && !g_playing.asset ? kQelOk : kQelNotNow; }

KIVOS_EXPORT QelResult DllGetClassInfo(void* allocator, ClassInfoRecord** out) {
  const ClassInfoRecord rows[] = {
      {kClassViewer, 0, kIidClassFactory, 0},           {kClassViewer, 0, kIidKivoViewer, 0},
      {kClassMediaReader, 0, kIidClassFactory, 0},      {kClassMediaReader, 0, kIidMediaReaderData, 0},
      {kClassMediaReader, 0, kIidMediaReaderFormat, 0}, {kClassLinkedFile, 0, kIidClassFactory, 0},
      {kClassLinkedFile, 0, kIidLinkedFile, 0},         {kClassRegister, 0, kIidClassFactory, 0},
      {kClassRegister, 0, kIidKivoRegister, 0},         {},
  };
  // The rows are on the stack, so the caller gets a copy in memory from its own allocator. The
  // size includes the last, zeroed row, which marks the end of the list.
  auto* t = static_cast<ClassInfoRecord*>(QelCall<void*>(allocator, kAllocSlotAlloc, sizeof rows));
  if (!t) return kQelOutOfMemory;
  std::memcpy(static_cast<void*>(t), rows, sizeof rows);
  *out = t;
  return kQelOk;
}
