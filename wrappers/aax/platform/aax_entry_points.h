// The plug-in module's entry points in our AAX layer (extern "C"; the only
// symbols the module exports), and the plug-in's own description entry that
// ACFRegisterPlugin calls.
#pragma once

#include <cstdint>

#include "wrappers/aax/platform/aax_interfaces.h"

// Defined by the plug-in: describes its effects into the host's collection.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

// Effect-parameters and GUI objects alive in this module (ACFCanUnloadNow).
namespace AAX_Objects {
void Created();
void Destroyed();
std::int64_t Alive();
}  // namespace AAX_Objects

extern "C" {
// Describes the plug-in's effects into the host's collection.
AAX_Result ACFRegisterPlugin(AAX_ICollection* collection);
// Components beyond the effects: this module has none (AAX_SUCCESS).
AAX_Result ACFRegisterComponent(AAX_ICollection* collection);
// Objects are made through the descriptions' creation procedures: no class
// factory (*factory null, AAX_ERROR_UNIMPLEMENTED).
AAX_Result ACFGetClassFactory(AAX_CProcPtrID kind, void** factory);
// AAX_SUCCESS when no object of the module is alive, 1 otherwise.
AAX_Result ACFCanUnloadNow();
AAX_Result ACFGetSDKVersion(std::uint64_t* version);
AAX_Result ACFStartup(void* host);
AAX_Result ACFShutdown(void* host);
}

// The entry points' types, for hosts.
using ACFRegisterPluginProc = AAX_Result (*)(AAX_ICollection*);
using ACFRegisterComponentProc = AAX_Result (*)(AAX_ICollection*);
using ACFGetClassFactoryProc = AAX_Result (*)(AAX_CProcPtrID, void**);
using ACFCanUnloadNowProc = AAX_Result (*)();
using ACFGetSDKVersionProc = AAX_Result (*)(std::uint64_t*);
using ACFStartupProc = AAX_Result (*)(void*);
using ACFShutdownProc = AAX_Result (*)(void*);
