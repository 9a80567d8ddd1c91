// The task poll: POST "/api/task/all/" asks the server for at most one task.
// After perform() the task's kind and texts are read through the getters.
//
// A reply naming an unknown task kind is not an error of the exchange: the
// task comes back as TaskType::UNKNOWN with its name, for the handler to
// answer, and so is a REMOTE_COMMAND_EX without its command (an empty
// command). A reply without data, with another element than <task> under it,
// or a task without a name fails the exchange (perform() answers false after
// a level-3 line). A LOAD_FIRMWARE or LOAD_FILE task without its URL gives an
// empty URL.
#pragma once

#include "RestAPIAction.h"

#include <string>

namespace kyt {

enum class TaskType : int {
    NONE = 0,
    LOAD_CONFIGURATION = 1,
    REMOTE_COMMAND = 2,
    REMOTE_COMMAND_EX = 3,
    UNKNOWN = 4, // a name this client does not know
};

class RestAPI_GetTasks : public RestAPIAction {
public:
    RestAPI_GetTasks();
    ~RestAPI_GetTasks() override;

    TaskType getType() const { return type; }
    const std::string& getName() const { return name; }
    const std::string& getCommand() const { return command; }
    const std::string& getFirmwareUrl() const { return firmwareUrl; }
    const std::string& getFileUrl() const { return fileUrl; }
    // result.data.task.param / param1 of the reply, "" when absent.
    std::string getParam() const;
    std::string getParam1() const;

protected:
    void buildRequest() override;
    bool onResponse() override;
    std::string finishedText() override;

private:
    std::string optionalValue(const std::string& path) const;

    TaskType type = TaskType::NONE;
    std::string name;
    std::string command;
    std::string firmwareUrl;
    std::string fileUrl;
};

} // namespace kyt
