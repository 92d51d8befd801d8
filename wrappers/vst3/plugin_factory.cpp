/*
 * Hands the host a reference-counted factory that describes one class and makes instances of it.
 * Get shares a single object through g_factory, which the destructor clears so that a later Get
 * builds a fresh one. The three class queries all draw on ClassInfo, so their answers agree, and
 * they accept index 0 only. createInstance checks the class ID, makes the plug-in and passes on
 * the interface the host asked for.
 */
#include "wrappers/vst3/plugin_factory.h"

#include <cstring>

#include "wrappers/vst3/generic_vst3_plugin.h"

namespace Steinberg {

namespace {

constexpr char kVendor[] = "Kestrune Audio";
constexpr char kUrl[] = "https://www.kestrune-audio.com";
constexpr char kEmail[] = "mailto:support@kestrune-audio.com";

using Plugin = Vst::GenericVst3Plugin;

QuorvanePluginFactory* g_factory = nullptr;

PClassInfo2 ClassInfo() {
  return PClassInfo2(Plugin::ClassId().toTUID(), PClassInfo::kManyInstances, Plugin::kCategory,
                     Plugin::kName, 0, Plugin::kSubCategories, "", Plugin::kVersion,
                     Plugin::kSdkVersion);
}

}  // namespace

// A new factory starts with one reference, which belongs to the first caller, so only the later
// calls add one. Three calls therefore need three releases.
IPluginFactory* QuorvanePluginFactory::Get() {
  if (g_factory == nullptr) {
    g_factory = new QuorvanePluginFactory();
  } else {
    g_factory->addRef();
  }
  return g_factory;
}

QuorvanePluginFactory::~QuorvanePluginFactory() {
  // Without this reset the next Get would add a reference to a deleted object.
  if (g_factory == this) g_factory = nullptr;
}

tresult PLUGIN_API QuorvanePluginFactory::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
      FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
      FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
      FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API QuorvanePluginFactory::addRef() {
  return ++references_;
}

uint32 PLUGIN_API QuorvanePluginFactory::release() {
  // The count is kept in a local because references_ is gone once the object is deleted.
  const uint32 left = --references_;
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API QuorvanePluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (info == nullptr) return kInvalidArgument;
  *info = PFactoryInfo(kVendor, kUrl, kEmail, PFactoryInfo::kUnicode);
  return kResultOk;
}

int32 PLUGIN_API QuorvanePluginFactory::countClasses() {
  return 1;
}

tresult PLUGIN_API QuorvanePluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (info == nullptr || index != 0) return kInvalidArgument;
  const PClassInfo2 full = ClassInfo();
  *info = PClassInfo(full.cid, full.cardinality, full.category, full.name);
  return kResultOk;
}

tresult PLUGIN_API QuorvanePluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (info == nullptr || index != 0) return kInvalidArgument;
  *info = ClassInfo();
  return kResultOk;
}

tresult PLUGIN_API QuorvanePluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (info == nullptr || index != 0) return kInvalidArgument;
  *info = PClassInfoW();
  info->fromAscii(ClassInfo());
  return kResultOk;
}

tresult PLUGIN_API QuorvanePluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  if (cid == nullptr || iid == nullptr) return kInvalidArgument;
  if (!FUnknownPrivate::iidEqual(cid, Plugin::ClassId().toTUID())) return kNoInterface;
  FUnknown* instance = Plugin::createInstance(nullptr);
  if (instance == nullptr) return kNoInterface;
  // The instance arrives with one reference and a successful query adds the caller's own, so the
  // release below takes the count from 2 to 1. After a failed query it goes from 1 to 0 and the
  // plug-in is destroyed.
  const tresult result = instance->queryInterface(iid, obj);
  instance->release();
  if (result != kResultOk) {
    *obj = nullptr;
    return kNoInterface;
  }
  return kResultOk;
}

tresult PLUGIN_API QuorvanePluginFactory::setHostContext(FUnknown*) {
  return kNotImplemented;
}

}  // namespace Steinberg
