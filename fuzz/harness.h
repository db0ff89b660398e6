// The request handling under fuzzing, one input at a time. Used by the libFuzzer targets and by the
// regression test that replays the corpus and every input that once failed. Each function aborts
// (a crash for the fuzzer, a failure for the test) when an answer breaks the endpoint's promises.
#pragma once

#include <string_view>

namespace drv::fuzz {

// `input` is a SOAP request body: the envelope reader, the message reader, the log form of the
// request and the answer writer. Every answer must be well-formed UTF-8 XML.
void soapBody(std::string_view input);

// `input` is the bytes of an HTTP connection: every request in it is parsed as the listener parses
// it (limits, framing rules) and handled by the web module.
void httpStream(std::string_view input);

}  // namespace drv::fuzz
