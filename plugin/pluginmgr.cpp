#include "plugin/pluginmgr.h"

PluginMgrBase::PluginMgrBase() = default;

PluginMgrBase::~PluginMgrBase() = default;
