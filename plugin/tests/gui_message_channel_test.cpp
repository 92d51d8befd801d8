/*
 * Tests the message channel from endpoint to endpoint on one thread, with no script involved. A
 * sent message waits in the ring of its direction, or in an overflow list once that ring is full,
 * until the reading endpoint checks and hands it to its listener. Many tests send more than a ring
 * holds, so that order is also tested where messages pass from ring to list. The synth endpoint
 * lives as long as the fixture, while each test opens the GUI endpoint itself, which allows
 * sending before it exists or after it was closed.
 */
#include "plugin/gui_message_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Recorder : ZyqGUIMessageListener {
  void MessageReceived(const void* bytes, std::uint64_t length) override {
    received.emplace_back(static_cast<const char*>(bytes), length);
  }
  std::vector<std::string> received;
};

void SendText(ZyqGUICommunicationInterface& endpoint, const std::string& text) {
  endpoint.Send(text.data(), text.size());
}

// Gives every message its own text, so a gap, a repeat or a swap shows in a comparison.
// Numbered(700, 2) yields "message 700" and "message 701".
std::vector<std::string> Numbered(int first, int count) {
  std::vector<std::string> messages;
  for (int i = first; i < first + count; ++i) messages.push_back("message " + std::to_string(i));
  return messages;
}

struct Channel : testing::Test {
  GUIMessageChannel channel;
  ZyqSimpleGUICommunicationForSynth synth{channel};
  Recorder synthHeard;
  Recorder guiHeard;

  Channel() { synth.listener = &synthHeard; }

  // Returned by pointer so that a test can close the endpoint early with reset(). What it heard is
  // kept in the fixture and outlasts it.
  std::unique_ptr<ZyqSimpleGUICommunicationForGUI> OpenGui() {
    auto gui = std::make_unique<ZyqSimpleGUICommunicationForGUI>(channel);
    gui->listener = &guiHeard;
    return gui;
  }
};

struct CountingWaker final : GUIMessageWaker {
  void MessageArrived() override { ++count; }
  int count = 0;
};

TEST_F(Channel, TheReadersWakerHearsEveryMessageSentToItUntilRemoved) {
  CountingWaker waker;
  // The waker is set on the endpoint that reads, yet it is called during the other endpoint's
  // Send.
  synth.SetArrivalWaker(&waker);
  auto gui = OpenGui();
  SendText(*gui, "one");
  SendText(*gui, "two");
  EXPECT_EQ(waker.count, 2);
  SendText(synth, "to the GUI");  // the other direction: not this reader's
  EXPECT_EQ(waker.count, 2);
  // Also a message that goes to the overflow list of a full ring.
  for (const std::string& message : Numbered(0, GUIMessageRing::kSlotCount + 3))
    SendText(*gui, message);
  EXPECT_EQ(waker.count, 2 + GUIMessageRing::kSlotCount + 3);
  synth.SetArrivalWaker(nullptr);
  SendText(*gui, "three");
  EXPECT_EQ(waker.count, 2 + GUIMessageRing::kSlotCount + 3);
  // Removing the waker stops the calls, not the messages: the two first ones, the kSlotCount + 3
  // of the loop and "three" are all still delivered.
  synth.CheckForIncomingMessages();
  EXPECT_EQ(synthHeard.received.size(), 2u + GUIMessageRing::kSlotCount + 3 + 1);
}

TEST_F(Channel, NothingIsSentForNullBytesOrAnEmptyMessage) {
  auto gui = OpenGui();
  // Either fault alone is enough: a null pointer with a length, or a valid pointer with length 0.
  gui->Send(nullptr, 5);
  gui->Send("x", 0);
  EXPECT_FALSE(synth.HasIncomingMessages());
  synth.CheckForIncomingMessages();
  EXPECT_TRUE(synthHeard.received.empty());
}

TEST_F(Channel, EmbeddedZeroBytesArriveWhole) {
  auto gui = OpenGui();
  const std::string message("a\0b\0\0c", 6);
  SendText(*gui, message);
  synth.CheckForIncomingMessages();
  ASSERT_EQ(synthHeard.received.size(), 1u);
  EXPECT_EQ(synthHeard.received[0], message);
}

// 1023 messages fill the ring; beyond that they wait in the overflow list.
// Either way every message arrives, in order, in one check.
TEST_F(Channel, EveryMessageSentBeforeACheckArrivesInOrder) {
  auto gui = OpenGui();
  // The counts lie around the limit: 1023 just fills the ring, 1024 puts one message in the list,
  // and 2500 leaves more in the list than in the ring. The channel is kept between rounds, so each
  // one starts from the state the last one left.
  for (int count : {1, 1023, 1024, 1030, 2500}) {
    SCOPED_TRACE(count);
    synthHeard.received.clear();
    guiHeard.received.clear();
    const auto messages = Numbered(0, count);
    // Sending both ways in turn fills both directions together, so a mix-up between them would
    // show.
    for (const auto& m : messages) {
      SendText(*gui, m);
      SendText(synth, m);
    }
    EXPECT_TRUE(synth.HasIncomingMessages());
    EXPECT_TRUE(gui->HasIncomingMessages());
    synth.CheckForIncomingMessages();
    gui->CheckForIncomingMessages();
    EXPECT_EQ(synthHeard.received, messages);
    EXPECT_EQ(guiHeard.received, messages);
    EXPECT_FALSE(synth.HasIncomingMessages());
    EXPECT_FALSE(gui->HasIncomingMessages());
    EXPECT_EQ(channel.toSynth.overflowCount.load(), 0u);
  }
}

TEST_F(Channel, ChecksBetweenSendsKeepOrderAcrossTheRingsEnd) {
  auto gui = OpenGui();
  std::vector<std::string> expected;
  int next = 0;
  // The first two batches each fit in the ring, but their total of 1400 passes its end. 1500 then
  // needs the overflow list, and 1023 fills the ring exactly. The record is not cleared, so each
  // comparison covers the whole history.
  for (int batch : {700, 700, 1, 1500, 1023, 3}) {
    for (const auto& m : Numbered(next, batch)) {
      SendText(*gui, m);
      expected.push_back(m);
    }
    next += batch;
    synth.CheckForIncomingMessages();
    EXPECT_EQ(synthHeard.received, expected);
  }
}

TEST_F(Channel, AnEndpointMadeLaterNeverSeesEarlierMessages) {
  // Sent while no editor exists: nobody can read them, and no overflow grows.
  for (const auto& m : Numbered(0, 3000)) SendText(synth, m);
  EXPECT_EQ(channel.toGui.overflowCount.load(), 0u);
  auto gui = OpenGui();
  EXPECT_FALSE(gui->HasIncomingMessages());
  gui->CheckForIncomingMessages();
  EXPECT_TRUE(guiHeard.received.empty());

  // Left unread, some in the overflow list, by an editor that closed.
  for (const auto& m : Numbered(0, 1100)) SendText(synth, m);
  // The old endpoint is closed first. Assigning OpenGui() directly would create the new one while
  // the old one still existed.
  gui.reset();
  gui = OpenGui();
  gui->CheckForIncomingMessages();
  EXPECT_TRUE(guiHeard.received.empty());

  SendText(synth, "after");
  gui->CheckForIncomingMessages();
  EXPECT_EQ(guiHeard.received, std::vector<std::string>{"after"});
}

TEST_F(Channel, ACheckWithoutAListenerDropsEverythingPending) {
  auto gui = OpenGui();
  synth.listener = nullptr;
  for (const auto& m : Numbered(0, 1100)) SendText(*gui, m);
  synth.CheckForIncomingMessages();
  EXPECT_FALSE(synth.HasIncomingMessages());

  // With a listener set again, a second check shows that the messages were dropped and not just
  // held back.
  synth.listener = &synthHeard;
  synth.CheckForIncomingMessages();
  EXPECT_TRUE(synthHeard.received.empty());
  SendText(*gui, "next");
  synth.CheckForIncomingMessages();
  EXPECT_EQ(synthHeard.received, std::vector<std::string>{"next"});
}

// A listener that answers every message through its own endpoint, as a
// script does from its dispatch function.
struct Replier : ZyqGUIMessageListener {
  void MessageReceived(const void* bytes, std::uint64_t length) override {
    std::string reply = "re: " + std::string(static_cast<const char*>(bytes), length);
    endpoint->Send(reply.data(), reply.size());
  }
  // Must be set before the first message arrives, since MessageReceived uses it unchecked.
  ZyqGUICommunicationInterface* endpoint = nullptr;
};

TEST_F(Channel, AListenerMayReplyWhileMessagesAreDelivered) {
  auto gui = OpenGui();
  Replier replier;
  replier.endpoint = &synth;
  synth.listener = &replier;
  // 1030 messages make the replies overflow their own ring too, while the synth's check is still
  // delivering.
  for (const auto& m : Numbered(0, 1030)) SendText(*gui, m);
  synth.CheckForIncomingMessages();
  gui->CheckForIncomingMessages();
  ASSERT_EQ(guiHeard.received.size(), 1030u);
  EXPECT_EQ(guiHeard.received.front(), "re: message 0");
  EXPECT_EQ(guiHeard.received.back(), "re: message 1029");
}

}  // namespace
