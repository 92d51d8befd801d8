// The VST3 module as a Linux host sees it: the bundle's .so opened by our
// test host, its entry points and the factory's description of the plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "wrappers/vst3/testhost/vst3_test_host.h"

namespace {

using namespace Steinberg;
using vst3testhost::Narrow;
using vst3testhost::Vst3Module;

// "VST", the engine's unique ID "UJIK" and "quorvane ".
constexpr char kClassId[] = "565354554A494B71756F7276616E6520";

// GoogleTest builds a new fixture object for each test, so the module is opened anew every time
// and its holder is destroyed afterwards. Tests that take a factory reference of their own give it
// back.
class Vst3FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = Vst3Module::Open(QUORVANE_VST3_MODULE, error);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use Factory()
    // without checking the module first.
    ASSERT_NE(module_, nullptr) << error;
  }

  IPluginFactory* Factory() { return module_->Factory(); }

  // The check is EXPECT because ASSERT cannot be used in a function that returns a value; callers
  // therefore assert the pointer themselves. owned() takes over the reference that queryInterface
  // added without adding another, so the IPtr releases exactly that one.
  template <typename Interface>
  IPtr<Interface> Query() {
    Interface* result = nullptr;
    EXPECT_EQ(Factory()->queryInterface(Interface::iid, reinterpret_cast<void**>(&result)),
              kResultOk);
    return owned(result);
  }

  std::unique_ptr<Vst3Module> module_;
};

TEST(Vst3BundleTest, TheModuleSitsInTheBundleLayoutOfLinuxHosts) {
  const std::string path = QUORVANE_VST3_MODULE;
  const std::string tail = "/Quorvane RK-3.vst3/Contents/x86_64-linux/Quorvane RK-3.so";
  // Without this check a path shorter than the tail would make the unsigned subtraction below wrap
  // around.
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

TEST_F(Vst3FactoryTest, FactoryInfoNamesTheVendorWithUnicodeFlag) {
  PFactoryInfo info;
  ASSERT_EQ(Factory()->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Kestrune Audio");
  EXPECT_STRNE(info.url, "");
  EXPECT_STRNE(info.email, "");
  // 16 is the SDK's kUnicode flag, which tells hosts that the factory offers class information in
  // Unicode.
  EXPECT_EQ(info.flags, 16);
  EXPECT_EQ(Factory()->getFactoryInfo(nullptr), kInvalidArgument);
}

TEST_F(Vst3FactoryTest, OneInstrumentClass) {
  ASSERT_EQ(Factory()->countClasses(), 1);
  PClassInfo info;
  ASSERT_EQ(Factory()->getClassInfo(0, &info), kResultOk);
  FUID expected;
  ASSERT_TRUE(expected.fromString(kClassId));
  EXPECT_EQ(FUID::fromTUID(info.cid), expected);
  // On Linux the string conversion keeps the bytes in text order.
  EXPECT_EQ(std::memcmp(info.cid, "VSTUJIKquorvane ", 16), 0);
  EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
  EXPECT_STREQ(info.category, "Audio Module Class");
  // The literal pins the text itself, and the constant ties it to the SDK's name for audio effect
  // classes.
  EXPECT_STREQ(info.category, kVstAudioEffectClass);
  EXPECT_STREQ(info.name, "Quorvane RK-3");
}

TEST_F(Vst3FactoryTest, ClassInfo2CarriesSubcategoryVersionAndSdkVersion) {
  IPtr<IPluginFactory2> factory = Query<IPluginFactory2>();
  ASSERT_TRUE(factory);
  PClassInfo2 info;
  ASSERT_EQ(factory->getClassInfo2(0, &info), kResultOk);
  FUID expected;
  ASSERT_TRUE(expected.fromString(kClassId));
  EXPECT_EQ(FUID::fromTUID(info.cid), expected);
  EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
  EXPECT_STREQ(info.category, "Audio Module Class");
  EXPECT_STREQ(info.name, "Quorvane RK-3");
  EXPECT_EQ(info.classFlags, 0u);
  EXPECT_STREQ(info.subCategories, "Instrument");
  // The class leaves its vendor empty; the vendor's name stands in the factory info.
  EXPECT_STREQ(info.vendor, "");
  EXPECT_STREQ(info.version, "1");
  EXPECT_STREQ(info.sdkVersion, "VST 3.6.7");
}

TEST_F(Vst3FactoryTest, UnicodeClassInfoCarriesTheSameTexts) {
  IPtr<IPluginFactory3> factory = Query<IPluginFactory3>();
  ASSERT_TRUE(factory);
  PClassInfoW info;
  ASSERT_EQ(factory->getClassInfoUnicode(0, &info), kResultOk);
  EXPECT_EQ(std::memcmp(info.cid, "VSTUJIKquorvane ", 16), 0);
  EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
  EXPECT_STREQ(info.category, "Audio Module Class");
  // Name, vendor, version and SDK version are 16-bit strings in this struct and need narrowing,
  // while category and subCategories stay 8-bit and are compared directly.
  EXPECT_EQ(Narrow(info.name, PClassInfo::kNameSize), "Quorvane RK-3");
  EXPECT_EQ(info.classFlags, 0u);
  EXPECT_STREQ(info.subCategories, "Instrument");
  EXPECT_EQ(Narrow(info.vendor, PClassInfoW::kVendorSize), "");
  EXPECT_EQ(Narrow(info.version, PClassInfoW::kVersionSize), "1");
  EXPECT_EQ(Narrow(info.sdkVersion, PClassInfoW::kVersionSize), "VST 3.6.7");
}

TEST_F(Vst3FactoryTest, ClassIndexOutsideTheListIsRefused) {
  IPtr<IPluginFactory3> factory = Query<IPluginFactory3>();
  ASSERT_TRUE(factory);
  // With one class, 1 is the first index past the end. The three forms of class information must
  // refuse the same indexes.
  for (int32 index : {-1, 1, 2}) {
    PClassInfo info;
    PClassInfo2 info2;
    PClassInfoW infoW;
    EXPECT_EQ(factory->getClassInfo(index, &info), kInvalidArgument) << index;
    EXPECT_EQ(factory->getClassInfo2(index, &info2), kInvalidArgument) << index;
    EXPECT_EQ(factory->getClassInfoUnicode(index, &infoW), kInvalidArgument) << index;
  }
}

TEST_F(Vst3FactoryTest, UnknownInterfaceOrClassGivesNoObject) {
  // The pointer starts as a non-null value, so finding null afterwards proves that the failed call
  // cleared it. It is set again before createInstance for the same reason.
  void* object = &object;
  EXPECT_EQ(Factory()->queryInterface(Vst::IComponent::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);

  FUID other;
  ASSERT_TRUE(other.fromString("00112233445566778899AABBCCDDEEFF"));
  object = &object;
  EXPECT_NE(Factory()->createInstance(other.toTUID(), Vst::IComponent::iid, &object), kResultOk);
  EXPECT_EQ(object, nullptr);
}

TEST_F(Vst3FactoryTest, LaterCallsReturnTheSameFactoryWithAReference) {
  IPluginFactory* again = module_->CallGetPluginFactory();
  EXPECT_EQ(again, Factory());
  // Our reference and the module's: adding one more counts three.
  EXPECT_EQ(again->addRef(), 3u);
  EXPECT_EQ(again->release(), 2u);
  EXPECT_EQ(again->release(), 1u);
}

TEST_F(Vst3FactoryTest, ANewFactoryIsMadeAfterTheLastRelease) {
  // This gives up the last reference, so the entry point must build a factory and not hand out the
  // old pointer. The addresses are not compared, since a new object may land in the same place.
  // The final release returning 0 shows that the caller held the only reference.
  module_->ReleaseFactory();
  IPluginFactory* fresh = module_->CallGetPluginFactory();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->countClasses(), 1);
  EXPECT_EQ(fresh->release(), 0u);
}

}  // namespace
