// BackDoor, the numbered switch of internal settings; SystemMessageBox; the authoring tool's functions
// that a player accepts without doing their work; and the constant symbols the context functions compare
// their symbol arguments with.
#pragma once
#include <cstdint>

void InstallBackDoorFunctions();

// Interns the symbols of string group 64 that the functions compare against (strings 64 + n for n = 3 to
// 8 and 23 to 41) and keeps their ids. The start-up runs it right after the system-function table.
void InternConstantSymbols();
// The kept id of string 64 + n (0 when it was not interned or n is not one of them).
uint32_t ConstantSymbol(int n);

enum ConstantSymbolNumber : int {
  kSymBefore = 3,
  kSymAfter = 4,
  kSymBeforeFirstChild = 5,
  kSymAfterLastChild = 6,
  kSymDisplay = 7,
  kSymResponse = 8,
  kSymProperty = 23,
  kSymMap = 24,
  kSymAbortRetryIgnore = 25,
  kSymOk = 26,
  kSymOkCancel = 27,
  kSymRetryCancel = 28,
  kSymYesNo = 29,
  kSymYesNoCancel = 30,
  kSymExclamation = 31,
  kSymWarning = 32,
  kSymInformation = 33,
  kSymAsterisk = 34,
  kSymQuestion = 35,
  kSymStop = 36,
  kSymError = 37,
  kSymHand = 38,
  kSymApplicationModal = 39,
  kSymSystemModal = 40,
  kSymTaskModal = 41,
};
