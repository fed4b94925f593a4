// deployment.h: the deployment values this build was configured with. They are defined in a file
// generated at configure time (cmake/deployment.cpp.in), so one set of objects can be linked with
// another set of values (the end-to-end test build of the program does that).
#pragma once

namespace kelvo::deployment {
extern const char* const kPublicCrmUrl;
extern const char* const kTestCrmUrl;
extern const char* const kUpdateHost;
extern const char* const kUpdatePublicKey;
}  // namespace kelvo::deployment
