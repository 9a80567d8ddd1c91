// Request kinds 0 to 61: what each carries, what each answers, and what the
// daemon does with it.
#pragma once

#include "store.h"
#include "tree.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace cfgd {

enum class PayloadType { None, Path, Paths, Bool, String, MonData, Tree, Show };
enum class AnswerType { Map, Strings, String, Bool, Tree };

struct RequestKind {
    const char* name;
    PayloadType payload;
    AnswerType answer;
};

constexpr unsigned kRequestKinds = 62;
constexpr unsigned kTeardownKind = 21;

// The kind's description, or null outside 0..61.
const RequestKind* requestKind(unsigned kind);

struct Answer {
    AnswerType type = AnswerType::Map;
    ResultMap map;
    std::vector<std::string> strings;
    std::string text;
    bool flag = false;
    NodePtr tree;
};

// A payload that cannot be decoded as the kind's payload type.
class MalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RequestHandler {
public:
    explicit RequestHandler(Store& store) : store_(store) {}

    // Decodes the payload (binary or text archive), applies the request for
    // the session and returns the answer.  Throws MalformedRequest.
    Answer handle(const std::string& sid, unsigned kind, const std::string& payload, bool binary);

private:
    Answer apply(const std::string& sid, unsigned kind, const std::string& payload, bool binary);

    Store& store_;
};

std::string encodeAnswer(const Answer& answer, bool binary);

// The path words of a request whose payload is one path; none for other
// kinds and for a payload that cannot be decoded.
Words requestPath(unsigned kind, const std::string& payload, bool binary);

} // namespace cfgd
