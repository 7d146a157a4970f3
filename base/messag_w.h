// Alerts: a template resource (type 256) named by its id gives the icon kind, up to three button labels,
// the text and the parts the text pulls in with "%m"; ShowAlert shows it in the alert box, dialog 229,
// over the presentation window and gives the number of the button pressed (1 to 3). Esc counts as
// button 2 while that button is shown.
//
// A template that is missing or damaged, or a box that cannot be shown, brings up alert 207 with the id;
// its second button ("&Quit"), or a 207 that cannot be shown either, ends in InternalError.
#pragma once
#include "base/message.h"
#include "platform/core.h"

constexpr AlertId kAlertFallback = 207;
constexpr int32_t kAlertDialogTemplate = 229;
// Controls of the alert box.
constexpr int kAlertTextControl = 100;
constexpr int kAlertIconControl = 101;

int ShowAlertV(AlertId id, FmtArgs args);

template <class... A>
int ShowAlert(AlertId id, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ShowAlertV(id, FmtArgs{});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return ShowAlertV(id, FmtArgs(list, sizeof...(A)));
  }
}

// The alert box's dialog procedure; its parameter is the AlertBoxParams of the alert shown.
struct AlertBoxParams {
  uint16_t kind;
  const char* labels[3];
  const char* text;
};
plat::LRESULT AlertDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam);
