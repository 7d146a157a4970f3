// The ids and slots through which the runtime's media code meets the media module: the viewer, the media
// reader's two interfaces, the linked-file class, the media-format registrations and the sound player.
#pragma once
#include "modules/kivo_abi.h"

namespace kivos {

constexpr QelGuid kClassViewer =
    MakeQelGuid(0xE534E6DE, 0xD44D, 0x11CF, 0xA0, 0xED, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kIidKivoViewer =
    MakeQelGuid(0xBB5165EA, 0xD44D, 0x11CF, 0x81, 0x47, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kIidMediaFormat =
    MakeQelGuid(0x8C94EF06, 0xD047, 0x11CF, 0xA5, 0x67, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kClassMediaReader =
    MakeQelGuid(0xF3C0E046, 0x33C0, 0x11CF, 0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidMediaReaderData =
    MakeQelGuid(0x2253DDA6, 0xCA88, 0x11CF, 0xAD, 0x29, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidMediaReaderFormat =
    MakeQelGuid(0x0DC991D2, 0xCA88, 0x11CF, 0xAD, 0x29, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kClassLinkedFile =
    MakeQelGuid(0xAC721BD9, 0x0015, 0x3F3E, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidLinkedFile =
    MakeQelGuid(0xAC6B6FA2, 0x000E, 0x3DD0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidQelAsset =
    MakeQelGuid(0xAC401E5C, 0x0001, 0xA855, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
constexpr QelGuid kIidQelStream = kIidNetStreamReader;
// The host's value services (symbol names, string values) and drawing services (contexts over DIBs).
constexpr QelGuid kIidHostValues =
    MakeQelGuid(0x151A5780, 0x32BD, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kIidHostDrawing =
    MakeQelGuid(0x3F698780, 0x32BE, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
// Ids this module chooses: its registering class and its three format classes.
constexpr QelGuid kClassRegister =
    MakeQelGuid(0x4B1705A0, 0x7A11, 0x4D0E, 0x8E, 0x01, 0x4B, 0x49, 0x56, 0x4F, 0x53, 0x00);
constexpr QelGuid kClassWavFormat =
    MakeQelGuid(0x4B1705A1, 0x7A11, 0x4D0E, 0x8E, 0x01, 0x4B, 0x49, 0x56, 0x4F, 0x53, 0x01);
constexpr QelGuid kClassOlderSoundFormat =
    MakeQelGuid(0x4B1705A2, 0x7A11, 0x4D0E, 0x8E, 0x01, 0x4B, 0x49, 0x56, 0x4F, 0x53, 0x02);
constexpr QelGuid kClassBmpFormat =
    MakeQelGuid(0x4B1705A3, 0x7A11, 0x4D0E, 0x8E, 0x01, 0x4B, 0x49, 0x56, 0x4F, 0x53, 0x03);

// The format names, as "Format" registers them and media records keep them.
constexpr char kFormatWav[] = "kQelCfFormat_WAV";
constexpr char kFormatOlderSound[] = "kQelCfFormat_Q3Snd";
constexpr char kFormatBmp[] = "kQelCfFormat_BMP";

// Viewer slots: start (), stop (), enumerate (0, interface id, 1, out enumerator), open file (native path,
// out file object), make instance (source, name buffer, its size, out instance), text drawing (out) which
// this module does not offer, player (out player).
enum ViewerSlot {
  kViewerStart = 3,
  kViewerStop = 4,
  kViewerEnumerate = 5,
  kViewerOpenFile = 8,
  kViewerMakeInstance = 17,
  kViewerTextDrawing = 19,
  kViewerPlayer = 20,
};
// The enumerator: next (1, out item, 0), 0 with an item, 0x80040054 at the end. An item: its registration
// dictionary (out, one reference).
constexpr int kEnumNext = 3;
constexpr int kItemRegistration = 8;
// Reader interface A: new data object (out); fill (data object, stream, range record). Interface B: set
// format (name, range record); format name (number, size, buffer); identify (native path, item, count, out
// u16 number).
enum ReaderSlot {
  kReaderNewData = 3,
  kReaderFill = 6,
  kReaderSetFormat = 3,
  kReaderFormatName = 4,
  kReaderIdentify = 7,
};
// The linked-file object: open (native path, mode), item (store callback, item) calling store(item, format
// number), stream (out stream, buffer size).
enum LinkedFileSlot { kFileOpen = 6, kFileItem = 23, kFileStream = 24 };
using StoreItem = void (*)(void* item, uint32_t value);
// The player: release 2, idle 3, position (0, out byte) 5, seek (0, byte) 6, play 7, status 8, stop 9,
// pause 10.
enum PlayerSlot {
  kPlayerIdle = 3,
  kPlayerPosition = 5,
  kPlayerSeek = 6,
  kPlayerPlay = 7,
  kPlayerStatus = 8,
  kPlayerStop = 9,
  kPlayerPause = 10,
};
// The format numbers the reader's interface B gives and names.
enum FormatNumber : uint16_t {
  kFormatNone = 0,
  kFormatNumberWav = 1,
  kFormatNumberOlderSound = 2,
  kFormatNumberBmp = 3
};

// A media sprite's draw record as this module reads it: u32 ink code; foreground and background colours
// {r, g, b, valid}; source and destination rectangles {top, left, bottom, right}.
struct MediaDrawRecord {
  uint32_t ink;
  uint8_t fore[4], back[4];
  int32_t source[4];
  int32_t destination[4];
};
static_assert(sizeof(MediaDrawRecord) == 44);

}  // namespace kivos
