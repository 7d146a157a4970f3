// Fonts (so far only what the object table needs of them).
#include "platform/gdi_internal.h"

namespace plat::gdi {

HFONT DefaultFont() { return 0; }
int FontGetObject(Object*, int, void*) { return 0; }
void DestroyFont(Object*) {}

}  // namespace plat::gdi
