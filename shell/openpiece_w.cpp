#include "shell/openpiece_w.h"

#include "base/inet_w.h"
#include "base/inetitc.h"
#include "shell/main2_w.h"

void OpenPieceAtStartup(const char*) {
  char url[512] = {};
  if (!ChannelIsConnected() || ChannelGetMapUrl(url, sizeof url) != 0) PostCloseMainWindow();
}
