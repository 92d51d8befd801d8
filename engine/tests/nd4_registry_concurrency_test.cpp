// Port lookups on the audio thread while another thread builds DSP objects,
// including the first instances of classes never seen before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/nd4_module.h"

namespace {

template <int Tag>
class VoiceImp : public nd4::Module<VoiceImp<Tag>> {
 public:
  explicit VoiceImp(float rate) : nd4::Module<VoiceImp<Tag>>(rate) {}
  void ProcessBlock(std::uint64_t) {}
  nd4::InputVarArray<8> inValue{this, "inValue", 0.0f};
  nd4::OutputVar outValue{this, "outValue", 0.0f};
  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::OutputBuffer outSignal{this, "outSignal", 0.0f};
};

// Builds two instances of each of the classes VoiceImp<1> ... VoiceImp<N>
// and checks a lookup on each.
template <int... Tags>
int BuildNewClasses(std::integer_sequence<int, Tags...>) {
  int found = 0;
  const auto build = [&found]<int Tag>() {
    auto first = std::make_unique<VoiceImp<Tag + 1>>(44100.0f);
    auto second = std::make_unique<VoiceImp<Tag + 1>>(44100.0f);
    const std::int64_t id = first->GetIOId("inValue3");
    if (&second->GetCVInputById(id) == &second->inValue[2] && second->IsIORegistryComplete()) {
      ++found;
    }
  };
  (build.template operator()<Tags>(), ...);
  return found;
}

TEST(Nd4RegistryConcurrency, LookupsStayValidWhileOtherClassesRegister) {
  using Running = VoiceImp<0>;
  Running running(44100.0f);  // the first instance: registry filled, not complete
  const std::int64_t inId = running.GetIOId("inValue5");
  const std::int64_t outId = running.GetIOId("outSignal");

  std::atomic<bool> building{true};
  std::atomic<int> wrongLookups{0};
  std::atomic<long> lookups{0};
  std::thread audio([&] {
    // Graph operations and resets on the audio thread.
    do {
      if (&running.GetCVInputById(inId) != &running.inValue[4]) ++wrongLookups;
      if (&running.GetAudioOutputById(outId) != &running.outSignal) ++wrongLookups;
      running.Reset();
      (void)running.IsIORegistryComplete();
      ++lookups;
    } while (building.load());
  });

  // Meanwhile: the second instance completes the running class's registry,
  // and 24 new classes register their first instances.
  Running second(44100.0f);
  const int built = BuildNewClasses(std::make_integer_sequence<int, 24>{});
  building = false;
  audio.join();

  EXPECT_EQ(built, 24);
  EXPECT_TRUE(second.IsIORegistryComplete());
  EXPECT_EQ(&second.GetCVInputById(inId), &second.inValue[4]);
  EXPECT_EQ(wrongLookups.load(), 0);
  EXPECT_GT(lookups.load(), 0);
}

TEST(Nd4RegistryConcurrency, InstancesOfOneClassBuiltOnTwoThreads) {
  // Registrations of one class from two threads are serialised; whatever
  // order they take, the registry ends complete and every instance finds its
  // own ports by the registered ids.
  using Shared = VoiceImp<100>;
  auto keep = std::make_unique<Shared>(44100.0f);
  const auto build = [] {
    std::vector<std::unique_ptr<Shared>> made;
    for (int i = 0; i < 50; ++i) made.push_back(std::make_unique<Shared>(44100.0f));
    return made;
  };
  std::vector<std::unique_ptr<Shared>> fromThread;
  std::thread other([&] { fromThread = build(); });
  auto fromHere = build();
  other.join();
  EXPECT_TRUE(keep->IsIORegistryComplete());
  const std::int64_t id = keep->GetIOId("inValue8");
  for (const auto* list : {&fromThread, &fromHere}) {
    for (const auto& dsp : *list) ASSERT_EQ(&dsp->GetCVInputById(id), &dsp->inValue[7]);
  }
}

}  // namespace
