// The outcome of an operation that can fail with a user text. It crosses
// between the two copies of the program as a JSON object whose member names
// are the field names below, so the fields are kept plain and in this order.
#pragma once

#include <string>

namespace nv {

struct Result {
    bool ok = false;
    std::string message;           // user text; on failure the refusal or error sentence
    std::string value;             // the operation's own result text, when it has one
    std::string activation;        // outcome of the activation step that ran after the operation
    std::string statement;         // registration statement, in its handed-back text form
    std::string statementReason;   // why no statement came back
    bool statementLocked = false;  // the core was locked when the statement was asked for
    std::string door;              // outcome of keeping the data-door pairing
    // Set by the runner of the administrator step when no elevated copy took the job (consent not
    // given, the copy not started, the job not written). Never written to a result file.
    bool notRun = false;

    // ok false, the given message, every other text empty, statementLocked false.
    static Result Failure(std::string message);
};

}  // namespace nv
