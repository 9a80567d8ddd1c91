// The internal event bus: newest subscriber first, removal during delivery.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arix_event.h"
#include "log_capture.h"

namespace {

// Log shared by the callbacks, one line per call in call order, so comparing it checks both which
// subscribers ran and in what sequence. SetUp clears it.
std::vector<std::string> calls;
mon_context_t *bus;

void leds(mon_context_t *, void *a, void *b)
{
    calls.push_back(std::string("leds:") + static_cast<char *>(a) + ":" + static_cast<char *>(b));
}

void cleanup(mon_context_t *, void *a, void *)
{
    calls.push_back(std::string("cleanup:") + static_cast<char *>(a));
}

// Removes its own entry and a later one while delivery is walking the list, so the walk has to
// survive losing both the node it stands on and the node it would visit next.
void dropBoth(mon_context_t *context, void *, void *)
{
    calls.push_back("dropBoth");
    arix_event_unregister(context, ARIX_EVENT_IFACE_DOWN, dropBoth);
    arix_event_unregister(context, ARIX_EVENT_IFACE_DOWN, cleanup);
}

// Registers at the head, which the walk has already passed, so the new entry first runs at the
// next delivery. Each run adds another.
void addLeds(mon_context_t *context, void *, void *)
{
    calls.push_back("addLeds");
    arix_event_register(context, ARIX_EVENT_IFACE_DOWN, leds);
}

class EventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        // The struct has no constructor to clear it, so it is zeroed before init sets up the
        // subscriber list.
        memset(&context, 0, sizeof(context));
        ASSERT_EQ(1, arix_event_init(&context));
        bus = &context;
    }
    void TearDown() override { arix_event_deinit(&context); }
    mon_context_t context;
    char radio[6] = "wifi0", vap[6] = "wlan0";
};

TEST_F(EventTest, DeliveredToTheNewestSubscriberFirst)
{
    ASSERT_EQ(1, arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, cleanup));
    ASSERT_EQ(1, arix_event_register(&context, ARIX_EVENT_STATION_ADDED, leds));
    ASSERT_EQ(1, arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, leds));

    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, radio, vap);
    EXPECT_EQ(std::vector<std::string>({ "leds:wifi0:wlan0", "cleanup:wifi0" }), calls);
    calls.clear();
    // No one subscribed to this event, so the log must stay empty.
    arix_event_deliver(&context, ARIX_EVENT_IFACE_RUN, radio, vap);
    EXPECT_TRUE(calls.empty());
}

TEST_F(EventTest, UnregisterRemovesOnlyTheFirstMatch)
{
    arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, leds);
    arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, leds);
    arix_event_register(&context, ARIX_EVENT_STATION_DELETED, leds);
    arix_event_unregister(&context, ARIX_EVENT_IFACE_DOWN, leds);
    arix_event_unregister(&context, ARIX_EVENT_IFACE_DOWN, cleanup); // none: nothing happens

    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, radio, vap);
    EXPECT_EQ(1u, calls.size());
}

TEST_F(EventTest, CallbacksMayChangeTheListDuringDelivery)
{
    arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, cleanup);
    arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, dropBoth);
    // Registered last, so the walk meets addLeds, then dropBoth, then cleanup.
    arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, addLeds);

    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, radio, vap);
    // cleanup was removed before its turn; leds arrived behind the walk.
    EXPECT_EQ(std::vector<std::string>({ "addLeds", "dropBoth" }), calls);
    calls.clear();
    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, radio, vap);
    EXPECT_EQ(std::vector<std::string>({ "leds:wifi0:wlan0", "addLeds" }), calls);
    // The list held leds and addLeds; running addLeds again put a second leds in front, which
    // makes three.
    EXPECT_EQ(3u, dl_list_len(&context.event_subs));
}

} // namespace
