#pragma once

#include <memory>

namespace mirabold::core::network {
class HttpRequest;
class HttpRequestManager;
} // namespace mirabold::core::network

namespace mirabold::core::api {

namespace commands {
class AbstractApiCommand;
}

// Bookkeeping of one issued call, from execute() until its answer, its
// failure or its abort. The request is built when the call is issued; the
// transport is set once a free one has taken it.
struct CommandInfo
{
    commands::AbstractApiCommand *command = nullptr;
    int requestId = 0;
    std::shared_ptr<network::HttpRequest> request;
    network::HttpRequestManager *transport = nullptr;
};

} // namespace mirabold::core::api
