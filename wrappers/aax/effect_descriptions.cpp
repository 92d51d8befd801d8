/*
 * Asks a live engine about itself and turns the answers into one effect entry in the host's
 * collection. GetEffectDescriptions opens a TemporaryEngine, reads its flags and texts, fills a
 * descriptor with name, category, stem setups and creation procedures, and hands it over through
 * AddEffect. The engine stays alive until the function returns, since its uniqueID is read late,
 * and the destructor closes it on each return path. Failures while filling the descriptor gather
 * in one result, which must be clear before AddEffect is called.
 */
#include "wrappers/aax/effect_descriptions.h"

#include <cstring>

#include "plugin/vst2/vst2_abi.h"
#include "wrappers/aax/aax_engine_loader.h"
#include "wrappers/aax/aax_trace.h"
#include "wrappers/aax/platform/aax_entry_points.h"
#include "wrappers/aax/vst_aax_wrapper.h"
#include "wrappers/aax/vst_aax_wrapper_gui.h"

namespace AaxDescription {

namespace {

constexpr std::int32_t kEffFlagsHasEditor = 1;
constexpr std::int32_t kEffFlagsIsSynth = 0x100;
constexpr std::int32_t kShortNameRequest = 0x6000;
// Vendor and product strings: 64 characters and the terminator at most.
constexpr std::size_t kTextBufferSize = 256;

struct OtherEngine {
  const char* productString;
  const char* effectName;
};

// The maker's other engines that this wrapper can present.
constexpr OtherEngine kOtherEngines[] = {
    {"Quorvane RK-1", "quorvane.rk1"},
    {"Quorvane RK-2", "quorvane.rk2"},
    {"Quorvane Mono", "quorvane.mono"},
    {"Quorvane Drum", "quorvane.drum"},
};

// A shorter text passes whole: "Quorvane RK-3" has 13 characters and stays as it is, while a
// 20-character name keeps its first 16.
std::string Cut(const std::string& text) {
  return text.substr(0, kShortNameLength);
}

// A temporary engine for one description; closed when it goes.
class TemporaryEngine {
 public:
  TemporaryEngine()
      : effect_(AaxEngineLoader().CreateEffect(&VSTAAXWrapper::AaxWrapperAudioMaster)) {}
  // A failed creation leaves effect_ null, and then there is nothing to close.
  ~TemporaryEngine() {
    if (effect_ != nullptr) effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
  }
  // A copy would send effClose to the same engine twice.
  TemporaryEngine(const TemporaryEngine&) = delete;
  TemporaryEngine& operator=(const TemporaryEngine&) = delete;

  AEffect* effect() const { return effect_; }
  // Needs a non-null effect(): the caller checks that once, before the first call.
  VstIntPtr Dispatch(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr) const {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, 0.0f);
  }
  // The buffer starts zeroed, so an opcode that writes nothing gives an empty string. The last
  // byte is forced to zero, which bounds the text at 255 characters.
  std::string Text(std::int32_t opcode) const {
    char text[kTextBufferSize] = {};
    Dispatch(opcode, 0, 0, text);
    text[kTextBufferSize - 1] = '\0';
    return text;
  }

 private:
  AEffect* effect_;
};

}  // namespace

// The comparison is exact: "Quorvane RK-2" gives "com.kestrune.aax.quorvane.rk2", while "Quorvane
// RK-3" is not in the table and gives "com.kestrune.aax.Quorvane RK-3 AAX".
std::string EffectId(const std::string& productString) {
  for (const OtherEngine& engine : kOtherEngines) {
    if (productString == engine.productString)
      return std::string(kEffectIdPrefix) + engine.effectName;
  }
  return std::string(kEffectIdPrefix) + productString + " AAX";
}

}  // namespace AaxDescription

AAX_Result GetEffectDescriptions(AAX_ICollection* collection) {
  using namespace AaxDescription;
  TemporaryEngine engine;
  if (engine.effect() == nullptr) return AAX_ERROR_NULL_OBJECT;
  engine.Dispatch(effOpen, 0, 0, nullptr);
  const std::int32_t flags = engine.effect()->flags;
  const bool isSynth = (flags & kEffFlagsIsSynth) != 0;
  const bool hasEditor = (flags & kEffFlagsHasEditor) != 0;
  const bool takesMidi =
      engine.Dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")) != 0;
  const std::string vendor = engine.Text(effGetVendorString);
  const std::string product = engine.Text(effGetProductString);
  AaxTrace("Info: %s\n", product.c_str());

  const std::string effectId = EffectId(product);
  AaxTrace("Bundle id is %s\n", effectId.c_str());
  // The engine fills 16 bytes without a terminator when its short name is
  // that long: a zeroed 17th byte ends it.
  char shortAnswer[kShortNameLength + 1] = {};
  // A zero answer means the engine has no short name of its own, and the product string is cut
  // instead.
  const std::string shortName =
      Cut(engine.Dispatch(effVendorSpecific, kShortNameRequest, 0, shortAnswer) != 0 ? shortAnswer
                                                                                     : product);
  AaxTrace("Short name %s\n", shortName.c_str());

  AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
  if (descriptor == nullptr) return AAX_ERROR_NULL_OBJECT;

  AAX_Result results = descriptor->AddName(product.c_str());
  results |= descriptor->AddCategory(isSynth ? AAX_ePlugInCategory_SWGenerators
                                             : AAX_ePlugInCategory_Effect);

  // The setup holds a bare pointer into this string, so it must outlive both StaticDescribe calls.
  const std::string midiNode = product + kMidiNodeSuffix;
  AAX_SInstrumentSetupInfo setup;
  setup.mNeedsGlobalMIDI = false;
  setup.mNeedsInputMIDI = takesMidi;
  // Without MIDI the node name and channel mask keep the defaults of the setup structure.
  if (takesMidi) {
    setup.mInputMIDINodeName = midiNode.c_str();
    setup.mInputMIDIChannelMask = 1;
  }
  setup.mNeedsTransport = true;
  setup.mInputStemFormat = AAX_eStemFormat_Stereo;
  setup.mOutputStemFormat = AAX_eStemFormat_Stereo;
  setup.mUseHostGeneratedGUI = !hasEditor;
  setup.mCanBypass = true;
  setup.mManufacturerID = VSTAAXWrapper::kManufacturerId;
  setup.mProductID = static_cast<AAX_CTypeID>(engine.effect()->uniqueID);
  setup.mPluginID = VSTAAXWrapper::kStereoPluginId;
  results |= AAX_CInstrumentParameters::StaticDescribe(descriptor, setup);
  // An effect gets a second, mono component, while a synth stays stereo only. The same setup is
  // reused, so all but the stem formats and the plug-in ID is shared; the separate ID tells the
  // two apart.
  if (!isSynth) {
    setup.mInputStemFormat = AAX_eStemFormat_Mono;
    setup.mOutputStemFormat = AAX_eStemFormat_Mono;
    setup.mPluginID = VSTAAXWrapper::kMonoPluginId;
    results |= AAX_CInstrumentParameters::StaticDescribe(descriptor, setup);
  }

  results |= descriptor->AddProcPtr(reinterpret_cast<void*>(&VSTAAXWrapper::Create),
                                    kAAX_ProcPtrID_Create_EffectParameters);
  // Goes with mUseHostGeneratedGUI above: the engine has an editor and a GUI procedure is
  // registered, or the host is asked to draw its own.
  if (hasEditor) {
    results |= descriptor->AddProcPtr(reinterpret_cast<void*>(&VSTAAXWrapperGUI::Create),
                                      kAAX_ProcPtrID_Create_EffectGUI);
  }

  const AAX_Result result =
      results == AAX_SUCCESS ? collection->AddEffect(effectId.c_str(), descriptor) : results;

  collection->SetManufacturerName(vendor.c_str());
  collection->AddPackageName(product.c_str());
  collection->AddPackageName(shortName.c_str());
  collection->SetPackageVersion(1);
  return result;
}
