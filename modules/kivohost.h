// A stand-in for the host's own module until the host classes exist: one class (the host-services class)
// built from a class form, offering IUnknown and QelHandles, whose operations beyond the first three answer
// "not implemented". It lets a library finish its registration pass.
#pragma once
#include "modules/qellib.h"

QelResult AddStandInHostModule(QelLibrary* lib);
