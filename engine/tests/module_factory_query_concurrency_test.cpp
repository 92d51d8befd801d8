// The module factory's name queries from several threads at once, as
// plug-in instances make them from their script threads: they take no lock,
// so they must only read; a query for an unknown name adds nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/module_factory.h"

namespace {

using Quorvane::ModuleFactory;
using Strings = std::vector<std::string>;

// Sorts its own copy, so comparisons do not depend on the order in which the registry lists names.
Strings Sorted(Strings names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ModuleFactoryQueryConcurrency, UnknownNamesFromManyThreadsChangeNothing) {
  ModuleFactory registry;
  {
    // Held for the registrations only and released before the threads start.
    ModuleFactory::ScopedLock lock;
    // With i % 3, Category1 gets types 1, 4 and 7, which is the size of 3 the threads expect.
    for (int i = 0; i < 8; ++i) {
      registry.RegisterModuleTypeImp(
          [](Quorvane::SynthState&) { return nullptr; }, "Type" + std::to_string(i), "Type", "T",
          i % 2 == 0 ? "Even" : "Odd", {"Category" + std::to_string(i % 3)}, 1);
    }
  }
  const Strings categories = Sorted(registry.GetCategories());
  const Strings collections = Sorted(registry.GetCollections());
  ASSERT_EQ(categories, (Strings{"Category0", "Category1", "Category2"}));
  ASSERT_EQ(collections, (Strings{"Even", "Odd"}));

  constexpr int kThreads = 4;
  constexpr int kQueries = 2000;
  // Each thread writes only its own element and the main thread reads them after the joins, so
  // plain integers are enough.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kQueries; ++i) {
        // A fresh name in each round: a lookup that inserted its key would make the lists grow.
        const std::string unknown = "Unknown" + std::to_string(t) + "-" + std::to_string(i);
        if (!registry.GetTypeNamesForCategory(unknown).empty()) ++mismatches[t];
        if (!registry.GetTypeNamesForCollection(unknown).empty()) ++mismatches[t];
        if (registry.GetTypeNamesForCategory("Category1").size() != 3) ++mismatches[t];
        if (registry.GetCategories().size() != categories.size()) ++mismatches[t];
        if (registry.GetCollections().size() != collections.size()) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(Sorted(registry.GetCategories()), categories);
  EXPECT_EQ(Sorted(registry.GetCollections()), collections);
}

}  // namespace
