/*
 * Holds the fixed table that turns the kind name of a monitored object into its monType.
 */
#include "MonitorElement.h"

namespace kyt {

const std::map<std::string, monType> monTypeNames = {
    {"interface", MON_INTERFACE}, {"advisor", MON_ADVISOR}, {"alarm", MON_ALARM},
    {"operation", MON_OPERATION}, {"tunnel", MON_TUNNEL},   {"nhrp", MON_NHRP},
    {"bgp", MON_BGP},
};

} // namespace kyt
