// The AAX plug-in with the real engine library (the build's staged product
// folder), through the module's entry points: the description, the 41
// parameters, the chunk round trip with bad chunks leaving the running patch
// alone, and a note rendered to finite sound after silence at any block
// size.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "wrappers/aax/testhost/aax_test_host.h"

namespace {

using aaxhost::Bytes;
constexpr AAX_CTypeID kVst = AAX_FourCC("VST ");

aaxhost::Module& PluginModule() {
  static aaxhost::Module module(QUORVANE_AAX_MODULE);
  return module;
}

AAX_CMidiPacket Packet(std::uint32_t timestamp, unsigned char status, unsigned char data1,
                       unsigned char data2) {
  AAX_CMidiPacket packet{};
  packet.mTimestamp = timestamp;
  packet.mLength = 3;
  packet.mData[0] = status;
  packet.mData[1] = data1;
  packet.mData[2] = data2;
  return packet;
}

class Rk3AaxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_TRUE(PluginModule().Loaded()) << PluginModule().Error();
    ASSERT_EQ(aaxhost::Describe(PluginModule(), collection_), AAX_SUCCESS);
    ASSERT_EQ(collection_.effects.size(), 1u);
    const aaxhost::Effect& effect = collection_.effects[0];
    ASSERT_EQ(effect.components.size(), 1u);
    instance_ = std::make_unique<aaxhost::Instance>(effect, effect.components[0], 48000.0);
    ASSERT_EQ(instance_->initializeResult(), AAX_SUCCESS);
  }

  // One render call; its peak, -1 when a sample is not finite or unwritten.
  float Render(std::int32_t frames = 512) {
    instance_->Render(frames);
    float peak = 0.0f;
    for (const auto& channel : instance_->outputs) {
      for (float s : channel) {
        if (!std::isfinite(s) || s == aaxhost::Instance::kUnwritten) return -1.0f;
        peak = std::fmax(peak, std::fabs(s));
      }
    }
    return peak;
  }

  // The engine's chunk data as the plug-in saves it.
  Bytes Data() {
    Bytes record;
    EXPECT_EQ(instance_->SaveChunk(&record, kVst), AAX_SUCCESS);
    if (record.size() < kAAX_ChunkHeaderSize) return {};
    return Bytes(record.begin() + kAAX_ChunkHeaderSize, record.end());
  }

  // Hands the plug-in a chunk and renders until the saved data satisfies
  // done (the patch loads in the script's next safe context); false after
  // a minute.
  template <class Done>
  bool SetAndWait(const Bytes& data, Done done) {
    if (instance_->SetChunkRecord(aaxhost::Instance::Record(data), kVst) != AAX_SUCCESS) {
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (Render() < 0.0f) return false;
      if (done(Data())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool LoadPatch(const std::string& patch) {
    // A leading blank, which the engine's own text never has, tells the
    // pending patch from the loaded one.
    const Bytes chunk = Rk3::ChunkOf(" " + patch);
    const Bytes before = Data();
    return SetAndWait(chunk, [&](const Bytes& now) {
      const std::string text(now.begin(), now.end());
      // The pending patch keeps the leading blank.
      const std::size_t body = text.find('\n') + 1;
      return now != chunk && now != before && text.find("CompactVCO") != std::string::npos &&
             body < text.size() && text[body] != ' ';
    });
  }

  aaxhost::Collection collection_;
  std::unique_ptr<aaxhost::Instance> instance_;
};

TEST_F(Rk3AaxTest, DescriptionAndParameters) {
  const aaxhost::Effect& effect = collection_.effects[0];
  EXPECT_EQ(effect.id, "com.kestrune.aax.Quorvane RK-3 AAX");
  EXPECT_EQ(effect.names, std::vector<std::string>{"Quorvane RK-3"});
  EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{AAX_ePlugInCategory_SWGenerators});
  const aaxhost::Component& stereo = effect.components[0];
  EXPECT_TRUE(stereo.setup.mNeedsInputMIDI);
  EXPECT_EQ(stereo.inputMidiNodeName, "Quorvane RK-3 MIDI In");
  EXPECT_EQ(stereo.setup.mInputMIDIChannelMask, 1u);
  EXPECT_EQ(stereo.setup.mOutputStemFormat, AAX_eStemFormat_Stereo);
  EXPECT_EQ(stereo.setup.mProductID, AAX_FourCC("UJIK"));
  EXPECT_EQ(stereo.setup.mPluginID, AAX_FourCC("ZYQN"));
  // A GUI procedure exactly when the engine has an editor.
  EXPECT_EQ(effect.createGUI == nullptr, stereo.setup.mUseHostGeneratedGUI);
  EXPECT_EQ(collection_.manufacturer, "Kestrune Audio");
  EXPECT_EQ(collection_.packageNames, (std::vector<std::string>{"Quorvane RK-3", "Quorvane RK3"}));

  AAX_IEffectParameters* p = instance_->parameters();
  ASSERT_EQ(p->GetNumberOfParameters(), 41);
  EXPECT_STREQ(p->GetParameterAtIndex(0)->Identifier(), "MasterBypassID");
  for (int i = 0; i < 40; ++i) {
    AAX_IParameter* parameter = p->GetParameterAtIndex(1 + i);
    EXPECT_EQ(std::string(parameter->Identifier()), std::to_string(i));
    EXPECT_GT(std::strlen(parameter->Name()), 0u) << i;
  }
  // A host value reaches the engine's parameter.
  ASSERT_EQ(p->UpdateParameterNormalizedValue("2", 0.5), AAX_SUCCESS);
  EXPECT_FLOAT_EQ(static_cast<float>(instance_->Parameter("2")->GetNormalizedValue()), 0.5f);
  EXPECT_GE(Render(), 0.0f);
}

TEST_F(Rk3AaxTest, ChunkRoundTripAndBadChunksKeepThePatch) {
  ASSERT_TRUE(LoadPatch(Rk3::kVoicePatch));
  const Bytes saved = Data();
  ASSERT_FALSE(saved.empty());

  // Another patch, then the saved chunk back.
  std::string other = Rk3::kVoicePatch;
  const std::size_t gain = other.find("inGain={5}");
  ASSERT_NE(gain, std::string::npos);
  other.replace(gain, 10, "inGain={3}");
  ASSERT_TRUE(LoadPatch(other));
  ASSERT_NE(Data(), saved);
  // The saved patch again; until it is loaded the engine reports the pending
  // chunk, so it goes with a leading blank, which the engine's own text
  // never has.
  const std::string savedText(saved.begin(), saved.end());
  const std::size_t body = savedText.find('\n');
  ASSERT_NE(body, std::string::npos);
  ASSERT_TRUE(SetAndWait(Rk3::ChunkOf(" " + savedText.substr(body + 1)),
                         [&](const Bytes& now) { return now == saved; }));
  // And the saved chunk itself, as it is.
  ASSERT_EQ(instance_->SetChunkRecord(aaxhost::Instance::Record(saved), kVst), AAX_SUCCESS);

  // Bad chunks: refused records, and data the engine cannot read. The
  // running patch stays.
  const Bytes record = aaxhost::Instance::Record(saved);
  EXPECT_EQ(instance_->SetChunkRecord(Bytes(record.begin(), record.end() - 7), kVst),
            AAX_ERROR_INCORRECT_CHUNK_SIZE);
  EXPECT_EQ(instance_->SetChunkRecord(Bytes(record.begin(), record.begin() + 30), kVst),
            AAX_ERROR_INCORRECT_CHUNK_SIZE);
  std::mt19937 random(7);
  Bytes garbage(3000);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
  const Bytes truncated(saved.begin(), saved.begin() + static_cast<long>(saved.size() / 2));
  const Bytes wrongHeader = Rk3::ChunkOf("{not a patch");
  for (const Bytes* bad : std::initializer_list<const Bytes*>{&garbage, &truncated, &wrongHeader}) {
    ASSERT_EQ(instance_->SetChunkRecord(aaxhost::Instance::Record(*bad), kVst), AAX_SUCCESS);
  }
  for (int block = 0; block < 100; ++block) {
    ASSERT_GE(Render(), 0.0f) << block;
    if (block % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Data(), saved);
}

TEST_F(Rk3AaxTest, NoteRendersFiniteSoundAfterSilence) {
  ASSERT_TRUE(LoadPatch(Rk3::kVoicePatch));
  for (int block = 0; block < 10; ++block) EXPECT_EQ(Render(), 0.0f) << block;

  instance_->transport.playing = true;
  instance_->input.packets = {Packet(100, 0x90, 69, 115)};
  float peak = 0.0f;
  for (int block = 0; block < 94; ++block) {  // about one second
    const float p = Render();
    ASSERT_GE(p, 0.0f) << block;
    peak = std::fmax(peak, p);
  }
  EXPECT_GT(peak, 0.01f);

  // Any block size, with the note still held.
  for (std::int32_t frames : {0, 1, 17, 333, 4097, 1}) {
    const float p = Render(frames);
    ASSERT_GE(p, 0.0f) << frames;
  }
  EXPECT_GT(Render(1024), 0.01f);

  // Bypass: silence.
  ASSERT_EQ(instance_->parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0),
            AAX_SUCCESS);
  EXPECT_EQ(Render(), 0.0f);
  ASSERT_EQ(instance_->parameters()->UpdateParameterNormalizedValue("MasterBypassID", 0.0),
            AAX_SUCCESS);
  EXPECT_GT(Render(), 0.0f);
}

}  // namespace
