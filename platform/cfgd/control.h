// The control socket's commands, for tests: one command line in, reply text
// out.  Commands:
//   dump config | dump working <sid> | dump monitor   one line per leaf path
//   journal                      one line per request: "<sid> <kind>"
//   traps                        one trap text per line
//   set config|monitor <path words> <value>
//   add config|monitor <path words> <value>   the value joins the node's
//                                values (a value set, as the radio monitor
//                                writes its capability lists)
//   opcmd <words> = <output>     execOpCommand answer ("\n" in output: newline)
//   opcalls                      one line per execOpCommand received: its words
//   delete config|monitor <path words>   removes the node with its subtree
//   fault armed                  the kind of the fault still waiting to
//                                act (refuse, stall, ...), or "none"
//   fault <kind> [arg] | fault clear   one-shot misbehaviour:
//     refuse [COUNT] [KIND] [= MESSAGE], nosuccess
//                               the next map answer (refuse: the request is
//                               not applied, "failure" is COUNT (default 1),
//                               "message" is MESSAGE (the rest of the line,
//                               default "refused"); with KIND, e.g. setPaths,
//                               the next answer to a request of that kind;
//                               nosuccess: "success" removed)
//     split, delay MS, close, hang, garbage
//                               the next answer, whatever its type
//     garbage KIND              the next answer to a request of KIND
//                               (e.g. execOpCommand)
//     lineapart                 the next answer: its length line, then after
//                               a pause its payload
//     stall                     the next answer: the length line and half
//                               the payload, then silence on that
//                               connection, left open
//     trickle MS                the next answer: one byte every MS
//                               milliseconds
//     oversize N                length line N; the payload padded to N bytes
//                               up to 20 MiB, beyond that only the payload
//     badlength [huge|wrap|negative|long|empty|trailing]
//                               length line "x12y", or 2^64*10, 2^32+1, -1,
//                               2048 digits, nothing, or "12 "
//     tree-cycle, tree-shared, tree-null [COUNT], tree-deep N (N capped
//                               at 5000)
//                               the next tree answer (the next COUNT)
//     comment                   the next getShow answer: a "#" comment line
//                               before its text
//     ... at KIND PATH          any of these aimed at one read: it waits
//                               for a request of KIND that carries a path
//                               (e.g. getMonitor) with these path words;
//                               other requests are answered as usual
//     ... at KIND               the same for a kind that carries no path
//                               (e.g. commit, save, getShow)
//   tcpport                      the TCP listener's port, 0 when none
// Replies that change something answer "ok"; errors start with "error: ".
#pragma once

#include "store.h"

#include <string>

namespace cfgd {

class Server;

std::string runControl(const std::string& line, Store& store, Server& server);

// Reads a seed file of "config <path words> <value>" and
// "monitor <path words> <value>" lines, each optionally led by "add" (blank
// lines and # comments ignored).
// Throws std::runtime_error naming the file and line on a bad line.
void loadSeed(const std::string& file, Store& store);

} // namespace cfgd
