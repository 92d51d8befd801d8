/*
 * Builds panels from their start sizes and appends an entry to calls_ for requests that a screen
 * would have acted on. Record does the appending and hands back the new entry, so a caller with
 * more to note than the panel fills in the rest. Browser visibility and cable opacity are kept as
 * state as well, because their getters report them.
 */
#include "document/document_view.h"

#include <algorithm>
#include <cstdio>

#include "document/panel_sizes.h"
#include "document/rack_layout.h"

namespace Quorvane {

bool HeadlessDocumentView::HasPanel(const std::string& typeName) const {
  return GetStartPanelSize(typeName).has_value();
}

std::unique_ptr<RackPanel> HeadlessDocumentView::CreatePanel(const std::string& typeName,
                                                             RackLayout* layout, Module& module) {
  // HasPanel asks the same function, so a type it accepts also gets a panel here. The caller owns
  // the result.
  const auto size = GetStartPanelSize(typeName);
  if (!size) {
    std::fprintf(stderr, "CreateModuleGUI: module type %s does not exist.", typeName.c_str());
    return nullptr;
  }
  return std::make_unique<RackPanel>(layout, &module, size->width, size->height);
}

void HeadlessDocumentView::RepaintPanel(RackPanel& panel) {
  Record(CallKind::kRepaintPanel, &panel);
}

void HeadlessDocumentView::ScrollPanelIntoView(RackPanel& panel) {
  Record(CallKind::kScrollPanelIntoView, &panel);
}

void HeadlessDocumentView::ShowModuleBrowser() {
  browserVisible_ = true;
  Record(CallKind::kShowModuleBrowser);
}

void HeadlessDocumentView::HideModuleBrowser() {
  browserVisible_ = false;
  Record(CallKind::kHideModuleBrowser);
}

void HeadlessDocumentView::LinkOutputEffectKnob(RackPanel& outputPanel, int effectIndex,
                                                RackPanel& effectPanel,
                                                const std::string& knobName) {
  Call& call = Record(CallKind::kLinkOutputEffectKnob, &outputPanel);
  call.otherPanel = &effectPanel;
  call.effectIndex = effectIndex;
  call.knobName = knobName;
}

void HeadlessDocumentView::ReloadWiresFromPatch() {
  Record(CallKind::kReloadWiresFromPatch);
}

void HeadlessDocumentView::SetCableOpacity(float opacity) {
  cableOpacity_ = opacity;
  Record(CallKind::kSetCableOpacity).value = opacity;
}

// The reference holds until the next entry, which may move the vector, so callers fill it in at
// once. Entries keep plain panel pointers and do not keep a panel alive.
HeadlessDocumentView::Call& HeadlessDocumentView::Record(CallKind kind, RackPanel* panel) {
  Call& call = calls_.emplace_back();
  call.kind = kind;
  call.panel = panel;
  return call;
}

size_t HeadlessDocumentView::CountCalls(CallKind kind) const {
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                           [kind](const Call& call) { return call.kind == kind; }));
}

}  // namespace Quorvane
