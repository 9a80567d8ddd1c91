// The WLAN events of the event report (role ap): one per radio, neighbour,
// network and station of the snapshot that the state machine read at the
// start of the same turn, each on one line.
#include "RestAPI_SendEventsEx.h"

#include "WlanMapHelper.h"

namespace kyt {

namespace {

const WlanStatistics& snapshot()
{
    return WlanMapHelper::getInstance().getStatistics();
}

} // namespace

void RestAPI_SendEventsEx::writeRadioEvents()
{
    for (const auto& radio : snapshot().radios) {
        const auto& p = radio.props;
        beginEvent(4, 0, p.at("mac"), "", p.at("index"), true);
        for (const char* name : {"rx", "tx", "cli"})
            addParam(name, p.at(name));
        endEvent();
    }
}

void RestAPI_SendEventsEx::writeNeighborEvents()
{
    for (const auto& radio : snapshot().radios) {
        for (const auto& n : radio.neighbors) {
            beginEvent(3, 0, n.at("mac"), "", n.at("index"), true);
            for (const char* name : {"sg", "ch"})
                addParam(name, n.at(name));
            endEvent();
        }
    }
}

void RestAPI_SendEventsEx::writeNetworkEvents()
{
    for (const auto& radio : snapshot().radios) {
        for (const auto& network : radio.networks) {
            const auto& p = network.props;
            beginEvent(5, 0, p.at("ifc-idx"), "", "", true);
            for (const char* name : {"rx", "tx", "cli"})
                addParam(name, p.at(name));
            endEvent();
        }
    }
}

void RestAPI_SendEventsEx::writeStationEvents()
{
    for (const auto& radio : snapshot().radios) {
        for (const auto& network : radio.networks) {
            for (const auto& s : network.stations) {
                beginEvent(2, 0, s.mac, "", "", true);
                addParam("rx", s.rx);
                addParam("tx", s.tx);
                addParam("sg", s.sg);
                addParam("ns", s.ns);
                endEvent();
            }
        }
    }
}

} // namespace kyt
