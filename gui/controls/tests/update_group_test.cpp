/*
 * Checks how a group passes begin, change and end events between its members and when it ceases to
 * exist. Members write what they hear into one shared log string, so a single comparison shows
 * both who was told and in what order. Groups are created with new and deleted by no test: a group
 * goes away with its last member, whether that member is removed or destroyed.
 */
#include "gui/controls/update_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace QuorvaneGUI {
namespace {

// Writes every event it hears into a shared log: "<who><event><source>".
class LoggingMember : public UpdateGroupMember {
 public:
  LoggingMember(std::string name, std::string& log) : name(std::move(name)), log(log) {}

  // The control's own change: it applies it first, then notifies.
  void Change() {
    log += name + "=";
    NotifyChanged();
  }
  void GroupValueChanged(UpdateGroupMember* source) override { Log("~", source); }
  void GroupBegin(UpdateGroupMember* source) override { Log("[", source); }
  void GroupEnd(UpdateGroupMember* source) override { Log("]", source); }

  std::string name;

 private:
  // The cast holds because each member in these tests is a LoggingMember. When b hears a change
  // from a, the entry is "b~a ".
  void Log(const char* event, UpdateGroupMember* source) {
    log += name + event + static_cast<LoggingMember*>(source)->name + " ";
  }
  // A reference, so the log must be declared before the members and outlive them.
  std::string& log;
};

// Sets a flag when destroyed; captured by a callback it shows the callbacks
// (and so the group) were destroyed.
struct DestructionFlag {
  explicit DestructionFlag(bool& destroyed) : destroyed(destroyed) {}
  ~DestructionFlag() { destroyed = true; }
  bool& destroyed;
};

int Count(const std::string& log, const std::string& event) {
  int count = 0;
  for (auto at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) ++count;
  return count;
}

// The returned pointer does not own the group and dangles once the last member has left.
UpdateGroup* GroupOf(std::initializer_list<UpdateGroupMember*> members) {
  auto* group = new UpdateGroup;
  for (UpdateGroupMember* member : members) group->Add(member);
  return group;
}

TEST(UpdateGroup, ChangeTellsTheOthersNotTheSource) {
  std::string log;
  LoggingMember a("a", log), b("b", log);
  GroupOf({&a, &b});
  a.Change();
  EXPECT_EQ(log, "a=b~a ");
  log.clear();
  b.NotifyBegin();
  b.NotifyEnd();
  EXPECT_EQ(log, "a[b a]b ");
}

TEST(UpdateGroup, CallbackRunsBeforeTheMembersWithTheSource) {
  std::string log;
  LoggingMember a("a", log), b("b", log);
  UpdateGroup* group = GroupOf({&a, &b});
  group->SetCallbacks(nullptr, nullptr, [&](UpdateGroupMember* source) {
    log += "end(" + static_cast<LoggingMember*>(source)->name + ") ";
  });
  a.NotifyEnd();
  b.NotifyEnd();
  a.Change();  // no changed callback
  EXPECT_EQ(log, "end(a) b]a end(b) a]b a=b~a ");

  log.clear();
  // SetCallbacks replaces all three at once, so passing nullptr clears the end callback set
  // before.
  group->SetCallbacks([&](UpdateGroupMember*) { log += "changed "; }, nullptr, nullptr);
  b.Change();
  b.NotifyEnd();  // the end callback was cleared
  EXPECT_EQ(log, "b=changed a~b a]b ");
}

TEST(UpdateGroup, MemberOfTwoGroups) {
  std::string log;
  LoggingMember a("a", log), b("b", log), c("c", log);
  GroupOf({&a, &b});
  GroupOf({&a, &b, &c});
  EXPECT_EQ(a.Groups().size(), 2u);
  // The order over groups and members carries no meaning: count events.
  a.Change();
  EXPECT_EQ(log.substr(0, 2), "a=");
  EXPECT_EQ(Count(log, "b~a"), 2);  // b shares both groups with a: told twice
  EXPECT_EQ(Count(log, "c~a"), 1);
  EXPECT_EQ(Count(log, "~"), 3);
  log.clear();
  c.Change();
  EXPECT_EQ(Count(log, "a~c"), 1);
  EXPECT_EQ(Count(log, "b~c"), 1);
  EXPECT_EQ(Count(log, "~"), 2);
}

TEST(UpdateGroup, LastMemberLeavingDeletesTheGroup) {
  std::string log;
  bool destroyed = false;
  auto b = std::make_unique<LoggingMember>("b", log);
  UpdateGroup* group = nullptr;
  {
    // The inner scope destroys a while b lives on, and that alone has to take a out of the group.
    LoggingMember a("a", log);
    group = GroupOf({&a, b.get()});
    auto flag = std::make_shared<DestructionFlag>(destroyed);
    // After the scope this captured copy is the last owner of the flag, so destroyed turns true
    // just when the callbacks die.
    group->SetCallbacks([flag](UpdateGroupMember*) {}, nullptr, nullptr);
  }
  EXPECT_FALSE(destroyed);
  ASSERT_EQ(group->Members().size(), 1u);
  EXPECT_EQ(*group->Members().begin(), b.get());
  b->Change();  // alone: nobody else is told
  EXPECT_EQ(log, "b=");
  b.reset();
  EXPECT_TRUE(destroyed);
}

TEST(UpdateGroup, RemoveLeavesTheMemberUsable) {
  std::string log;
  bool destroyed = false;
  LoggingMember a("a", log), b("b", log);
  UpdateGroup* group = GroupOf({&a, &b});
  auto flag = std::make_shared<DestructionFlag>(destroyed);
  group->SetCallbacks(
      nullptr, [flag](UpdateGroupMember*) {}, nullptr);
  // Without this the local pointer would keep the flag alive and destroyed would stay false.
  flag.reset();
  group->Remove(&a);
  EXPECT_TRUE(a.Groups().empty());
  a.Change();
  EXPECT_EQ(log, "a=");
  EXPECT_FALSE(destroyed);
  group->Remove(&b);
  EXPECT_TRUE(destroyed);
  // b outlives its group here, so it must no longer refer to it.
  EXPECT_TRUE(b.Groups().empty());
}

}  // namespace
}  // namespace QuorvaneGUI
