// Test control (only with --test-control, only from loopback): read what the
// server recorded (deliveries, stored and placed files, request counters),
// arm faults for the next requests of an endpoint, set the versions list,
// change an account's plan, corrupt a stored file, forget in-memory state.
#pragma once

namespace httplib {
class Server;
}
class ServerContext;

void registerTestControl(httplib::Server &server, ServerContext &context);
