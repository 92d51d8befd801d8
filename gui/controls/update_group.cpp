/*
 * Keeps members and groups linked through a set of pointers on each side, which Add and Remove
 * change together. An event runs straight through the member's groups: the group's callback first,
 * then the other members. Nothing is copied or queued, so both sets must stay unchanged until
 * delivery ends.
 */
#include "gui/controls/update_group.h"

#include <utility>

namespace QuorvaneGUI {

UpdateGroupMember::~UpdateGroupMember() {
  dying = true;
  // Remove leaves our own set alone while dying, so iterating it is safe.
  for (UpdateGroup* group : groups) group->Remove(this);
  groups.clear();
}

void UpdateGroupMember::GroupBegin(UpdateGroupMember*) {}
void UpdateGroupMember::GroupEnd(UpdateGroupMember*) {}

// A member that shares two groups with this one is told twice, once per group.
void UpdateGroupMember::NotifyChanged() {
  for (UpdateGroup* group : groups) {
    if (group->changed) group->changed(this);
    for (UpdateGroupMember* member : group->members)
      if (member != this) member->GroupValueChanged(this);
  }
}

void UpdateGroupMember::NotifyBegin() {
  for (UpdateGroup* group : groups) {
    if (group->begin) group->begin(this);
    for (UpdateGroupMember* member : group->members)
      if (member != this) member->GroupBegin(this);
  }
}

void UpdateGroupMember::NotifyEnd() {
  for (UpdateGroup* group : groups) {
    if (group->end) group->end(this);
    for (UpdateGroupMember* member : group->members)
      if (member != this) member->GroupEnd(this);
  }
}

void UpdateGroup::Add(UpdateGroupMember* member) {
  members.insert(member);
  member->groups.insert(this);
}

void UpdateGroup::Remove(UpdateGroupMember* member) {
  members.erase(member);
  // A dying member is still walking its own set here; erasing from it would invalidate that loop's
  // iterator.
  if (!member->dying) member->groups.erase(this);
  // Must stay the last statement, since no field may be touched after it.
  if (members.empty()) delete this;
}

void UpdateGroup::SetCallbacks(Callback changedCallback, Callback beginCallback,
                               Callback endCallback) {
  changed = std::move(changedCallback);
  begin = std::move(beginCallback);
  end = std::move(endCallback);
}

}  // namespace QuorvaneGUI
