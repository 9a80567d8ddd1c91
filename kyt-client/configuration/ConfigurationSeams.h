// NOT YET BUILT: the remote commands.
//
// TaskHandler::runRemoteCommand (defined in ConfigurationSeams.cpp) answers
// every remote command with NOT_SUPPORTED until the command tables land; it
// then moves to the task handler's own sources and this pair goes.
#pragma once
