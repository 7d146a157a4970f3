// URL streams for extension modules and the runtime's own module-facing code: a NetStream object owns
// one fetch through the host's network and reader objects (made through Modules().QelCreateInstance),
// receives their progress calls, lets its user wait for a number of bytes (time-out, Escape, wait cursor)
// and hands the data out as a block or through its reader interface. The interfaces, ids and the
// instance record are laid out in modules/kivo_abi.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "modules/kivo_abi.h"

// The Kivo host offers NetStream as one of its classes: a library instance whose fields behind the
// instance header are the stream's area, set up and freed by these two, with the four tables below
// (NetStreamOperations: 0 the reader, 1 the control, 2 the notify and 3 the status interface; their slots
// 0 to 2 are replaced by the object model's). The area needs kNetStreamAreaBytes at kNetStreamAreaOffset.
constexpr size_t kNetStreamAreaOffset = sizeof(QelInstance);
constexpr size_t kNetStreamAreaBytes = 256;
constexpr int kNetStreamReaderSlots = 10, kNetStreamSetupSlots = 11, kNetStreamNotifySlots = 4,
              kNetStreamStatusSlots = 3;
QelResult NetStreamStateInit(void* area);
void NetStreamStateFree(void* area);
const QelProc* NetStreamOperations(int32_t n);

// A new NetStream outside any library (one reference), asked for by interface id: the same stream over an
// object of its own. kNetStreamNoMemory, or 0x80004002 for an interface it does not have.
QelResult NetStreamCreate(const QelGuid* iid, QelInterfaceObject** out);
// Live NetStream areas, of either kind (for tests: every fetch ends released).
int32_t NetStreamLiveCount();

// Fetches the whole URL (http, file or rtsp; not trusting, file: is refused) and gives a closed reader
// interface over it in *reader; 0 and no stream for any other URL; kNetStreamNullOut for a null out.
QelResult OpenUrlStream(const char* url, QelInterfaceObject** reader);

// Slots of the four interfaces (after query, add reference and release).
enum NetStreamControlSlot {
  kNscGetUrlCopy = 3, kNscSetUrl, kNscSetWordC, kNscIsComplete, kNscStart, kNscClose, kNscGetStatus, kNscWait,
  kNscLockData, kNscUnlockData, kNscTakeData,
};
enum NetStreamReaderSlot {
  kNsrOpen = 3, kNsrClose, kNsrRead, kNsrReadKeepingPosition, kNsrDefault, kNsrGetPosition, kNsrSetPosition,
  kNsrGetSize, kNsrNone, kNsrGetOpenWords,
};
enum NetStreamNotifySlot { kNsnOnStart = 3, kNsnOnEnd, kNsnOnData, kNsnOnStatus };
enum NetStreamStatusSlot { kNssIsAvailable = 3, kNssGetWordC, kNssPump };
