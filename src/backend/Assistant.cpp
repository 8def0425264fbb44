/*
 * Reads a status number or a text out of an assist failure by asking the variant for an LLMError
 * first and taking the transport Error otherwise.
 */
#include "backend/Assistant.h"

namespace talvo {

std::string LLMError::description() const {
    switch (kind) {
        case Kind::http:
            return "HTTP " + std::to_string(status) + ": " + body;
        case Kind::decode:
            return "Decode error: " + message;
        case Kind::notSignedIn:
            return "Not signed in";
    }
    return "Assist failed";
}

long httpStatusCode(const AssistFailure& failure) {
    if (const auto* llm = std::get_if<LLMError>(&failure)) {
        // A decode failure or a missing sign-in carries no HTTP status, so both give 0.
        return llm->kind == LLMError::Kind::http ? llm->status : 0;
    }
    return std::get<Error>(failure).code;
}

std::string describe(const AssistFailure& failure) {
    if (const auto* llm = std::get_if<LLMError>(&failure)) {
        return llm->description();
    }
    return std::get<Error>(failure).description;
}

}  // namespace talvo
