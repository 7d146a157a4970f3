// Opening the piece at start-up. Not built yet, so nothing is opened: with a channel the plug-in is asked
// for the map file's URL (the first thing the opening does) and a failure there closes the program; without
// one no piece can be had (as when the Open dialog is cancelled) and the program closes.
#pragma once

void OpenPieceAtStartup(const char* commandLine);
