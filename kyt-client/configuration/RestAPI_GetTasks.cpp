#include "RestAPI_GetTasks.h"

#include "Helpers.h"

#include <boost/property_tree/ptree.hpp>


namespace kyt {

namespace pt = boost::property_tree;

RestAPI_GetTasks::RestAPI_GetTasks() : RestAPIAction("/api/task/all/", POST)
{
}

RestAPI_GetTasks::~RestAPI_GetTasks() = default;

std::string RestAPI_GetTasks::optionalValue(const std::string& path) const
{
    const auto node = reply.get_child_optional(path);
    return node ? node->data() : std::string();
}

std::string RestAPI_GetTasks::getParam() const
{
    return optionalValue("result.data.task.param");
}

std::string RestAPI_GetTasks::getParam1() const
{
    return optionalValue("result.data.task.param1");
}

void RestAPI_GetTasks::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    request << _XML_HEADER;
    request << "<deviceInfo></deviceInfo>\r\n";
}

bool RestAPI_GetTasks::onResponse()
{
    if (!RestAPIAction::onResponse())
        return false;
    type = TaskType::NONE;
    name.clear();
    // A reply that is no task list fails this exchange like an unreadable
    // one: the server repeats it at every poll, so it must not end the
    // client.
    const auto data = reply.get_child_optional("result.data");
    if (!data)
        throw XmlReplyError("response has no <data>");
    if (data->empty())
        return true;
    const std::string& first = data->front().first;
    if (first != "task")
        throw XmlReplyError("response expected <task> but found \"" + first + "\"");
    const pt::ptree& task = data->front().second;
    const auto taskName = task.get_child_optional("name");
    if (!taskName)
        throw XmlReplyError("response has a <task> without <name>");
    name = taskName->data();
    if (name == "LOAD_CONFIGURATION") {
        type = TaskType::LOAD_CONFIGURATION;
    } else if (name == "REMOTE_COMMAND") {
        type = TaskType::REMOTE_COMMAND;
    } else if (name == "REMOTE_COMMAND_EX") {
        type = TaskType::REMOTE_COMMAND_EX;
        // Without its command the task is answered as an unknown command;
        // without its URL node the handler refuses the empty URL.
        command = task.get<std::string>("remotecommand.command", "");
        const std::string url = task.get<std::string>("remotecommand.args.load_firmware.url", "");
        if (command == "LOAD_FIRMWARE")
            firmwareUrl = url;
        else if (command == "LOAD_FILE")
            fileUrl = url;
    } else {
        // Answered by the handler: a kind added on the server must not
        // end the client at every poll.
        type = TaskType::UNKNOWN;
    }
    return true;
}

std::string RestAPI_GetTasks::finishedText()
{
    std::string text = RestAPIAction::finishedText();
    if (type != TaskType::NONE)
        return text + " (task received: " + name + ")";
    return text + " (no task received)";
}

} // namespace kyt
