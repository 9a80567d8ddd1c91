// The walk over the profile document: fixed deletes and start-up delays,
// the section table, references between profiles, staging and the report
// of fields that no mapping read.
#include "RestAPI_GetAPConfiguration.h"

#include "ClientCredentials.h"
#include "ConfigText.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "WlanMapHelper.h"
#include "XmlText.h"

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace kyt {

using Tree = RestAPI_GetAPConfiguration::Tree;
using Self = RestAPI_GetAPConfiguration;

// Order matters here: mapMainSection looks at a row's reference map once, when the walk reaches
// that row, so a profile can only be pulled in by a handler of an earlier row. A reference
// recorded later would never be followed. The general row comes first because it needs no referrer
// and starts the chain.
const std::vector<Self::Section> apConfigSections = {
    {"WLAN.General", nullptr, &Self::mapGeneral, Self::NoReference},
    {"WLAN.APSettings", "APSetting", &Self::mapAPSetting, Self::APSetting},
    {"WLAN.SecurityProfiles", "SecurityProfile", &Self::mapIgnoredProfile, Self::SecurityProfile},
    {"WLAN.GlobalProfiles", "GlobalProfile", &Self::mapIgnoredProfile, Self::GlobalProfile},
    {"WLAN.RadiusProfiles", "RadiusProfile", &Self::mapRadiusProfile, Self::RadiusProfile},
    {"WLAN.AnalyticsProfiles", "AnalyticsProfile", &Self::mapIgnoredProfile, Self::AnalyticsProfile},
    {"WLAN.HotspotProfiles", "HotspotProfile", &Self::mapIgnoredProfile, Self::HotspotProfile},
    {"WLAN.DHCPProfiles", "DHCPProfile", &Self::mapIgnoredProfile, Self::DHCPProfile},
    {"WLAN.LogHostProfiles", "LogHostProfile", &Self::mapIgnoredProfile, Self::LogHostProfile},
    {"WLAN.LocalServicesProfiles", "LocalServicesProfile", &Self::mapIgnoredProfile, Self::LocalServicesProfile},
    {"WLAN.EAPOLProfiles", "EAPOLProfile", &Self::mapIgnoredProfile, Self::EAPOLProfile},
    {"WLAN.RadioProfiles", "RadioProfile", &Self::mapRadioProfile, Self::RadioProfile},
    {"WLAN.NetworkProfiles", "NetworkProfile", &Self::mapNetworkProfile, Self::NetworkProfile},
    {"WLAN.ClientProfiles", "ClientProfile", &Self::mapIgnoredProfile, Self::ClientProfile},
};

// Only the vif branch of eth0 and eth1 is deleted; the ports themselves stay. Additional bridges
// cannot be listed here because their names come from the active configuration, so mapDocument
// appends them.
const std::vector<std::string> apConfigDeletePaths = {
    "controllers wlan", "interfaces ethernet eth0 vif", "interfaces ethernet eth1 vif", "interfaces wlan",
    "service gui",      "system description",           "system location",              "system wlan",
};

const std::vector<std::string> apConfigStartupDelayPaths = {"service wtp startup-delay"};

namespace {

const char* const parseErrorPrefix = "parsing xml config, ";

} // namespace

RestAPI_GetAPConfiguration::RestAPI_GetAPConfiguration(const std::string& configId)
    : RestAPI_GetConfiguration(configId)
{
}

RestAPI_GetAPConfiguration::~RestAPI_GetAPConfiguration() = default;

bool RestAPI_GetAPConfiguration::onResponse()
{
    if (!parseConfigurationResult())
        return false;
    mapDocument(configurationText(parseErrorPrefix));
    return true;
}

void RestAPI_GetAPConfiguration::mapDocument(const std::string& text)
{
    // Taken here, not at construction: the load and the start-up
    // synchronisation build the fetch outside the place where they turn a
    // ConfigParseError into a failed step.
    try {
        wlan_ = &WlanMapHelper::getInstance();
    } catch (const WlanCapabilityError& e) {
        throw ConfigNotReadyError(std::string("WLAN-capabilities not ready: ") + e.what());
    }
    // The vectors are sized here because the radio count is known only from the capability helper.
    // Each radio starts from the same defaults, so two radios give channels "auto", "auto" and
    // powers "20", "20".
    const std::size_t radios = wlan_->getRadios().size();
    radioChannels_.assign(radios, "auto");
    radioTxPowers_.assign(radios, "20");
    radioAirtimeFairness_.assign(radios, true);
    radioDtim_.assign(radios, 2);

    // Runs before read_xml, so a text over the limits is turned down without building a tree from
    // it. An empty result means the text is within them.
    const std::string over = xmlOverLimits(text);
    if (!over.empty())
        throw ConfigParseError(parseErrorPrefix + over);
    Tree document;
    try {
        std::istringstream in(text);
        // White space stays as sent; comments are no fields of the profile.
        boost::property_tree::read_xml(in, document, boost::property_tree::xml_parser::no_comments);
    } catch (const boost::property_tree::ptree_error& e) {
        throw ConfigParseError(parseErrorPrefix + std::string(e.what()));
    }

    // The document replaces the whole radio configuration: one without its
    // general section (another root, an empty text, "<WLAN/>") would delete
    // it all and set nothing back.
    if (!document.get_child_optional("WLAN.General"))
        throw ConfigParseError("profile document without WLAN.General, nothing changed");

    // The first write to the results. The failures above leave the delete list and the set
    // commands as they were, while an exception from the walk below arrives after both have been
    // changed.
    deletePaths = apConfigDeletePaths;
    // Bridges in the active configuration other than br0 are deleted too: with br0 and br5
    // configured, "interfaces bridge br5" joins the list.
    for (const auto& bridge : OstrelWrapper::getInstance()->optCfgVals("interfaces bridge"))
        if (bridge != "br0")
            deletePaths->push_back("interfaces bridge " + bridge);
    setCommands.push_back("service kyt startup-delay 0");
    // A delay that is not configured is left alone, because setting it would create the node.
    for (const auto& path : apConfigStartupDelayPaths)
        if (!OstrelWrapper::getInstance()->optCfgVal(path).empty())
            setCommands.push_back(path + " 30");

    try {
        // The tracking tree mirrors the names the readers ask for, whether or not the value is
        // used. The namespace attribute is read only to get it recorded; without this call
        // reportUnmapped would list it.
        Tree track;
        (void)getStringField(document, track, "WLAN.<xmlattr>.xmlns:xsi", false);
        for (const auto& row : apConfigSections)
            mapMainSection(document, track, row);
        // Must follow the whole walk, since a name counts as unmapped until some handler has asked
        // for it.
        reportUnmapped(document, track, "");
    } catch (const boost::property_tree::ptree_error& e) {
        throw ConfigParseError(parseErrorPrefix + std::string(e.what()));
    } catch (const ProvisioningError& e) {
        // A pass phrase that cannot be read fails the document as a whole, unlike a single bad
        // field, which is only logged.
        throw ConfigParseError(std::string("cannot decrypt the profile's fields: ") + e.what());
    }
}

void RestAPI_GetAPConfiguration::mapMainSection(const Tree& document, Tree& track, const Section& row)
{
    if (row.reference == NoReference) {
        const Tree* node = getChild(document, track, row.path, true);
        if (node == nullptr)
            return;
        Logger::log(7, std::string("Mapping main-section: ") + row.path);
        (this->*row.handler)(*node, track.get_child(row.path), 1, 1);
        return;
    }
    // Leaving before getChild keeps the section out of the tracking tree, so an unreferenced
    // section with content shows up in the report as one line, such as "Unmapped fields:
    // WLAN.RadiusProfiles.*".
    if (references_[row.reference].empty())
        return;
    const Tree* node = getChild(document, track, row.path, true);
    if (node != nullptr)
        mapIndexedSection(row, *node, track.get_child(row.path));
}

// Works in two passes: first the elements are gathered by index, then the references decide what
// is mapped. With references 1 from radios 1 and 2, and 3 from radio 1, and a document holding
// elements 1 and 2, the handler runs twice for element 1, index 3 is warned about as not found,
// and element 2 as not referenced.
void RestAPI_GetAPConfiguration::mapIndexedSection(const Section& row, const Tree& section, Tree& sectionTrack)
{
    const std::string fullName = std::string(row.path) + "." + row.element;
    // A later element with the same index replaces an earlier one.
    std::map<int, const Tree*> elements;
    // One tracking node serves all elements of the section, so a field read in one of them counts
    // as read in the others. It stays null only when no element matches, and then the lookup below
    // finds nothing and never dereferences it.
    Tree* elementTrack = nullptr;
    for (const auto& [key, child] : section) {
        if (key != row.element)
            continue;
        if (elementTrack == nullptr)
            elementTrack = &sectionTrack.put(row.element, "");
        // Not marked as required, because the warning below already covers a missing index and
        // names the section. An index that is no number ends there too, and the element is left
        // out.
        const auto index = getIntField(child, *elementTrack, "<xmlattr>.index", false);
        if (index)
            elements[*index] = &child;
        else
            warn("Found no index-attribute for " + fullName);
    }
    for (const auto& [index, referrers] : references_[row.reference]) {
        const auto found = elements.find(index);
        const std::string name = fullName + "[" + std::to_string(index) + "]";
        if (found == elements.end()) {
            warn("Could not find referenced " + name);
            continue;
        }
        for (const int referrer : referrers) {
            Logger::log(7, "Mapping main-section: " + name
                               + (referrers.size() >= 2 ? " (ref-idx " + std::to_string(referrer) + ")" : ""));
            (this->*row.handler)(*found->second, *elementTrack, index, referrer);
        }
        // What remains in the map after the loop is exactly what nothing referred to.
        elements.erase(found);
    }
    for (const auto& entry : elements)
        warn("Found no reference to " + fullName + "[" + std::to_string(entry.first) + "]");
}

void RestAPI_GetAPConfiguration::collectReferences(const Tree& node, Tree& track, const std::string& field,
                                                   int minimum, int maximum, Reference reference, int referrer,
                                                   int lowest, int highest)
{
    // The result is a set, so an index repeated within this one list is already merged before it
    // is counted.
    const IntSet indices = getIntListField(node, track, field);
    const std::string count = std::to_string(indices.size());
    // The count limits only warn: 17 indices with a maximum of 16 are still recorded. A negative
    // maximum means no upper limit.
    if (static_cast<long>(indices.size()) < minimum)
        warn(field + " has too few (" + count + ") instances");
    else if (maximum >= 0 && static_cast<long>(indices.size()) > maximum)
        warn(field + " has too many (" + count + ") instances");
    for (const int index : indices) {
        // The default bounds 1 and 0 form an empty range, which switches this check off.
        if (lowest <= highest && (index < lowest || index > highest)) {
            warn("Refused reference " + field + " " + std::to_string(index) + ": not in ["
                 + std::to_string(lowest) + ".." + std::to_string(highest) + "]");
            continue;
        }
        // Fires when an earlier call has already recorded the same referrer for this index; the
        // profile is still mapped once for it.
        if (!references_[reference][index].insert(referrer).second)
            warn(field + " has duplicates");
    }
}

void RestAPI_GetAPConfiguration::mapSubSection(const Tree& node, Tree& track, const std::string& name,
                                               bool required, Handler handler, int first, int second)
{
    const Tree* child = getChild(node, track, name, required);
    if (child == nullptr)
        return;
    Logger::log(7, "Mapping sub-section: " + name);
    (this->*handler)(*child, track.get_child(name), first, second);
}

// Walks the document beside the tracking tree and compares names only, not values. An untracked
// branch gives one line ending in ".*" and is not descended into.
void RestAPI_GetAPConfiguration::reportUnmapped(const Tree& node, const Tree& track, const std::string& prefix)
{
    for (const auto& [key, child] : node) {
        const std::string fullName = prefix.empty() ? key : prefix + "." + key;
        // By key, not by path: a document's names may hold the path
        // separator.
        const auto tracked = track.find(key);
        if (tracked != track.not_found())
            reportUnmapped(child, tracked->second, fullName);
        else if (!child.empty())
            warn("Unmapped fields: " + fullName + ".*");
        else
            warn("Unmapped field: " + fullName);
    }
}

// Staging does not nest: there is one flag and one queue, and the queue is not cleared here. Close
// it with commitPending or discardPending before beginning again.
void RestAPI_GetAPConfiguration::beginPending()
{
    pending_ = true;
}

// Appends the queue in its own order behind the commands already set, then leaves it empty for the
// next profile.
void RestAPI_GetAPConfiguration::commitPending()
{
    setCommands.insert(setCommands.end(), pendingCommands_.begin(), pendingCommands_.end());
    pendingCommands_.clear();
    pending_ = false;
}

void RestAPI_GetAPConfiguration::discardPending()
{
    pendingCommands_.clear();
    pending_ = false;
}

// Does nothing on purpose of the table: the indices and references of such sections are still
// checked, while the fields inside the profile stay untracked and are therefore reported as
// unmapped.
void RestAPI_GetAPConfiguration::mapIgnoredProfile(const Tree&, Tree&, int, int)
{
}

} // namespace kyt
