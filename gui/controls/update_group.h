#pragma once
// Update groups tie controls together that must hear of each other's edits
// (linked knobs, a panel reporting edits to the host). A member tells every
// group it belongs to when it changed, started or ended an edit; each group
// runs its own callback and tells its other members. Members own the
// relation: a group deletes itself when its last member leaves.
// GUI message thread only. Callbacks and member operations must not add
// members to or remove members from a group that is being notified.

#include <functional>
#include <unordered_set>

namespace QuorvaneGUI {

class UpdateGroup;

class UpdateGroupMember {
 public:
  UpdateGroupMember() = default;
  UpdateGroupMember(const UpdateGroupMember&) = delete;
  UpdateGroupMember& operator=(const UpdateGroupMember&) = delete;
  // Leaves every group; groups left empty delete themselves.
  virtual ~UpdateGroupMember();

  // Another member of a shared group changed, started or ended an edit.
  virtual void GroupValueChanged(UpdateGroupMember* source) = 0;
  virtual void GroupBegin(UpdateGroupMember* source);
  virtual void GroupEnd(UpdateGroupMember* source);

  // Called by the member itself after it applied a change, and when an edit
  // starts and ends. The member is not told about its own event.
  void NotifyChanged();
  void NotifyBegin();
  void NotifyEnd();

  const std::unordered_set<UpdateGroup*>& Groups() const { return groups; }

 private:
  friend class UpdateGroup;

  std::unordered_set<UpdateGroup*> groups;
  bool dying = false;
};

// Created with new; deletes itself when its last member leaves.
class UpdateGroup {
 public:
  using Callback = std::function<void(UpdateGroupMember*)>;

  UpdateGroup() = default;
  UpdateGroup(const UpdateGroup&) = delete;
  UpdateGroup& operator=(const UpdateGroup&) = delete;

  void Add(UpdateGroupMember* member);
  // Deletes the group when member was its last one.
  void Remove(UpdateGroupMember* member);
  // Replaces all three callbacks; an empty function clears one.
  void SetCallbacks(Callback changedCallback, Callback beginCallback, Callback endCallback);

  const std::unordered_set<UpdateGroupMember*>& Members() const { return members; }

 private:
  friend class UpdateGroupMember;
  ~UpdateGroup() = default;

  std::unordered_set<UpdateGroupMember*> members;
  Callback changed;
  Callback begin;
  Callback end;
};

}  // namespace QuorvaneGUI
